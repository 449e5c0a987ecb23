// The unlocked shell in headless chromium with the shared fake bridge: sidebar tools, tabs,
// the views a tool tab is left for, the sidebar's stored state.
//   node --test page_shell.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { WAIT, fake, openPage, shots, signIn, usePage } from './page_harness.mjs';
import { FRAME_MS } from './page_clock.mjs';

usePage();

describe('shell', () => {
  it('unlocks after sign-in: sidebar tools, no active button, tabs, tool server connect', async () => {
    const { page } = await openPage(`{
      mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
      mcp_get_status: { connected: true, ready: true, available_tools: ['cad_ListComponents'], tools_count: 1 },
    }`, { clock: true });
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    await signIn(page);
    await page.locator('#app-container').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await page.locator('#auth-gate').isVisible(), false);
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    assert.deepEqual(await page.locator('#tool-categories .tool-name').allTextContents(), ['Chat', 'Property Editor', 'Hierarchy']);
    // The sidebar clears any button's mark 100 ms after it is drawn, in the frame after: run on the
    // page's clock, however slow the machine.
    await page.clock.runFor(100 + FRAME_MS);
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
