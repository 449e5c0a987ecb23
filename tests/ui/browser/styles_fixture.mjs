// What the stylesheet files share: the page's themes, every stylesheet of the built page loaded,
// a screen checked and saved in both themes, and the named buttons' looks and states.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { applyTheme, assertButtonStates, assertNoEngineButtons, assertOneLookPerVariant, assertReadable, readLook,
  shownButtonsScript } from '../../support/page_look.mjs';
import { WAIT, shot } from './page_harness.mjs';

const THEMES = ['light', 'dark'];
const setTheme = (page, theme) => page.evaluate(applyTheme, theme);

// Every stylesheet of the built page in the document, also those its views load on first use.
export async function loadEveryStylesheet(page) {
  const sheets = readdirSync(join(process.env.VELTO_PAGE_DIST, 'assets')).filter((f) => f.endsWith('.css')).map((f) => `/assets/${f}`);
  await page.evaluate((hrefs) => Promise.all(hrefs.map((href) => new Promise((resolve, reject) => {
    const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href });
    link.onload = resolve;
    link.onerror = () => reject(new Error(`${href} did not load`));
    document.head.append(link);
  }))), sheets);
  const loaded = await page.evaluate(() => [...document.styleSheets].map((s) => s.href && new URL(s.href).pathname));
  for (const sheet of sheets) assert.ok(loaded.includes(sheet), `${sheet} is in the document: ${loaded}`);
}

// The looks of the shown elements that match `selector`.
export const looksOf = (page, selector) => page.evaluate(`[...document.querySelectorAll(${JSON.stringify(selector)})]
  .filter((e) => e.checkVisibility({ opacityProperty: true, visibilityProperty: true })).map(${readLook})`);

// Waits until an element of `selector` is shown and every finite animation has ended: a screen may
// still be fading in (the chat's first turn fades the message list in from transparent a moment
// after the reply starts), and what is read mid-fade is neither shown nor the theme's own look.
async function shownAndSettled(page, selector, where) {
  try {
    await page.waitForFunction((s) => [...document.querySelectorAll(s)]
      .some((e) => e.checkVisibility({ opacityProperty: true, visibilityProperty: true })), selector, WAIT);
  } catch (error) {
    throw new Error(`${where}: ${selector} was never shown (${error.message})`);
  }
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished.catch(() => {}))));
}

// Both themes of a screen: no default button; the texts of `readable` readable on what lies under
// them, the boxes of `apart` standing out from what lies under them; `check` (theme) for more; each
// theme saved.
export async function bothThemes(page, screen, { readable = [], apart = [], check = async () => {} } = {}) {
  for (const theme of THEMES) {
    const where = `${screen} (${theme})`;
    await setTheme(page, theme);
    assertNoEngineButtons(await page.evaluate(shownButtonsScript()), where);
    for (const selector of readable) {
      await shownAndSettled(page, selector, where);
      const looks = await looksOf(page, selector);
      assert.ok(looks.length, `${where}: ${selector} shown`);
      for (const look of looks) assertReadable(look, `${where}: ${selector}`);
    }
    for (const selector of apart) {
      for (const look of await looksOf(page, selector)) assert.ok(look.edge >= 1.15, `${where}: ${selector} stands out: ${JSON.stringify(look)}`);
    }
    await check(theme);
    await shot(page, `look-${screen}-${theme}.png`);
  }
  await setTheme(page, 'light');
}

// A button's look at rest, under the pointer, focused from the keyboard and disabled; each read once
// its transitions have ended.
async function buttonStates(page, selector) {
  const button = page.locator(selector);
  await button.waitFor(WAIT);
  const read = async () => {
    await button.evaluate((b) => Promise.all(b.getAnimations().map((a) => a.finished.catch(() => {}))));
    return button.evaluate(readLook);
  };
  const away = () => page.mouse.move(4, 16);
  await away();
  const rest = await read();
  await button.hover();
  const hover = await read();
  await away();
  await button.focus();
  await page.keyboard.press('Shift');
  const focusVisible = await button.evaluate((b) => b.matches(':focus-visible'));
  const focus = await read();
  await button.evaluate((b) => b.blur());
  const wasDisabled = await button.evaluate((b) => b.disabled);
  await button.evaluate((b) => { b.disabled = true; });
  const disabled = await read();
  await button.evaluate((b, was) => { b.disabled = was; }, wasDisabled);
  return { rest, hover, focus, focusVisible, disabled };
}

// The named buttons of a screen, each [name, selector, variant], in both themes: the page's look
// and its states; all buttons of one variant look alike, and the variants differ.
export async function assertNamedButtons(page, screen, buttons) {
  for (const theme of THEMES) {
    await setTheme(page, theme);
    const looks = [];
    for (const [name, selector, variant] of buttons) {
      const what = `${screen} (${theme}): "${name}"`;
      const states = await buttonStates(page, selector);
      assert.ok(states.focusVisible, `${what} shows the keyboard focus`);
      assertButtonStates(states, what);
      looks.push([name, variant, states.rest]);
    }
    assertOneLookPerVariant(looks, `${screen} (${theme})`);
  }
  await setTheme(page, 'light');
}
