// The Hierarchy tab in the built page in headless chromium, with the shared fake bridge as the
// tool server: a fetch that draws the test assembly's tree with its button disabled meanwhile,
// Open File's answers, a cached tree fitted on its first view, a failed fetch's notice. The
// notices go by themselves: the page's clock is held while they are looked at.
//   node --test hierarchy_view.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { expectNoticeLife, holdUntilNotice, openApp } from './hierarchy_fixture.mjs';
import { WAIT, fake, shot, shotInBothThemes as bothThemesShot, usePage } from './page_harness.mjs';

usePage();

// The stand-in tool server's test assembly as its property overview answers it.
const assembly = JSON.parse(readFileSync(new URL('../../fakes/tool_server/drill_rig_assembly.json', import.meta.url), 'utf8'));
const OVERVIEW = {
  headers: ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Document Type', 'Number'],
  rows: assembly.components.map((c) => [c.path, c.parent, c.name, c.quantity, c.type, c.properties.Number]),
};
const PIN = 'C:\\Users\\ada\\Documents\\Drill Rig\\Common\\Pivot Pin.SLDPRT';

const tree = (page, body) => page.evaluate(`(() => { const tree = window.app.toolManager.hierarchyInstances.get('tool-tree'); ${body} })()`);
async function openHierarchy(page) {
  await page.click('.tool-btn[data-tool-id="tree"]');
  await page.locator('#tree-hierarchy-canvas').waitFor(WAIT);
  await page.waitForFunction(() => window.app.toolManager.hierarchyInstances.get('tool-tree')?.viewportManager.size.width > 0, null, WAIT);
}
async function pressNode(page, index) {
  const at = await tree(page, `const n = tree.nodes[${index}]; const p = tree.worldToScreen(n.x, n.y);
    const box = tree.canvas.getBoundingClientRect(); return { x: box.left + p.x, y: box.top + p.y };`);
  await page.mouse.click(at.x, at.y);
}
// The screen box of all drawn nodes' centres, and the canvas size.
const extent = (page) => tree(page, `const pts = tree.nodes.map((n) => tree.worldToScreen(n.x, n.y));
  const xs = pts.map((p) => p.x); const ys = pts.map((p) => p.y);
  return { left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys),
    ...tree.viewportManager.size, scale: tree.viewport.scale, count: tree.nodes.length };`);

describe('hierarchy tab', () => {
  it('Fetch Hierarchy with an empty cache fetches the overview with its button disabled, then draws the tree; Open File answers', async () => {
    const { page, logs } = await openApp({ clock: true });
    await page.evaluate(() => {
      window.__answers = [];
      window.__tool = (args) => {
        if (args.name === 'cad_PropertyOverview') return new Promise((resolve) => window.__answers.push(resolve));
        window.__opened = (window.__opened ?? []).concat(args.arguments.filePath);
        return { content: [{ type: 'text', text: JSON.stringify(window.__openAnswer) }] };
      };
    });
    await openHierarchy(page);
    await shot(page, 'hierarchy-view-empty.png');
    const button = page.locator('.hierarchy-fetch-btn');
    assert.equal(await button.getAttribute('title'), 'Fetch Hierarchy from CAD Server');
    await button.click();
    await page.waitForFunction(() => window.__answers.length === 1, null, WAIT);
    assert.equal(await button.isDisabled(), true);
    await page.locator('.banter-loader-text:has-text("Fetching properties from SolidWorks...")').waitFor(WAIT);
    await button.click({ force: true });
    const overviews = await fake(page, `return fake.callsOf('mcp_call_tool').filter((c) => c.args.name === 'cad_PropertyOverview').map((c) => c.args.arguments);`);
    assert.deepEqual(overviews, [{ templateType: 'Constructor', topLevelOnly: false }]);
    await page.evaluate((answer) => window.__answers[0]({ content: [{ type: 'text', text: JSON.stringify(answer) }] }), OVERVIEW);
    await page.waitForFunction(() => window.app.toolManager.hierarchyInstances.get('tool-tree').nodes.length > 0, null, WAIT);
    await page.waitForFunction(() => !document.querySelector('.hierarchy-fetch-btn').disabled, null, WAIT);
    assert.deepEqual(await tree(page, 'return tree.nodes.map((n) => n.name);'),
      ['Drill Rig', 'Mast', 'Boom', 'Pivot Pin', 'Base Frame', 'Pivot Pin', 'Hex Bolt', 'Hose']);
    const box = await extent(page);
    assert.ok(box.left >= 0 && box.right <= box.width && box.top >= 0 && box.bottom <= box.height, JSON.stringify(box));
    assert.ok(JSON.parse(await page.evaluate(() => localStorage.getItem('harnu-assembly-cache'))).data.headers, 'the answer is cached');
    await shot(page, 'hierarchy-view-tree.png');

    // The second drawn copy of the pin under Base Frame opens the same file.
    await pressNode(page, 5);
    const card = page.locator('.tree-info-card');
    await card.waitFor({ state: 'visible', ...WAIT });
    assert.equal(await card.locator('h4').textContent(), 'Pivot Pin');
    await page.evaluate(() => { window.__openAnswer = { success: true, message: 'Opened Pivot Pin.SLDPRT' }; });
    const openedAt = await holdUntilNotice(page, 'success', () => card.locator('.info-card-open-btn').click());
    assert.deepEqual(await page.evaluate(() => window.__opened), [PIN]);
    // The notice starts 20 px below the title bar, which lies over everything at the top, and
    // keeps 20 px from the window's right edge; every line of it is in view.
    const boxes = await page.evaluate(() => Object.fromEntries(['.custom-title-bar', '.tree-notice--success'].map((css) => {
      const { top, bottom, right } = document.querySelector(css).getBoundingClientRect();
      return [css, { top, bottom, right }];
    })));
    const bar = boxes['.custom-title-bar'], notice = boxes['.tree-notice--success'];
    assert.equal(bar.bottom, 32, JSON.stringify(boxes));
    assert.equal(notice.top, bar.bottom + 20, JSON.stringify(boxes));
    assert.equal(notice.right, 1400 - 20, JSON.stringify(boxes));
    await bothThemesShot(page, 'hierarchy-view-notice', undefined, { held: true });
    // The notice only informs: a press on it reaches what lies beneath, such as a header button.
    assert.equal(await page.locator('.tree-notice--success').evaluate((notice) => {
      const box = notice.getBoundingClientRect();
      return notice.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    }), false);
    await expectNoticeLife(page, 'success', openedAt, 'Opened Pivot Pin.SLDPRT');
    await page.evaluate(() => { window.__openAnswer = { success: false, message: 'locked' }; });
    const failedAt = await holdUntilNotice(page, 'error', () => card.locator('.info-card-open-btn').click());
    await shot(page, 'hierarchy-view-open-failed.png');
    await expectNoticeLife(page, 'error', failedAt, 'Open failed: locked');
    assert.deepEqual(logs.filter((l) => l.startsWith('pageerror')), []);
    await page.close();
  });

  it('a cached tree is centred and fitted at its first view; the view persists when the tab is opened again', async () => {
    const { page } = await openApp();
    await page.evaluate((data) => localStorage.setItem('harnu-assembly-cache',
      JSON.stringify({ timestamp: new Date().toISOString(), version: '1.0', data })), OVERVIEW);
    await openHierarchy(page);
    await page.waitForFunction(() => window.app.toolManager.hierarchyInstances.get('tool-tree').nodes.length === 8, null, WAIT);
    // The first sizing re-lays and fits the tree it finds: its extent sits in the canvas's middle.
    await page.waitForFunction(() => {
      const t = window.app.toolManager.hierarchyInstances.get('tool-tree');
      return t.rootY === t.viewportManager.size.height / 2 && t.nodes[0].y === t.rootY;
    }, null, WAIT);
    const box = await extent(page);
    assert.ok(Math.abs((box.top + box.bottom) / 2 - box.height / 2) < 1, JSON.stringify(box));
    assert.ok(box.left > 0 && box.right < box.width, JSON.stringify(box));
    await shot(page, 'hierarchy-view-cached.png');
    const first = await tree(page, 'window.__first = tree; return tree.nodes.length;');
    await page.evaluate(() => window.app.stateManager.removeTab('tool-tree'));
    await page.click('.tool-btn[data-tool-id="tree"]');
    assert.equal(await tree(page, 'return tree === window.__first && tree.canvas.isConnected;'), true);
    assert.equal(first, 8);
    await page.close();
  });

  it('a failed fetch shows its text in an error notice and leaves the view as it was', async () => {
    const { page } = await openApp({ clock: true });
    await page.evaluate(() => { window.__tool = () => Promise.reject('Tool call failed: server busy'); });
    await openHierarchy(page);
    const failedAt = await holdUntilNotice(page, 'error', () => page.click('.hierarchy-fetch-btn'));
    const text = await page.locator('.tree-notice--error').textContent();
    assert.match(text, /^Failed to fetch properties: Failed to load component data from CAD server: .*server busy/);
    assert.equal(await tree(page, 'return tree.hierarchyData;'), null);
    await shot(page, 'hierarchy-view-fetch-failed.png');
    await expectNoticeLife(page, 'error', failedAt, text);
    await page.close();
  });
});
