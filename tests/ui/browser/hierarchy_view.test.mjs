// The Hierarchy tab and the change log overlay in the built page in headless chromium, with the
// shared fake bridge as the tool server: a fetch that draws the test assembly's tree with its
// button disabled meanwhile, Open File's answers, a cached tree fitted on its first view, a
// failed fetch's notice; the overlay's batches, sorting, keys, Clear All and its CSV.
//   node --test hierarchy_view.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { WAIT, fake, openPage, shot, signedIn, usePage } from './page_harness.mjs';

usePage();

// The stand-in tool server's test assembly as its property overview answers it.
const assembly = JSON.parse(readFileSync(new URL('../../fakes/tool_server/drill_rig_assembly.json', import.meta.url), 'utf8'));
const OVERVIEW = {
  headers: ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Document Type', 'Number'],
  rows: assembly.components.map((c) => [c.path, c.parent, c.name, c.quantity, c.type, c.properties.Number]),
};
const PIN = 'C:\\Users\\ada\\Documents\\Drill Rig\\Common\\Pivot Pin.SLDPRT';

// Tool calls are answered by window.__tool (args) in the page: a value or a promise.
const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview', 'cad_OpenFile'], tools_count: 2 },
  mcp_call_tool: (args) => window.__tool(args),
  'plugin:fs|write_text_file': null,
}`;

async function openApp() {
  const { page, logs } = await openPage(TABLE, { width: 1400, height: 900 });
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await signedIn(page);
  return { page, logs, dialogs };
}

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
    const { page, logs } = await openApp();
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
    await card.locator('.info-card-open-btn').click();
    await page.locator('.tree-notice--success:has-text("Opened Pivot Pin.SLDPRT")').waitFor(WAIT);
    assert.deepEqual(await page.evaluate(() => window.__opened), [PIN]);
    // The notice only informs: a press on it reaches what lies beneath, such as a header button.
    assert.equal(await page.locator('.tree-notice--success').evaluate((notice) => {
      const box = notice.getBoundingClientRect();
      return notice.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    }), false);
    await page.evaluate(() => { window.__openAnswer = { success: false, message: 'locked' }; });
    await card.locator('.info-card-open-btn').click();
    await page.locator('.tree-notice--error:has-text("Open failed: locked")').waitFor(WAIT);
    await shot(page, 'hierarchy-view-open-failed.png');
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
    const { page } = await openApp();
    await page.evaluate(() => { window.__tool = () => Promise.reject('Tool call failed: server busy'); });
    await openHierarchy(page);
    await page.click('.hierarchy-fetch-btn');
    const notice = page.locator('.tree-notice--error');
    await notice.waitFor(WAIT);
    assert.match(await notice.textContent(), /^Failed to fetch properties: Failed to load component data from CAD server: .*server busy/);
    assert.equal(await tree(page, 'return tree.hierarchyData;'), null);
    await shot(page, 'hierarchy-view-fetch-failed.png');
    await page.close();
  });
});

// Records go into the page's one change log through the property editor's data manager.
async function recordChanges(page, records) {
  await page.click('.tool-btn[data-tool-id="property-editor"]');
  await page.locator('.property-editor-fetch-btn').waitFor(WAIT);
  await page.evaluate((list) => {
    const log = window.app.toolManager.propertyEditorInstances.get('tool-property-editor').dataManager.changelog;
    for (const fields of list) log.recordChange(fields);
  }, records);
}
const openOverlay = (page) => page.evaluate(() => window.app.uiManager.getDependency('openChangelog')());

describe('change log overlay', () => {
  it('shows 450 records, sorts, traps Tab, keeps records when Clear All is declined, closes on Escape', async () => {
    const { page, dialogs } = await openApp();
    await recordChanges(page, Array.from({ length: 450 }, (_, i) => ({
      partName: i % 2 ? `bracket ${i}` : `Arm ${i}`, property: 'Material', oldValue: 'S235', newValue: `Alu ${i}`,
    })));
    // The first frame that draws the overlay draws the first batch with it.
    const firstFrame = await page.evaluate(async () => {
      await window.app.uiManager.getDependency('openChangelog')();
      return new Promise((resolve) => requestAnimationFrame(() => resolve(document.querySelectorAll('.changelog-overlay .changelog-row').length)));
    });
    assert.equal(firstFrame, 200);
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    assert.equal(await page.locator('.changelog-stats').textContent(), 'Showing 450 of 450 changes');
    assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden');
    await shot(page, 'changelog-overlay.png');

    // Rows drawn in different frames follow each other without a gap when scrolled to.
    const seam = await page.evaluate(() => {
      const rows = document.querySelectorAll('.changelog-row');
      rows[199].scrollIntoView({ block: 'center' });
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const [last, next] = [rows[199].getBoundingClientRect(), rows[200].getBoundingClientRect()];
        resolve({ gap: next.top - last.bottom, heights: [last.height, next.height] });
      })));
    });
    assert.ok(Math.abs(seam.gap) < 1 && seam.heights.every((h) => h > 20), JSON.stringify(seam));
    // Each header column stands over the same column of cells, in rows of either batch.
    const columns = await page.evaluate(() => {
      const edges = (cells) => [...cells].map((cell) => { const box = cell.getBoundingClientRect(); return [Math.round(box.left), Math.round(box.width)]; });
      const rows = document.querySelectorAll('.changelog-row');
      return { head: edges(document.querySelectorAll('.changelog-table thead th')), first: edges(rows[199].children), second: edges(rows[200].children) };
    });
    assert.equal(columns.head.length, 6);
    assert.deepEqual(columns.first, columns.head);
    assert.deepEqual(columns.second, columns.head);
    assert.ok(columns.head.every(([, width]) => width > 40), JSON.stringify(columns.head));
    await shot(page, 'changelog-overlay-scrolled.png');
    await page.evaluate(() => { document.querySelector('.changelog-table-wrap').scrollTop = 0; });

    // The row under the pointer is marked, from cell to cell and into its description editor.
    const marked = () => page.evaluate(() => [...document.querySelectorAll('.changelog-row')].flatMap((row, i) => (row.classList.contains('hover') ? [i] : [])));
    for (const [target, expected] of [['.changelog-row:nth-child(1) td:nth-child(2)', [0]], ['.changelog-row:nth-child(1) td:nth-child(5)', [0]],
      ['.changelog-row:nth-child(2) textarea', [1]], ['.changelog-header', []]]) {
      await page.hover(target);
      assert.deepEqual(await marked(), expected, target);
    }

    const names = () => page.evaluate(() => [...document.querySelectorAll('.changelog-row td:nth-child(2)')].slice(0, 3).map((td) => td.textContent));
    await page.click('th[data-sort="partName"]');
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    assert.deepEqual(await names(), ['Arm 0', 'Arm 10', 'Arm 100']);
    await page.click('th[data-sort="partName"]');
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    assert.deepEqual(await names(), ['bracket 99', 'bracket 97', 'bracket 95']);

    // Tab from the last focusable goes to the first, Shift+Tab back.
    await page.locator('.changelog-modal .btn-danger').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'changelog-close-btn');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'btn btn-danger');

    await page.click('.changelog-modal .btn-danger');
    assert.deepEqual(dialogs, ['Are you sure you want to clear the changelog, data can not be restored']);
    assert.equal(await page.locator('.changelog-row').count(), 450);
    await page.click('.changelog-header');
    assert.equal(await page.locator('.changelog-overlay').count(), 1, 'a click inside the dialog keeps it');
    await page.keyboard.press('Escape');
    await page.locator('.changelog-overlay').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.evaluate(() => document.body.style.overflow), '');
    await page.close();
  });

  it('Export CSV downloads the listed records, spreadsheet formulas neutralised', async () => {
    const { page } = await openApp();
    await recordChanges(page, [
      { partName: 'Frame', property: 'Description', oldValue: 'Old, "quoted"', newValue: '=HYPERLINK("http://x")' },
      { partName: 'Pin', property: 'Quantity', oldValue: '-5', newValue: '@SUM(A1)', severity: 'low' },
    ]);
    await openOverlay(page);
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 2, null, WAIT);
    const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.click('.changelog-modal .btn-accent')]);
    assert.match(download.suggestedFilename(), /^Change_Logg_\d{4}-\d{2}-\d{2}\.csv$/);
    const text = readFileSync(await download.path(), 'utf8');
    const lines = text.split('\n');
    assert.equal(lines[0], 'Change ID,Date/Time,Session ID,User,Part Name,Part Path,Change Type,Property,Old Value,New Value,Description,Tool Used,Severity,Category');
    assert.equal(lines.length, 3);
    assert.ok(lines[1].endsWith(',Unknown User,Frame,,Unknown,Description,"Old, ""quoted""","\'=HYPERLINK(""http://x"")",,Manual,"",""'), lines[1]);
    assert.ok(lines[2].endsWith(',Unknown User,Pin,,Unknown,Quantity,-5,"\'@SUM(A1)",,Manual,low,""'), lines[2]);
    await shot(page, 'changelog-export.png');
    await page.close();
  });
});
