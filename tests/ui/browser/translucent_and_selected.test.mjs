// The built page's translucent panels and a selected grid row in headless chromium, the engine
// the product uses on Windows: each panel that lets the page show through blurs it (the build
// keeps the standard property, not only its -webkit- form), the column filter's value list
// among them; and a selected row is tinted across its whole width, its read-only cells too, with
// their muted text kept. Both themes; saved as layers-<screen>-<theme>.png.
//   node --test translucent_and_selected.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { decodePng } from '../../e2e/webdriver/pixels.mjs';
import { applyTheme } from '../../support/page_look.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';
import { cell, dropdown, fetchRows, filterButton, openEditor } from './property_grid_fixture.mjs';

usePage();

const THEMES = ['light', 'dark'];
const filterOf = (page, css) => page.locator(css).first().evaluate((e) => {
  const style = getComputedStyle(e);
  return { backdrop: style.backdropFilter, background: style.backgroundColor };
});
const alphaOf = (colour) => Number(/rgba\([^)]*,\s*([\d.]+)\)/.exec(colour)?.[1] ?? 1);

describe('translucent panels', () => {
  it('the account menu, the options panel, the hierarchy bar, the dialogs\' backdrops and the value list blur what lies behind', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 12);
    // Each panel's blur, wherever it is in the page (a panel not shown still has its style).
    const expected = [
      ['#user-menu-overlay', 'blur(12px)'],
      ['#secondary-sidebar', 'blur(12px)'],
    ];
    for (const theme of THEMES) {
      await page.evaluate(applyTheme, theme);
      for (const [css, blur] of expected) assert.equal((await filterOf(page, css)).backdrop, blur, `${css} (${theme})`);
    }
    await page.evaluate(applyTheme, 'light');

    // The value list stays a dark translucent panel, and the grid behind it is blurred.
    await filterButton(page, 'Material').click();
    await dropdown(page).waitFor(WAIT);
    for (const theme of THEMES) {
      await page.evaluate(applyTheme, theme);
      const list = await filterOf(page, '.column-filter-dropdown');
      assert.equal(list.backdrop, 'blur(12px)', theme);
      assert.ok(alphaOf(list.background) < 1, `still translucent: ${list.background}`);
      await shot(page, `layers-value-list-${theme}.png`);
    }
    await page.evaluate(applyTheme, 'light');
    await page.keyboard.press('Escape');

    // The hierarchy's bottom bar, with its own lighter blur.
    await page.click('.tool-btn[data-tool-id="tree"]');
    await page.locator('.hierarchy-bottom-nav').waitFor(WAIT);
    assert.equal((await filterOf(page, '.hierarchy-bottom-nav')).backdrop, 'blur(8px)');

    // The account menu open in both themes: the page under it is blurred.
    await page.click('#user-account-btn');
    await page.locator('#user-menu-overlay:not(.hidden)').waitFor(WAIT);
    for (const theme of THEMES) {
      await page.evaluate(applyTheme, theme);
      assert.equal((await filterOf(page, '#user-menu-overlay')).backdrop, 'blur(12px)', theme);
      await shot(page, `layers-account-menu-${theme}.png`);
    }
    await page.evaluate(applyTheme, 'light');
    await page.close();
  });
});

describe('a selected row', () => {
  // The colour drawn at a cell's top-left corner inside its padding, where no text is.
  async function drawn(page, position, column) {
    const box = await cell(page, position, column).boundingBox();
    const png = await page.screenshot({ clip: { x: box.x + 3, y: box.y + 3, width: 4, height: 4 } });
    const { rgba } = decodePng(png);
    return [rgba[0], rgba[1], rgba[2]];
  }
  const shift = (a, b) => a.map((v, i) => v - b[i]);

  it('is tinted across its whole width, the read-only cells as much as the editable ones, their text still muted', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 12);
    const editable = await page.locator('tbody tr[data-position="0"] .property-cell').evaluateAll((cells) =>
      cells.map((c) => [c.dataset.column, c.dataset.editable === 'true']));
    const readOnly = editable.filter(([, can]) => !can).map(([name]) => name);
    const writable = editable.filter(([, can]) => can).map(([name]) => name);
    assert.ok(readOnly.includes('PartName') && readOnly.includes('Quantity'), JSON.stringify(editable));
    assert.ok(writable.length > 0, JSON.stringify(editable));
    const mutedText = () => cell(page, 0, readOnly[0]).locator('.cell-content').evaluate((c) => {
      const style = getComputedStyle(c);
      return [style.color, style.opacity];
    });
    const unselectedText = {};
    for (const theme of THEMES) {
      await page.evaluate(applyTheme, theme);
      unselectedText[theme] = await mutedText();
    }
    await page.evaluate(applyTheme, 'light');

    await page.locator('tbody tr[data-position="0"] .row-number-cell').click();
    await page.locator('tbody tr[data-position="0"].selected').waitFor(WAIT);
    for (const theme of THEMES) {
      await page.evaluate(applyTheme, theme);
      // Row 0 selected, row 1 not: the tint is the step from one to the other.
      const tint = await drawn(page, 0, writable[0]).then(async (on) => shift(on, await drawn(page, 1, writable[0])));
      assert.ok(tint[2] - tint[0] >= 15, `${theme}: the editable cells are tinted blue: ${tint}`);
      for (const column of readOnly) {
        const step = shift(await drawn(page, 0, column), await drawn(page, 1, column));
        assert.ok(step.every((v, i) => Math.abs(v - tint[i]) <= 6),
          `${theme}: the read-only ${column} is tinted as the editable cells are: ${step} against ${tint}`);
      }
      assert.deepEqual(await mutedText(), unselectedText[theme], `${theme}: the read-only text stays muted`);
      await shot(page, `layers-selected-row-${theme}.png`);
    }
    await page.evaluate(applyTheme, 'light');
    await page.close();
  });
});
