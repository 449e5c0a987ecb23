// What the page's chromium tests share: the built page served on loopback, one chromium, a
// fresh page with the fake bridge, the sign-in that unlocks it, and the screenshot folder.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from '../../browser/chromium.mjs';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { hangBound } from '../../support/timing.mjs';
import { servePage } from './serve_page.mjs';

export const shots = process.env.VELTO_SCREENSHOTS ?? join(process.env.TMPDIR ?? '/tmp', 'velto-page-shots');
mkdirSync(shots, { recursive: true });
export const WAIT = { timeout: hangBound(30_000) };

const state = { server: null, browser: null };
export function usePage() {
  before(async () => {
    assert.ok(process.env.VELTO_PAGE_DIST, 'VELTO_PAGE_DIST names the built page');
    state.server = await servePage(process.env.VELTO_PAGE_DIST);
    state.browser = await launchChromium();
  });
  after(async () => {
    await state.browser?.close();
    await state.server?.close();
  });
}

// A fresh page whose bridge answers from `table` (JavaScript source of an object literal);
// `init` is more page script run before the page's own.
export async function openPage(table = '{}', { width = 1200, height = 800, init = '' } = {}) {
  const page = await state.browser.context.newPage();
  await page.setViewportSize({ width, height });
  const logs = [];
  page.on('console', (message) => logs.push(message.text()));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  await page.addInitScript({
    content: `window.__fake = (${installFakeBridge.toString()})(window, ${table});${init}`,
  });
  await page.goto(state.server.url);
  return { page, logs };
}

// Signs in through the store and waits until the screens are built.
export async function signedIn(page) {
  await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
  await page.evaluate(() => window.app.stateManager.setAuthState(
    { isAuthenticated: true, authType: 'entra-id', user: { id: 'u1', name: 'Ada' }, features: 'basic' }));
  await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
}

export const fake = (page, body) => page.evaluate(`(() => { const fake = window.__fake; ${body} })()`);
export const shot = (page, name) => page.screenshot({ path: join(shots, name) });
