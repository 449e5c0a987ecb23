// What the page's chromium tests share: the built page served on loopback, one chromium, a
// fresh page with the fake bridge, the sign-in that unlocks it, and the screenshot folder.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from '../../browser/chromium.mjs';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { startFakeFeedback } from '../../fakes/fake_feedback/fake_feedback.mjs';
import { hangBound } from '../../support/timing.mjs';
import { FRAME_MS, newClockedPage } from './page_clock.mjs';
import { servePage } from './serve_page.mjs';

export const shots = process.env.VELTO_SCREENSHOTS ?? join(process.env.TMPDIR ?? '/tmp', 'velto-page-shots');
mkdirSync(shots, { recursive: true });
export const WAIT = { timeout: hangBound(30_000) };

const state = { server: null, browser: null, permissions: [] };
// `permissions` are granted to every page of the shared browser (e.g. the clipboard's).
export function usePage({ permissions = [] } = {}) {
  before(async () => {
    assert.ok(process.env.VELTO_PAGE_DIST, 'VELTO_PAGE_DIST names the built page');
    state.server = await servePage(process.env.VELTO_PAGE_DIST);
    state.browser = await launchChromium();
    state.permissions = permissions;
    if (permissions.length) await state.browser.context.grantPermissions(permissions);
  });
  after(async () => {
    await state.browser?.close();
    await state.server?.close();
  });
}

// The page built with the feedback address (VELTO_FEEDBACK_PAGE_DIST), in a chromium of its own
// that maps the address's host to a fake deployment. Returns { target, fake } filled in before
// the tests run: `target` for openPage, `fake` the deployment (its calls and mode).
export function useFeedbackPage() {
  const feedback = { target: { browser: null, server: null }, fake: null };
  before(async () => {
    if (!process.env.VELTO_FEEDBACK_PAGE_DIST) return;
    feedback.fake = await startFakeFeedback();
    feedback.target.server = await servePage(process.env.VELTO_FEEDBACK_PAGE_DIST);
    feedback.target.browser = await launchChromium({ args: [`--host-resolver-rules=MAP feedback.velto.test 127.0.0.1:${feedback.fake.port}`] });
  });
  after(async () => {
    await feedback.target.browser?.close();
    await feedback.target.server?.close();
    await feedback.fake?.close();
  });
  return feedback;
}

// A fresh page whose bridge answers from `table` (JavaScript source of an object literal);
// `init` is more page script run before the page's own. `target` ({ browser, server }) is another
// chromium and served page than the shared ones. With `clock` the page's time can be held
// (page_clock.mjs). `requests` lists every address the page asked for.
export async function openPage(table = '{}', { width = 1200, height = 800, init = '', target = state, clock = false } = {}) {
  const page = clock
    ? await newClockedPage(target.browser, { permissions: target.permissions ?? [] })
    : await target.browser.context.newPage();
  await page.setViewportSize({ width, height });
  const logs = [];
  const requests = [];
  page.on('console', (message) => logs.push(message.text()));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  page.on('request', (request) => requests.push(request.url()));
  await page.addInitScript({
    content: `window.__fake = (${installFakeBridge.toString()})(window, ${table});${init}`,
  });
  await page.goto(target.server.url);
  return { page, logs, requests };
}

// The shared page's address, to tell a navigation away from it.
export const pageUrl = () => state.server.url;
// A blank page of the shared browser, for a test that sets it up before the page loads.
export const newPage = () => state.browser.context.newPage();

// Signs in as a user would: Sign In, then the provider's answer as the deep link that the
// callback page sends, exchanged by the fake bridge for a token carrying `claims`.
export async function signIn(page, claims = { sub: 's1', oid: 'u1', name: 'Ada', preferred_username: 'ada@example.test' }) {
  await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
  await page.evaluate((claims) => {
    const fake = window.__fake;
    const part = (o) => btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(o))))
      .replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    const table = {
      start_auth_server: 'http://localhost:8080/callback', stop_auth_server: null, 'plugin:shell|open': null,
      azure_api_set_auth_token: null, set_tool_registry_user_id: null,
      exchange_auth_code: { access_token: 'at-1', id_token: `${part({ alg: 'RS256' })}.${part(claims)}.sig`, expires_in: 3600 },
    };
    for (const [command, entry] of Object.entries(table)) if (!(command in fake.table)) fake.set(command, entry);
  }, claims);
  const before = await fake(page, `return fake.callsOf('plugin:shell|open').length;`);
  await page.click('#auth-sign-in-btn');
  await page.waitForFunction((n) => window.__fake.callsOf('plugin:shell|open').length > n, before, WAIT);
  await page.evaluate(() => {
    const query = new URL(window.__fake.callsOf('plugin:shell|open').at(-1).args.path).searchParams;
    window.__fake.emit('deep-link-received', `msal${query.get('client_id')}://auth?code=c-1&state=${query.get('state')}`);
  });
}

// Signed in and the app unlocked.
export async function signedIn(page, claims) {
  await signIn(page, claims);
  await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
}

// A signed-in page with the property editor open and its grid drawn; `alerts` collects the
// texts of the browser's alert boxes, each accepted.
export async function openPropertyEditor(table, options) {
  const { page, logs } = await openPage(table, options);
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.accept(); });
  await signedIn(page);
  await page.click('.tool-btn[data-tool-id="property-editor"]');
  await page.locator('.property-editor-fetch-btn').waitFor(WAIT);
  await page.locator('.property-table').waitFor(WAIT);
  return { page, logs, alerts };
}

// Records every text the element at `selector` shows from now on; answers a wait for `text` among
// them. A mark shown for a moment ("Copied") is then seen however late the test looks.
export async function watchTexts(page, selector) {
  const key = await page.evaluate((css) => {
    const element = document.querySelector(css);
    const name = `__texts_${Math.random().toString(36).slice(2)}`;
    window[name] = [];
    new MutationObserver(() => window[name].push(element.textContent))
      .observe(element, { childList: true, characterData: true, subtree: true });
    return name;
  }, selector);
  return (text) => page.waitForFunction(([name, wanted]) => window[name].includes(wanted), [key, text], WAIT);
}

export const fake = (page, body) => page.evaluate(`(() => { const fake = window.__fake; ${body} })()`);
export const shot = (page, name) => page.screenshot({ path: join(shots, name) });

// Screenshots `${name}-light.png` and `${name}-dark.png`, the theme set on the body as the
// preferences set it; the light theme stays. With `held` the page's clock is held: it is run a
// frame after each change, for what the page draws in its next frame.
export async function shotInBothThemes(page, name, folder = shots, { held = false } = {}) {
  const theme = (t) => page.evaluate((c) => { document.body.classList.remove('theme-light', 'theme-dark'); document.body.classList.add(c); }, `theme-${t}`);
  for (const t of ['dark', 'light']) {
    await theme(t);
    if (held) await page.clock.runFor(FRAME_MS);
    await page.screenshot({ path: join(folder, `${name}-${t}.png`) });
  }
}
