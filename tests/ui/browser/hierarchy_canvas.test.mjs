// The hierarchy canvas in headless chromium on a page of its own (the sources served as they
// are), with the real tool server manager over the fake bridge: the empty state, a drawn
// tree, pressing a node where worldToScreen puts it, Open File's answers, pan, theme. The
// notices go by themselves: the page's clock is held while they are looked at.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../browser/chromium.mjs';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { servePage } from './serve_page.mjs';
import { WAIT, fake, shot } from './page_harness.mjs';
import { newClockedPage, releaseClock } from './page_clock.mjs';
import { expectNoticeLife, holdUntilNotice } from './hierarchy_fixture.mjs';

const root = fileURLToPath(new URL('../../../', import.meta.url));
let server;
let browser;
before(async () => {
  server = await servePage(root);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const OPEN = `(args, fake) => {
  fake.opened = (fake.opened ?? []).concat(args.arguments.filePath);
  return { content: [{ type: 'text', text: JSON.stringify(fake.openAnswer) }] };
}`;
// `clock`: the page's time can be held (page_clock.mjs).
async function openCanvas(status, { clock = false } = {}) {
  const page = clock ? await newClockedPage(browser) : await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 700 });
  const logs = [];
  page.on('pageerror', (error) => logs.push(error.message));
  await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, {
    mcp_get_status: ${JSON.stringify(status)}, mcp_call_tool: ${OPEN} });` });
  await page.goto(`${server.url}tests/ui/browser/pages/hierarchy_canvas.html`);
  await page.waitForFunction(() => window.tree && window.tree.viewportManager.size.width > 0, null, WAIT);
  return { page, logs };
}
const CONNECTED = { connected: true, ready: true, available_tools: ['cad_OpenFile'], tools_count: 1 };

// A laid-out tree as the hierarchy view hands it over: a top assembly, two components, a part below.
const LAYOUT = `(() => {
  const top = { id: 'comp_top', name: 'Drill Rig', type: 'assembly', depth: 0, quantity: 1, x: 100, y: 300,
    filepath: 'C:\\\\Users\\\\ada\\\\Documents\\\\Drill Rig\\\\Drill Rig.SLDASM', data: { FilePath: 'C:\\\\Users\\\\ada\\\\Documents\\\\Drill Rig\\\\Drill Rig.SLDASM' } };
  const frame = { id: 'comp_frame', name: 'Frame <b>Weldment</b>', type: 'assembly', depth: 1, quantity: 1, x: 350, y: 270,
    filepath: 'C:\\\\Drill Rig\\\\Frame.SLDASM', data: { FilePath: 'C:\\\\Drill Rig\\\\Frame.SLDASM' } };
  const pump = { id: 'comp_pump', name: 'Hydraulic Pump Housing Left', type: 'part', depth: 1, quantity: 3, x: 350, y: 330,
    filepath: '', data: {} };
  const bolt = { id: 'comp_bolt', name: 'Bolt', type: 'part', depth: 2, quantity: 1, x: 600, y: 270,
    filepath: 'C:\\\\Drill Rig\\\\Bolt.SLDPRT', data: { FilePath: 'C:\\\\Drill Rig\\\\Bolt.SLDPRT' } };
  top.children = [frame, pump]; frame.children = [bolt]; pump.children = []; bolt.children = [];
  window.tree.showLayout({ id: 'root' }, [top, frame, pump, bolt],
    [{ source: top, target: frame }, { source: top, target: pump }, { source: frame, target: bolt }]);
})()`;

// The canvas pixel at CSS (x, y) as "#rrggbb".
const pixel = (page, x, y) => page.evaluate(([px, py]) => {
  const ratio = window.devicePixelRatio || 1;
  const [r, g, b] = window.tree.ctx.getImageData(Math.round(px * ratio), Math.round(py * ratio), 1, 1).data;
  return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
}, [x, y]);
const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
async function pressNode(page, id) {
  const at = await page.evaluate((wanted) => {
    const node = window.tree.nodes.find((n) => n.id === wanted);
    const point = window.tree.worldToScreen(node.x, node.y);
    const box = window.tree.canvas.getBoundingClientRect();
    return { x: box.left + point.x, y: box.top + point.y };
  }, id);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  return at;
}

describe('hierarchy canvas', () => {
  it('shows the empty state in the theme colours, and recolours at the next frame when the theme changes', async () => {
    const { page, logs } = await openCanvas(CONNECTED);
    await nextFrame(page);
    assert.equal(await page.evaluate(() => window.tree.canvas.getBoundingClientRect().width), 900);
    assert.equal(await pixel(page, 3, 3), '#f5f5f5');
    // Some pixel of the first line is drawn in the text colour.
    const inked = (colour) => page.evaluate((wanted) => {
      const { ctx } = window.tree;
      const ratio = window.devicePixelRatio || 1;
      const data = ctx.getImageData(0, Math.round((300 - 26) * ratio), Math.round(900 * ratio), Math.round(12 * ratio)).data;
      const [r, g, b] = [1, 3, 5].map((i) => parseInt(wanted.slice(i, i + 2), 16));
      for (let i = 0; i < data.length; i += 4) if (data[i] === r && data[i + 1] === g && data[i + 2] === b) return true;
      return false;
    }, colour);
    assert.equal(await inked('#000000'), true);
    await shot(page, 'hierarchy-empty-light.png');
    const before = await page.evaluate(() => window.frames);
    await page.evaluate(() => document.body.classList.replace('theme-light', 'theme-dark'));
    await page.waitForFunction((n) => window.frames > n, before, WAIT);
    assert.equal(await pixel(page, 3, 3), '#12202e');
    assert.equal(await inked('#f8f8f7'), true);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.tree-canvas-container')).backgroundColor), 'rgb(18, 32, 46)');
    await shot(page, 'hierarchy-empty-dark.png');
    assert.deepEqual(logs, []);
    await page.close();
  });

  it('draws a tree fitted and centred; a node pressed at worldToScreen opens its card; Open File answers', async () => {
    const { page, logs } = await openCanvas(CONNECTED, { clock: true });
    await page.evaluate(LAYOUT);
    await nextFrame(page);
    const view = await page.evaluate(() => ({ ...window.tree.viewport }));
    assert.equal(view.scale, 1);
    await shot(page, 'hierarchy-tree.png');
    // The deepest node is drawn in the palette's last step.
    const bolt = await page.evaluate(() => window.tree.worldToScreen(600, 270));
    assert.equal(await pixel(page, bolt.x, bolt.y), '#fcffa4');

    await pressNode(page, 'comp_frame');
    await page.mouse.up();
    const card = page.locator('.tree-info-card');
    await card.waitFor({ state: 'visible', ...WAIT });
    assert.equal(await card.locator('.info-card-header h4').textContent(), 'Frame <b>Weldment</b>');
    assert.equal(await card.locator('b').count(), 0);
    assert.equal(await page.evaluate(() => window.tree.selectedNode.id), 'comp_frame');

    await fake(page, `fake.openAnswer = { success: true, message: 'Opened Frame.SLDASM' };`);
    const notice = page.locator('.tree-notice').last();
    const openedAt = await holdUntilNotice(page, 'success', () => card.locator('.info-card-open-btn').click());
    assert.equal(await notice.textContent(), 'Opened Frame.SLDASM');
    assert.deepEqual(await fake(page, `return fake.opened;`), ['C:\\Drill Rig\\Frame.SLDASM']);
    await shot(page, 'hierarchy-open-success.png');
    await expectNoticeLife(page, 'success', openedAt, 'Opened Frame.SLDASM');

    await fake(page, `fake.openAnswer = { success: false, message: 'locked' };`);
    const failedAt = await holdUntilNotice(page, 'error', () => card.locator('.info-card-open-btn').click());
    assert.equal(await page.locator('.tree-notice--error').textContent(), 'Open failed: locked');
    await shot(page, 'hierarchy-open-locked.png');
    await expectNoticeLife(page, 'error', failedAt, 'Open failed: locked');
    await releaseClock(page);

    // A node without a path: the button is disabled.
    await pressNode(page, 'comp_pump');
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('.tree-info-card h4')?.textContent === 'Hydraulic Pump Housing Left', null, WAIT);
    assert.equal(await card.locator('.info-card-open-btn').isDisabled(), true);
    assert.equal(await card.locator('.info-card-open-btn').getAttribute('title'), 'No file path available');

    // A press on empty space hides the card.
    await page.mouse.move(850, 500);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('.tree-info-card').hidden, null, WAIT);
    assert.deepEqual(logs, []);
    await page.close();
  });

  it('a press on a node followed by a drag selects it and pans; the slider re-lays without refit', async () => {
    const { page } = await openCanvas({ connected: false, ready: false, available_tools: [], tools_count: 0 }, { clock: true });
    await page.evaluate(LAYOUT);
    await nextFrame(page);
    const before = await page.evaluate(() => ({ ...window.tree.viewport }));
    const at = await pressNode(page, 'comp_bolt');
    await page.mouse.move(at.x - 60, at.y + 40, { steps: 4 });
    await page.mouse.up();
    const after = await page.evaluate(() => ({ ...window.tree.viewport, selected: window.tree.selectedNode?.id }));
    assert.equal(after.selected, 'comp_bolt');
    assert.equal(Math.round(after.offsetX - before.offsetX), -60);
    assert.equal(Math.round(after.offsetY - before.offsetY), 40);

    // Not connected: the path is copied and the warning shown.
    const copiedAt = await holdUntilNotice(page, 'warning', () => page.locator('.tree-info-card .info-card-open-btn').click());
    assert.equal(await page.locator('.tree-notice--warning').textContent(), 'Path copied. Connect MCP to open via CAD.');
    assert.deepEqual(await page.evaluate(() => window.__copied), ['C:\\Drill Rig\\Bolt.SLDPRT']);
    assert.equal(await fake(page, `return fake.callsOf('mcp_call_tool').length;`), 0);
    await expectNoticeLife(page, 'warning', copiedAt, 'Path copied. Connect MCP to open via CAD.');
    await releaseClock(page);

    await page.evaluate(() => { window.relaid = 0; window.tree.calculateLayout = () => { window.relaid += 1; }; });
    const slider = page.locator('.tree-layout-slider[data-controls="nodeSpacing"]');
    await slider.fill('20');
    assert.equal(await page.evaluate(() => [window.tree.nodeSpacing, window.relaid]).then(String), '20,1');
    assert.equal(await page.locator('.tree-slider-group').nth(1).locator('.tree-slider-value').textContent(), '20');
    assert.deepEqual(await page.evaluate(() => ({ ...window.tree.viewport })), { ...before, offsetX: after.offsetX, offsetY: after.offsetY });
    await shot(page, 'hierarchy-panned.png');
    await page.close();
  });
  it('the fit\'s label widths from the font\'s advance tables equal measured ones; other scripts are measured', async () => {
    const { page, logs } = await openCanvas(CONNECTED);
    const result = await page.evaluate(() => {
      const { ctx, viewportManager } = window.tree;
      const table = viewportManager.fitWidths;
      let seed = 5;
      const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
      const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -_.,:;()[]/\\\'"&#+*=<>!?@%'
        + 'äöüßÄÖÜéèçñÆØøåÅ×°±µ€–—‘’“”…';
      const labels = ['AVATAR To Ty Yo Wa LT', 'Drill Rig (2)', 'Bolt M8x20 ISO 4762 (12)', 'Hydraulic Pump Housing Left (3)',
        'Component 1234 of the sample assembly', 'Ø8 Welle – Lager 6204-2RS', 'profile fl fi', ''];
      for (let i = 0; i < 1500; i++) {
        let label = '';
        for (let n = 1 + Math.floor(random() * 40); n > 0; n--) label += alphabet[Math.floor(random() * alphabet.length)];
        labels.push(label);
      }
      let worst = 0;
      let estimated = 0;
      for (const font of ['12px Arial', 'bold 14px Arial']) {
        for (const label of labels) {
          const width = table.estimate(ctx, font, label);
          if (width === null) continue;
          estimated += 1;
          ctx.font = font;
          const off = Math.abs(width - ctx.measureText(label).width);
          if (off > worst) [worst, window.__worst] = [off, [font, label]];
        }
      }
      const measuredOnly = ['office', 'Τροχός', 'Корпус насоса', 'Gehäuse 𝔸', '部品 A', 'e\u0301', 'Ⅻ\u200d', 'bidi \u202e'].filter((label) => table.estimate(ctx, '12px Arial', label) !== null);
      // A tree's fit with these widths and with every label measured.
      const nodes = [];
      for (let i = 0; i < 2000; i++) {
        nodes.push({ id: `n${i}`, name: labels[i % labels.length] || 'x', type: i ? 'part' : 'root', depth: i ? 1 + (i % 4) : 0,
          quantity: 1 + (i % 3), x: 100 + 250 * (i % 5), y: 60 * i, children: [] });
      }
      window.tree.showLayout({ id: 'root' }, nodes, []);
      const fitted = { ...window.tree.viewport };
      viewportManager.fitWidthOf = (label, isRoot) => viewportManager.measureTextWidth(label, isRoot);
      window.tree.centerAndFitView();
      delete viewportManager.fitWidthOf;
      const measured = { ...window.tree.viewport };
      return { worst, worstLabel: window.__worst, estimated, total: 2 * labels.length, measuredOnly, fitted, measured };
    });
    assert.ok(result.estimated > 0.9 * result.total, `${result.estimated} of ${result.total} estimated`);
    assert.ok(result.worst < 0.01, `largest difference ${result.worst} px: ${JSON.stringify(result.worstLabel)}`);
    assert.deepEqual(result.measuredOnly, []);
    assert.ok(Math.abs(result.fitted.scale / result.measured.scale - 1) < 1e-6);
    assert.ok(Math.abs(result.fitted.offsetX - result.measured.offsetX) < 0.01);
    assert.equal(result.fitted.offsetY, result.measured.offsetY);
    assert.deepEqual(logs, []);
    await page.close();
  });
  it('a frame drawn with what lies outside the view left out equals the frame with everything drawn', async () => {
    const { page, logs } = await openCanvas(CONNECTED);
    // Columns 120 apart, so long labels run across the next column's nodes and links.
    const result = await page.evaluate(() => {
      const nodes = [];
      const links = [];
      for (let i = 0; i < 600; i++) {
        const depth = i ? 1 + (i % 5) : 0;
        const node = { id: `n${i}`, name: i % 3 ? `Bracket ${i} with a long name` : `P${i}`, type: i ? (i % 4 ? 'part' : 'assembly') : 'root',
          depth, quantity: 1 + (i % 4), x: 100 + 120 * depth, y: 17 * i - 2000, children: [] };
        nodes.push(node);
        if (i) links.push({ source: nodes[Math.floor((i - 1) / 3)], target: node });
      }
      window.tree.showLayout({ id: 'root' }, nodes, links);
      window.tree.selectedNode = nodes[7];
      window.tree.hoveredNode = nodes[8];
      const { renderManager, viewport, ctx, canvas } = window.tree;
      const frame = () => ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const views = [
        { scale: 1, offsetX: 0, offsetY: 0 }, { scale: 1, offsetX: -313.5, offsetY: 1777.25 }, { scale: 2.3, offsetX: -420, offsetY: 3100 },
        { scale: 0.1, offsetX: 3, offsetY: -7 }, { scale: 3, offsetX: -1500, offsetY: 5400 }, { scale: 0.37, offsetX: 41, offsetY: 130 },
      ];
      return views.map((view) => {
        Object.assign(viewport, view);
        renderManager.render();
        const culled = frame();
        const bounds = renderManager.seenBounds;
        renderManager.seenBounds = () => ({ minX: -Infinity, minY: -Infinity, maxX: Infinity, maxY: Infinity });
        renderManager.render();
        renderManager.seenBounds = bounds;
        const full = frame();
        let differing = 0;
        let inked = 0;
        for (let i = 0; i < full.length; i += 4) {
          if (full[i] !== culled[i] || full[i + 1] !== culled[i + 1] || full[i + 2] !== culled[i + 2]) differing++;
          if (full[i] !== 0xf5) inked++;
        }
        return { view, differing, inked };
      });
    });
    await shot(page, 'hierarchy-culled-frame.png');
    for (const { view, differing, inked } of result) {
      assert.ok(inked > 1000, `the view ${JSON.stringify(view)} shows part of the tree`);
      assert.equal(differing, 0, `pixels that differ in the view ${JSON.stringify(view)}`);
    }
    assert.deepEqual(logs, []);
    await page.close();
  });
});
