// The built page in headless chromium with the shared fake bridge: boot order, loader, gate,
// title bar, the failure screen, the update card's faces.
//   node --test page.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { WAIT, fake, newPage, openPage, pageUrl, shots, signIn, usePage } from './page_harness.mjs';

usePage();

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
    const page = await newPage();
    await page.route('**/assets/HarnuApp-*.js', (route) => route.abort());
    await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, {});` });
    await page.goto(pageUrl());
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
