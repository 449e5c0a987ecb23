// The built page in headless chromium with the shared fake bridge: boot order, loader, gate,
// title bar, shell, sidebar persistence, tabs, the update card's faces, the failure screen.
//   node --test page.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from '../../browser/chromium.mjs';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { shotInBothThemes, signIn } from './page_harness.mjs';
import { servePage } from './serve_page.mjs';

const dist = process.env.VELTO_PAGE_DIST;
const shots = process.env.VELTO_SCREENSHOTS ?? join(process.env.TMPDIR ?? '/tmp', 'velto-page-shots');
mkdirSync(shots, { recursive: true });
const WAIT = { timeout: 30_000 };

let server;
let browser;
before(async () => {
  assert.ok(dist, 'VELTO_PAGE_DIST names the built page');
  server = await servePage(dist);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// A fresh page whose bridge answers from `table` (JavaScript source of an object literal).
async function openPage(table = '{}', { width = 1200, height = 800 } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const logs = [];
  page.on('console', (message) => logs.push(message.text()));
  await page.addInitScript({
    content: `window.__fake = (${installFakeBridge.toString()})(window, ${table});`,
  });
  await page.goto(server.url);
  return { page, logs };
}

const fake = (page, body) => page.evaluate(`(() => { const fake = window.__fake; ${body} })()`);
// Signs in the way the application does: Sign In on the gate, then the provider's answer as a
// deep link carrying the pending state; the exchange answers an ID token with these claims.
const order = (logs, texts) => texts.map((t) => logs.findIndex((line) => line.includes(t)));

describe('boot', () => {
  it('shows the loader, then the gate, in the boot order; the title bar works behind the gate', async () => {
    const { page, logs } = await openPage();
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    await page.locator('#app-init-loader').waitFor({ state: 'detached', ...WAIT });
    const at = order(logs, ['Initializing HarnuApp...', 'Storage migration completed',
      'Cache cleared on startup', 'Invoke function validated', 'Waiting for authenticated session...', 'Auth gate shown']);
    assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `boot order ${at} in\n${logs.join('\n')}`);
    assert.equal(await page.locator('#app-container').isVisible(), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('harnu:storage_version')), '2.0.0');
    // The page keeps to its own policy: nothing of it is refused.
    assert.deepEqual(logs.filter((l) => /Content Security Policy|Refused to/i.test(l)), []);
    await page.screenshot({ path: join(shots, 'gate.png') });

    await page.click('#maximize-btn');
    await page.waitForFunction(() => document.getElementById('maximize-btn').title === 'Restore', null, WAIT);
    assert.equal(await page.locator('#maximize-btn i').getAttribute('class'), 'fas fa-window-restore');
    await page.click('#close-btn');
    await page.waitForFunction(() => window.__fake.window.closed, null, WAIT);
    await page.click('#auth-sign-in-btn');
    await page.waitForFunction(() => document.getElementById('auth-gate-message').textContent !== '', null, WAIT);
    assert.equal(await page.locator('#auth-gate-message').textContent(),
      'Failed to start authentication server: Command start_auth_server not found');
    await page.close();
  });

  it('a start that fails shows the failure screen under a title bar that still closes the window', async () => {
    const page = await browser.context.newPage();
    await page.route('**/assets/HarnuApp-*.js', (route) => route.abort());
    await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, {});` });
    await page.goto(server.url);
    const screen = page.locator('#failure-screen');
    await screen.waitFor(WAIT);
    const text = await screen.innerText();
    assert.match(text, /Application Failed to Start/);
    assert.match(text, /Error: Failed to load HarnuApp: /);
    assert.equal(await page.locator('.custom-title-bar').isVisible(), true);
    await page.screenshot({ path: join(shots, 'failure.png') });
    await page.click('#close-btn');
    await page.waitForFunction(() => window.__fake.window.closed, null, WAIT);
    await page.unroute('**/assets/HarnuApp-*.js');
    await page.close();
  });
});

// The page's pieces by the file names the build gives them (name, dash, eight-character hash).
const piece = (name) => new RegExp(`/assets/${name}-[\\w-]{8}\\.js$`);
const AFTER_GATE = ['screens', 'charts', 'highlight', 'markdown', 'table-engine', 'feedback-client', 'd3', 'd3-sankey'];

describe('data-analysis start', () => {
  it('the screens and their libraries load after the gate; then Chart, d3 and d3Sankey are published in order', async () => {
    const { page, logs } = await openPage();
    const requests = [];
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    const early = AFTER_GATE.filter((name) => requests.some((path) => piece(name).test(path)));
    assert.deepEqual(early, [], `fetched before the gate: ${requests.join(' ')}`);
    await signIn(page);
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    const late = AFTER_GATE.filter((name) => requests.some((path) => piece(name).test(path)));
    assert.deepEqual(late, AFTER_GATE);
    const at = order(logs, ['UI manager initialized successfully', '[DataAnalysisManager] Chart libraries loaded successfully',
      '[DataAnalysisManager] Data analysis manager initialized successfully', 'Tool manager initialized successfully']);
    assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `start order ${at} in\n${logs.join('\n')}`);
    const published = await page.evaluate(() => ({
      doughnut: !!window.Chart.registry.getController('doughnut'),
      radialScale: !!window.Chart.registry.getScale('radialLinear'),
      filler: !!window.Chart.registry.getPlugin('filler'),
      d3: typeof window.d3.select, sankey: typeof window.d3Sankey.sankey,
      handedOver: window.app.toolManager.getDependency('dataAnalysisManager') === window.app.dataAnalysisManager,
    }));
    assert.deepEqual(published, { doughnut: true, radialScale: true, filler: true, d3: 'function', sankey: 'function', handedOver: true });
    await page.close();
  });

  for (const [name, error] of [['d3', /^Error: .*d3-/m], ['d3-sankey', /^Error: .*d3-sankey-/m], ['screens', /^Error: Failed to load HarnuApp: /m]]) {
    it(`a ${name} piece that cannot be loaded ends the start after the sign-in with the failure screen`, async () => {
      const { page, logs } = await openPage();
      let refused = 0;
      await page.route((url) => piece(name).test(url.pathname), (route) => { refused += 1; return route.abort(); });
      await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
      await signIn(page);
      const screen = page.locator('#failure-screen');
      await screen.waitFor(WAIT);
      assert.ok(refused > 0, `${name} was not asked for`);
      const text = await screen.innerText();
      assert.match(text, /Application Failed to Start/);
      assert.match(text, error);
      assert.equal(logs.some((l) => l.includes('Failed to load chart libraries:')), name !== 'screens');
      assert.equal(logs.some((l) => l.includes('Tool manager initialized')), false);
      assert.equal(await page.evaluate(() => window.updateManager === undefined), true);
      await page.close();
    });
  }
});

describe('shell', () => {
  it('unlocks after sign-in: sidebar tools, no active button, tabs, tool server connect', async () => {
    const { page } = await openPage(`{
      mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
      mcp_get_status: { connected: true, ready: true, available_tools: ['cad_ListComponents'], tools_count: 1 },
    }`);
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    await signIn(page);
    await page.locator('#app-container').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await page.locator('#auth-gate').isVisible(), false);
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    assert.deepEqual(await page.locator('#tool-categories .tool-name').allTextContents(), ['Chat', 'Property Editor', 'Hierarchy']);
    await page.waitForTimeout(150);
    assert.equal(await page.locator('.tool-btn.active').count(), 0);
    assert.deepEqual(await fake(page, `return fake.callsOf('mcp_connect_auto').map((c) => c.args);`), [{ serverArgs: [] }]);
    assert.equal(await page.evaluate(() => window.app.isMCPConnected()), true);
    await page.screenshot({ path: join(shots, 'shell.png') });

    const editor = page.locator('.tool-btn[data-tool-id="property-editor"]');
    await editor.click();
    await editor.click();
    const state = await page.evaluate(() => window.app.getState());
    assert.deepEqual(state.tabs.map((t) => t.id), ['home', 'tool-property-editor']);
    assert.equal(state.activeTabId, 'tool-property-editor');
    await page.waitForFunction(() => document.querySelector('.tool-btn.active')?.dataset.toolId === 'property-editor', null, WAIT);
    assert.equal(await page.locator('.tool-btn.active').count(), 1);
    await page.click('.tool-btn[data-tool-id="harnu-assistant"]');
    assert.equal(await page.evaluate(() => window.app.getState().activeTabId), 'home');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('home-view')).display === 'flex', null, WAIT);
    await page.close();
  });

  it('a tool tab left for settings or the document library shows again when its button is clicked', async () => {
    const { page } = await openPage(`{
      mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
      mcp_get_status: { connected: true, ready: true, available_tools: [], tools_count: 0 },
    }`);
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    await signIn(page);
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    const displayed = (id) => page.waitForFunction((shown) => getComputedStyle(document.getElementById(shown)).display !== 'none'
      && [...document.querySelectorAll('.main-content-area > *')].filter((e) => e.id !== shown)
        .every((e) => getComputedStyle(e).display === 'none'), id, WAIT);
    // Each view is left its own way; the home view is drawn in between.
    const leaves = [
      { view: 'document-handler-view', open: '#document-handler-btn', close: () => page.click('#document-handler-close-btn') },
      { view: 'preferences-view', open: '#preferences-btn', close: () => page.keyboard.press('Escape') },
    ];
    for (const tool of ['tree', 'property-editor']) {
      for (const { view, open, close } of leaves) {
        await page.click(`.tool-btn[data-tool-id="${tool}"]`);
        await displayed(`tool-view-tool-${tool}`);
        await page.evaluate((id) => { document.getElementById(id).dataset.marked = 'yes'; }, `tool-view-tool-${tool}`);
        await page.click('#user-account-btn');
        await page.click(open);
        await displayed(view);
        await close();
        await displayed('home-view');
        await page.click(`.tool-btn[data-tool-id="${tool}"]`);
        await displayed(`tool-view-tool-${tool}`);
        assert.equal(await page.locator(`#tool-view-tool-${tool}[data-marked="yes"]`).count(), 1, `${tool} after ${view}: the same view`);
      }
    }
    await page.close();
  });

  it('the unlocked window draws the sidebar in its stored state at once, without animating it', async () => {
    const { page } = await openPage();
    const sidebar = () => page.evaluate(() => {
      const element = document.getElementById('primary-sidebar');
      return { width: element.getBoundingClientRect().width, animations: element.getAnimations().length };
    });
    for (const [stored, width] of [[null, 64], ['{"isCollapsed":true}', 64], ['{"isCollapsed":false}', 192]]) {
      await page.evaluate((text) => {
        if (text === null) localStorage.removeItem('harnu-sidebar-state');
        else localStorage.setItem('harnu-sidebar-state', text);
      }, stored);
      await page.reload();
      await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
      await signIn(page);
      await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
      assert.deepEqual(await sidebar(), { width, animations: 0 }, `stored ${stored}`);
    }
    // A toggle by the user still animates. Its transition is caught by its event: on a busy
    // machine it can be over before a poll would see it running.
    await page.evaluate(() => {
      document.getElementById('primary-sidebar').addEventListener('transitionrun', () => { window.__sidebarTransition = true; }, { once: true });
    });
    await page.click('#sidebar-collapse-btn');
    await page.waitForFunction(() => window.__sidebarTransition === true, null, WAIT);
    await page.close();
  });

  it('the sidebar starts collapsed, expands, and opens expanded at the next start', async () => {
    const { page } = await openPage();
    await page.evaluate(() => localStorage.removeItem('harnu-sidebar-state'));
    await page.reload();
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    await signIn(page);
    const sidebar = page.locator('#primary-sidebar');
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    await page.waitForFunction(() => document.getElementById('primary-sidebar').getBoundingClientRect().width === 64, null, WAIT);
    await page.click('#sidebar-expand-btn');
    await page.waitForFunction(() => document.getElementById('primary-sidebar').getBoundingClientRect().width === 192, null, WAIT);
    assert.equal(await page.evaluate(() => localStorage.getItem('harnu-sidebar-state')), '{"isCollapsed":false}');
    assert.equal(await sidebar.getAttribute('aria-expanded'), 'true');
    await page.reload();
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    await signIn(page);
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    assert.equal(await sidebar.evaluate((e) => e.classList.contains('collapsed')), false);
    await page.click('#sidebar-collapse-btn');
    await page.waitForFunction(() => document.getElementById('primary-sidebar').classList.contains('collapsed'), null, WAIT);
    await page.close();
  });
});

describe('update card', () => {
  const record = `{ version: '0.2.0', current_version: '0.1.0', release_date: '2026-12-01',
    notes: 'Faster start\\n<b>bold</b> & "quoted"', msi_url: 'https://example.invalid/v.msi', size: 1024 }`;

  async function offered(table) {
    const opened = await openPage(`{ check_for_updates: ${record}, ${table} }`);
    await opened.page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    await signIn(opened.page);
    await opened.page.locator('#update-notification.visible').waitFor(WAIT);
    return opened;
  }

  it('offers the update with its notes as text, and toggles the details', async () => {
    const { page } = await offered('');
    const card = page.locator('#update-notification');
    assert.match(await card.innerText(), /Update Available/);
    assert.equal(Math.round((await card.boundingBox()).width), 320);
    await page.click('#more-info-btn');
    await page.waitForFunction(() => document.getElementById('update-notification').getBoundingClientRect().width === 420, null, WAIT);
    assert.equal(await page.locator('#more-info-btn').innerText(), 'Less Information');
    assert.equal(await page.locator('.update-notes-content').textContent(), 'Faster start\n<b>bold</b> & "quoted"');
    assert.equal(await page.locator('.update-notes-content b').count(), 0);
    assert.equal(await page.locator('.update-version-text strong').textContent(), '0.2.0');
    await page.screenshot({ path: join(shots, 'update-offer.png') });
    await page.click('#more-info-btn');
    assert.equal(await page.locator('#more-info-btn').innerText(), 'More Information');
    await page.click('#close-update-btn');
    await page.locator('#update-notification').waitFor({ state: 'hidden', ...WAIT });
    await page.close();
  });

  it('shows progress with the native status, then a failure as text, and tries again with the same record', async () => {
    const { page } = await offered(`install_update: { pending: true }`);
    await page.click('#update-now-btn');
    await page.locator('.update-installing').waitFor(WAIT);
    assert.equal(await page.locator('#update-status-text').textContent(), 'Preparing update...');
    await fake(page, `fake.emit('update-status', 'Downloading update...');`);
    await page.waitForFunction(() => document.getElementById('update-status-text').textContent === 'Downloading update...', null, WAIT);
    await page.screenshot({ path: join(shots, 'update-progress.png') });
    await page.close();

    // Until the native command exists, the call fails as a user would see it.
    const failing = await offered(`install_update: { reject: 'Command install_update not found <i>x</i>' }`);
    await failing.page.click('#update-now-btn');
    await failing.page.locator('.update-error').waitFor(WAIT);
    assert.equal(await failing.page.locator('.update-error-message').textContent(), 'Command install_update not found <i>x</i>');
    await failing.page.screenshot({ path: join(shots, 'update-failed.png') });
    await failing.page.click('#retry-update-btn');
    await failing.page.locator('.update-error').waitFor(WAIT);
    const sent = await fake(failing.page, `return fake.callsOf('install_update').map((c) => c.args.updateInfo.version);`);
    assert.deepEqual(sent, ['0.2.0', '0.2.0']);
    await failing.page.close();
  });
});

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
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin });
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    const copy = page.locator('#auth-copy-address-btn');
    assert.equal(await copy.isVisible(), false);
    await page.click('#auth-sign-in-btn');
    await waitText(page, 'No web browser could be opened.');
    await copy.waitFor({ state: 'visible', ...WAIT });
    assert.equal(await copy.textContent(), 'Copy sign-in address');
    assert.doesNotMatch(await page.locator('#auth-gate').innerText(), /https?:|authorize/);
    await shotInBothThemes(page, 'gate-no-browser', shots);

    await copy.click();
    await page.waitForFunction(() => document.getElementById('auth-copy-address-btn').textContent === 'Copied', null, WAIT);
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
