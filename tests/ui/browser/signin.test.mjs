// The built page with the real identity library against the fake identity provider: the
// library's own redirect sign-in fills its cache, then the page's silent start, a refreshed
// token, a token that needs interaction, and sign-out. The page is served at
// http://localhost:8080 (the redirect URI), so this runs in a network namespace of its own;
// chromium reaches the fake under the authority's host and trusts its test certificate.
//   netns_run.sh node --test signin.test.mjs
//   (VELTO_PAGE_DIST, VELTO_AUTHORITY, VELTO_MSAL_CLIENT_ID: what the page was built with)
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from '../../browser/chromium.mjs';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { startFakeIdp } from '../../fakes/fake_idp/fake_idp.mjs';
import { hangBound } from '../../support/timing.mjs';
import { shotInBothThemes } from './page_harness.mjs';
import { servePage } from './serve_page.mjs';

const dist = process.env.VELTO_PAGE_DIST;
const authority = process.env.VELTO_AUTHORITY;
const clientId = process.env.VELTO_MSAL_CLIENT_ID;
const shots = process.env.VELTO_SCREENSHOTS ?? join(process.env.TMPDIR ?? '/tmp', 'velto-page-shots');
mkdirSync(shots, { recursive: true });
const WAIT = { timeout: hangBound(30_000) };

let server;
let idp;
let browser;
before(async () => {
  assert.ok(dist && authority && clientId, 'VELTO_PAGE_DIST, VELTO_AUTHORITY and VELTO_MSAL_CLIENT_ID are set');
  idp = await startFakeIdp({ authority, clientId });
  server = await servePage(dist, { port: 8080 });
  browser = await launchChromium({
    args: [`--host-resolver-rules=MAP ${new URL(authority).hostname} 127.0.0.1:${idp.port}`,
      `--ignore-certificate-errors-spki-list=${idp.pki.spki}`],
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
  await idp?.close();
});

const TABLE = `{
  get_startup_deep_link: null, azure_api_set_auth_token: null, set_tool_registry_user_id: null,
  start_auth_server: 'http://localhost:8080/callback', stop_auth_server: null, 'plugin:shell|open': null,
  mcp_connect_auto: { success: false, message: 'no server' },
}`;

// One tab for the whole story: the library's cache lives in its local storage.
let page;
const logs = [];
async function load(path = '/') {
  await page.goto(new URL(path, server.url).href);
}
const calls = (command) => page.evaluate((c) => window.__fake.callsOf(c).map((call) => call.args), command);
const unlocked = () => page.locator('#app-container').waitFor({ state: 'visible', ...WAIT });
const gateShown = () => page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
// The library's own redirect sign-in at the fake: the only way its cache gets filled here.
// The library carries the code back to the page the sign-in began on and exchanges it there; an
// account already cached may unlock the callback page before that, so this waits for the new
// token's hand-over, not for the callback page.
async function libraryRedirectSignIn() {
  const issued = idp.issued.length;
  await page.evaluate(() => {
    const auth = window.app.authManager;
    auth.msalInstance.loginRedirect({ scopes: auth.settings.scopes }).catch((error) => console.error('loginRedirect:', error));
  });
  await page.waitForURL(/localhost:8080\/callback/, WAIT);
  const deadline = Date.now() + WAIT.timeout;
  while (idp.issued.length === issued) {
    assert.ok(Date.now() < deadline, 'the provider issued no token for the redirect sign-in');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await page.waitForFunction((token) => window.__fake?.callsOf('azure_api_set_auth_token')
    .some((call) => call.args.token === token), idp.issued.at(-1), WAIT);
}
const libraryAccounts = () => page.evaluate(() => window.app.authManager.msalInstance.getAllAccounts().length);
// The page's own clock when the gate first shows on a load, and every frame the page made
// before that (a hidden-frame renewal would be one: the policy refuses it and the library waits
// out its own time-out).
const GATE_CLOCK = `window.__framesBeforeGate = [];
new MutationObserver((records, observer) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeName === 'IFRAME') window.__framesBeforeGate.push(node.src || node.name || 'a frame');
    }
  }
  const gate = document.getElementById('auth-gate');
  if (!gate || gate.classList.contains('hidden')) return;
  window.__gateShownAt = performance.now();
  observer.disconnect();
}).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });`;
// How long after the entry module's mark the gate showed, and the token request's answer came,
// by the page's clock, and the frames made before the gate.
const gateShownAfterBoot = () => page.evaluate(() => {
  const boot = performance.getEntriesByName('velto:entry-start')[0].startTime;
  const token = performance.getEntriesByType('resource').find((e) => e.name.includes('/oauth2/v2.0/token'));
  return {
    gate: window.__gateShownAt - boot,
    tokenAnswer: token ? token.responseEnd - boot : null,
    frames: window.__framesBeforeGate,
  };
});
// The directive that refused a frame of `address` (the page's policy allows none), or why none did.
const frameRefusedBy = (address) => page.evaluate(([url, bound]) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve('no refusal reported'), bound);
  document.addEventListener('securitypolicyviolation', (event) => {
    clearTimeout(timer);
    frame.remove();
    resolve(event.effectiveDirective);
  }, { once: true });
  const frame = document.createElement('iframe');
  frame.src = url;
  document.body.append(frame);
}), [address, WAIT.timeout]);

describe('sign-in with the identity library against the fake provider', () => {
  before(async () => {
    page = await browser.context.newPage();
    page.on('console', (message) => logs.push(message.text()));
    await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, ${TABLE});` });
    await page.addInitScript({ content: GATE_CLOCK });
  });

  it('the library\'s redirect sign-in fills its cache and the page unlocks with one hand-over', async () => {
    await load();
    await gateShown();
    idp.claims = { name: 'Zoë Ørsted' };
    await libraryRedirectSignIn();
    await unlocked();
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    assert.deepEqual(await calls('azure_api_set_auth_token'), [{ token: idp.issued.at(-1) }]);
    assert.deepEqual((await calls('set_tool_registry_user_id')).map((a) => a.userId).at(-1), 'oid-ada');
    assert.equal(await page.locator('#user-name').textContent(), 'Zoë Ørsted');
    // The library used PKCE of its own: the fake checked the verifier against the challenge.
    assert.equal(idp.log.authorize.at(-1).code_challenge_method, 'S256');
    assert.equal(idp.log.token.at(-1).grant_type, 'authorization_code');
  });

  it('a cached account starts without the gate and hands its token over once', async () => {
    const before = idp.log.token.length;
    const from = logs.length;
    await load();
    await unlocked();
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    assert.equal(idp.log.token.length, before, 'a cache hit asks the provider nothing');
    assert.equal((await calls('azure_api_set_auth_token')).length, 1);
    assert.deepEqual(logs.slice(from).filter((l) => l.includes('Auth gate shown')), []);
    assert.equal(await page.evaluate(() => document.getElementById('auth-gate').classList.contains('hidden')), true);
  });

  it('an expiring token is refreshed at start and the new one handed over', async () => {
    idp.mode.expiresIn = 60;
    // A fresh sign-in gives the cache a token that is due for renewal.
    await libraryRedirectSignIn();
    await unlocked();
    idp.mode.expiresIn = 3600;
    const before = idp.log.token.length;
    await load();
    await unlocked();
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    assert.deepEqual(idp.log.token.slice(before).map((t) => t.grant_type), ['refresh_token']);
    assert.deepEqual(await calls('azure_api_set_auth_token'), [{ token: idp.issued.at(-1) }]);
  });

  it('a token that needs interaction drops the account: the gate shows and the window stays', async () => {
    idp.mode.expiresIn = 60;
    await libraryRedirectSignIn();
    await unlocked();
    idp.mode.refresh = 'interaction_required';
    await load('/');
    await gateShown();
    assert.equal(new URL(page.url()).href, new URL('/', server.url).href);
    assert.equal(await page.locator('#app-container').isVisible(), false);
    assert.deepEqual(await calls('azure_api_set_auth_token'), []);
    assert.equal(await libraryAccounts(), 0);
    await page.screenshot({ path: join(shots, 'signin-gate.png') });
    idp.mode.refresh = 'ok';
    idp.mode.expiresIn = 3600;
  });

  it('a cached account whose renewal is refused shows the gate on the refusal itself, no frame tried; frames stay refused', async () => {
    idp.mode.expiresIn = 60;
    await libraryRedirectSignIn();
    await unlocked();
    idp.mode.refresh = 'invalid_grant';
    const tokenRequests = idp.log.token.length;
    try {
      await load('/');
      await gateShown();
    } finally {
      idp.mode.refresh = 'ok';
      idp.mode.expiresIn = 3600;
    }
    await shotInBothThemes(page, 'signin-gate-refused', shots);
    // The gate follows the refused renewal itself: no frame was tried before it, so nothing
    // waits out a time-out. The figure is printed, not bounded, so a slow machine cannot fail it.
    const shownAfter = await gateShownAfterBoot();
    assert.deepEqual(shownAfter.frames, [], 'frames made before the gate');
    assert.ok(shownAfter.tokenAnswer !== null && shownAfter.gate >= shownAfter.tokenAnswer,
      `the gate showed at ${Math.round(shownAfter.gate)} ms, before the renewal's answer at ${Math.round(shownAfter.tokenAnswer)} ms`);
    console.log(`# the gate showed ${Math.round(shownAfter.gate)} ms after the boot's mark, `
      + `${Math.round(shownAfter.gate - shownAfter.tokenAnswer)} ms after the refused renewal's answer`);
    assert.deepEqual(idp.log.token.slice(tokenRequests).map((t) => t.grant_type), ['refresh_token']);
    assert.deepEqual(await calls('azure_api_set_auth_token'), []);
    assert.equal(await libraryAccounts(), 0);
    const policy = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '');
    assert.match(policy, /(^|; )frame-src 'none'(;|$)/);
    assert.equal(await frameRefusedBy(`${authority}/oauth2/v2.0/authorize`), 'frame-src');
  });

  it('signs out through the system browser: the gate returns, the backend token is emptied', async () => {
    await libraryRedirectSignIn();
    await unlocked();
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    const address = page.url();
    await page.click('#user-account-btn');
    await page.click('#sign-out-btn');
    await gateShown();
    // The library's sign-out event shows the gate before it hands the logout page to the browser.
    await page.waitForFunction(() => window.__fake.callsOf('plugin:shell|open').length > 0, null, WAIT);
    const opened = await calls('plugin:shell|open');
    assert.equal(opened.length, 1);
    assert.match(opened[0].path, new RegExp(`^${authority.replace(/[.]/g, '\\.')}/oauth2/v2\\.0/logout\\?`));
    assert.equal(page.url(), address);
    // The backend's token is emptied after the gate is shown, too.
    await page.waitForFunction(() => window.__fake.callsOf('azure_api_set_auth_token').at(-1)?.args.token === '', null, WAIT);
    assert.deepEqual((await calls('azure_api_set_auth_token')).map((a) => a.token), [idp.issued.at(-1), '']);
    assert.equal(await libraryAccounts(), 0);
    assert.equal(await page.evaluate(() => window.app.getAuthState().isAuthenticated), false);
  });
});
