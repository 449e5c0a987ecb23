// The sign-in gate's messages and the account menu in headless chromium with the shared fake
// bridge: one start per press, refused links, the address to copy without a browser, the menu's
// place and closing, Sign Out.
//   node --test page_account.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { WAIT, fake, openPage, shotInBothThemes, shots, signIn, usePage, watchTexts } from './page_harness.mjs';

// The copied sign-in address is read back from the clipboard.
usePage({ permissions: ['clipboard-read', 'clipboard-write'] });

describe('sign-in gate and account menu', () => {
  const taken = 'Port 8080 is already in use. Please close any application using this port and try again.';
  const gateText = (page) => page.locator('#auth-gate-message').textContent();
  const waitText = (page, text) => page.waitForFunction((t) => document.getElementById('auth-gate-message').textContent === t, text, WAIT);
  const link = (page, query) => page.evaluate((q) => {
    const params = new URL(window.__fake.callsOf('plugin:shell|open').at(-1).args.path).searchParams;
    const state = q.state ?? params.get('state');
    window.__fake.emit('deep-link-received', `msal${params.get('client_id')}://auth?${q.rest}&state=${state}`);
  }, query);

  it('tells the user how the sign-in stands, one start per press', async () => {
    const { page } = await openPage(`{ start_auth_server: { reject: '${taken}' }, stop_auth_server: null, 'plugin:shell|open': null }`);
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await gateText(page), '');
    await page.click('#auth-sign-in-btn');
    await waitText(page, 'Failed to start authentication server: ' + taken);
    assert.equal((await fake(page, `return fake.callsOf('start_auth_server').length;`)), 1);
    await page.screenshot({ path: join(shots, 'gate-port-taken.png') });

    await fake(page, `fake.set('start_auth_server', 'http://localhost:8080/callback');`);
    await page.click('#auth-sign-up-btn');
    await waitText(page, 'Please complete sign-in in your browser');
    assert.equal((await fake(page, `return fake.callsOf('start_auth_server').length;`)), 2);
    // A link with a foreign state is refused as it arrives, before any wait.
    await link(page, { rest: 'code=c', state: 'foreign' });
    assert.equal(await fake(page, `return fake.callsOf('stop_auth_server').length;`), 0);
    assert.equal(await gateText(page), 'Please complete sign-in in your browser');
    await link(page, { rest: 'error=access_denied&error_description=AADSTS50058%3A+The+user+cancelled.' });
    await waitText(page, 'Sign-in failed: AADSTS50058: The user cancelled.');
    assert.equal(await fake(page, `return fake.callsOf('exchange_auth_code').length;`), 0);

    await signIn(page);
    await page.locator('#app-container').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await gateText(page), '');
    await page.close();
  });

  it('without a browser: one short sentence, the address to copy, and the copied address signs in', async () => {
    const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
    const idToken = `${part({ alg: 'RS256' })}.${part({ sub: 's3', oid: 'o3', name: 'Ada' })}.sig`;
    // The native opener's refusal names the whole address, as the desktop's does.
    const { page } = await openPage(`{
      start_auth_server: 'http://localhost:8080/callback', stop_auth_server: null,
      'plugin:shell|open': (args) => { throw 'cannot open ' + args.path + ': Operation not supported'; },
      azure_api_set_auth_token: null, set_tool_registry_user_id: null,
      exchange_auth_code: { access_token: 'at-3', id_token: '${idToken}', expires_in: 3600 },
    }`);
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    const copy = page.locator('#auth-copy-address-btn');
    assert.equal(await copy.isVisible(), false);
    await page.click('#auth-sign-in-btn');
    await waitText(page, 'No web browser could be opened.');
    await copy.waitFor({ state: 'visible', ...WAIT });
    assert.equal(await copy.textContent(), 'Copy sign-in address');
    assert.doesNotMatch(await page.locator('#auth-gate').innerText(), /https?:|authorize/);
    await shotInBothThemes(page, 'gate-no-browser', shots);

    const copyTexts = await watchTexts(page, '#auth-copy-address-btn');
    await copy.click();
    await copyTexts('Copied');
    const opened = await fake(page, `return fake.callsOf('plugin:shell|open').map((c) => c.args.path);`);
    assert.equal(opened.length, 1);
    assert.match(opened[0], /\/oauth2\/v2\.0\/authorize\?client_id=/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), opened[0]);
    // The sign-in stays pending for the browser the user opens with the copied address.
    assert.equal(await fake(page, `return fake.callsOf('stop_auth_server').length;`), 0);
    await link(page, { rest: 'code=c-3' });
    await page.locator('#app-container').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await fake(page, `return fake.callsOf('exchange_auth_code').length;`), 1);
    await page.close();
  });

  it('places the menu beside the account button inside the window; outside clicks and Escape close it in order', async () => {
    const { page } = await openPage(`{
      mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
      mcp_get_status: { connected: true, ready: true, available_tools: ['cad_ListComponents'], tools_count: 1 },
    }`, { width: 1000, height: 420 });
    await signIn(page, { sub: 's2', oid: 'o2', name: 'Grace <b>Hopper</b>', email: 'grace@example.test' });
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    assert.equal(await page.locator('#user-name').textContent(), 'Grace <b>Hopper</b>');
    assert.equal(await page.locator('#user-account-btn').evaluate((b) => b.classList.contains('authenticated')), true);
    await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected', null, WAIT);
    assert.equal(await page.locator('#connection-dot').evaluate((d) => d.classList.contains('connected')), true);

    await page.click('#user-account-btn');
    const menu = page.locator('#user-menu-overlay');
    await menu.waitFor({ state: 'visible', ...WAIT });
    // The menu is placed again once it holds the account (in a later frame and after a timer):
    // until then its place follows its earlier size. The place it settles in is checked.
    const where = () => {
      const button = document.getElementById('user-account-btn').getBoundingClientRect();
      const box = document.getElementById('user-menu-overlay').getBoundingClientRect();
      const placed = { left: box.left, top: box.top, bottom: box.bottom, right: button.right, buttonTop: button.top, height: innerHeight };
      const expectedTop = Math.max(8, Math.min(Math.round(placed.buttonTop), placed.height - (placed.bottom - placed.top) - 8));
      return { placed, expectedTop, settled: placed.left === placed.right + 12 && placed.top === expectedTop };
    };
    // A place never settled in is reported by the checks below, with the figures.
    await page.waitForFunction(`(${where})().settled`, null, WAIT).catch(() => {});
    const { placed, expectedTop } = await page.evaluate(where);
    assert.equal(placed.left, placed.right + 12);
    assert.equal(placed.top, expectedTop);
    assert.ok(placed.bottom <= placed.height - 8 && placed.top >= 8, JSON.stringify(placed));
    assert.equal(await page.locator('#user-menu-name').textContent(), 'Grace <b>Hopper</b>');
    assert.equal(await page.locator('#user-menu-email').textContent(), 'grace@example.test');
    assert.equal(await page.locator('#sign-in-btn').isVisible(), false);
    assert.equal(await page.locator('#sign-out-btn').isVisible(), true);
    await page.screenshot({ path: join(shots, 'account-menu.png') });

    await page.click('#user-menu-name');
    assert.equal(await menu.isVisible(), true);
    await page.mouse.click(700, 200);
    await menu.waitFor({ state: 'hidden', ...WAIT });
    await page.click('#user-account-btn');
    await menu.waitFor({ state: 'visible', ...WAIT });
    await page.click('#user-account-btn');
    await menu.waitFor({ state: 'hidden', ...WAIT });

    await page.click('#user-account-btn');
    await page.evaluate(() => { document.getElementById('preferences-view').style.display = 'flex'; });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('preferences-view').style.display === 'none', null, WAIT);
    assert.equal(await menu.isVisible(), true);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'hidden', ...WAIT });
    await page.close();
  });

  it('menu Sign Out locks the app with the gate and an empty backend token; Sign In unlocks it again', async () => {
    const { page } = await openPage();
    await signIn(page);
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    await page.click('#user-account-btn');
    await page.click('#sign-out-btn');
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await page.locator('#app-container').isVisible(), false);
    assert.deepEqual(await fake(page, `return fake.callsOf('azure_api_set_auth_token').map((c) => c.args.token);`), ['at-1', '']);
    assert.equal(await page.locator('#user-name').textContent(), 'Sign In');
    await signIn(page);
    await page.locator('#app-container').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await page.locator('#user-name').textContent(), 'Ada');
    await page.close();
  });
});
