// Frame figures of the hierarchy canvas on a 10,000-node layout in headless chromium: the fit,
// then every drawn frame while panning and while zooming with the wheel (p50, p99, max of the
// draw itself and of the interval between frames, and each frame's work as CPU time from a trace:
// script, style, layout and paint). Prints figures; never fails on them.
//   node bench/ui/hierarchy_canvas_bench.mjs [nodes]   (VELTO_SOURCE_ROOT=<another checkout> serves its page sources)
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/browser/chromium.mjs';
import { installFakeBridge } from '../../tests/fakes/page_bridge.js';
import { servePage } from '../../tests/ui/browser/serve_page.mjs';
import { frameFigures, startFrameTrace, taskCpu } from './frame_trace.mjs';

// A node count, not a page folder as the other benches take: a folder's name made no number, an
// empty tree, and then a failure reading the tree's top.
const count = Number(process.argv[2] ?? 10_000);
if (process.argv.length > 3 || !Number.isInteger(count) || count < 1) {
  console.error('usage: node bench/ui/hierarchy_canvas_bench.mjs [nodes]   (a whole number >= 1, 10000 unless given)');
  process.exit(2);
}
const root = process.env.VELTO_SOURCE_ROOT ?? fileURLToPath(new URL('../../', import.meta.url));
const server = await servePage(root);
const { context, close } = await launchChromium();
try {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, {});` });
  await page.goto(`${server.url}tests/ui/browser/pages/hierarchy_canvas.html`);
  await page.waitForFunction(() => window.tree?.viewportManager.size.width > 0);

  const fitMs = await page.evaluate((total) => {
    // A tree of fan-out 8 laid out as the hierarchy view does: leaves 60 apart, parents centred.
    const nodes = [];
    const links = [];
    const make = (depth, parent) => {
      const node = { id: `n${nodes.length}`, name: `Component ${nodes.length} of the sample assembly`, type: depth ? 'part' : 'assembly',
        depth, quantity: (nodes.length % 5) + 1, children: [] };
      nodes.push(node);
      if (parent) { parent.children.push(node); links.push({ source: parent, target: node }); }
      return node;
    };
    const top = make(0, null);
    for (let at = 0; nodes.length < total; at++) {
      const parent = nodes[at];
      for (let k = 0; k < 8 && nodes.length < total; k++) make(parent.depth + 1, parent);
    }
    const height = (n) => (n.h ??= n.children.length ? n.children.reduce((s, c) => s + height(c), 0) : 60);
    const place = (n, x, y) => {
      n.x = x; n.y = y;
      let run = y - height(n) / 2;
      for (const c of n.children) { place(c, x + 250, run + height(c) / 2); run += height(c); }
    };
    place(top, 100, 350);
    const start = performance.now();
    window.tree.showLayout({ id: 'root' }, nodes, links);
    return performance.now() - start;
  }, count);

  // Processing as the hierarchy view does it: the tree from property rows with a parent column,
  // its layout, and the fit, each step its own task so that its CPU time is traced on its own.
  await page.evaluate(async (total) => {
    const path = (i) => `C:/Users/ada/Documents/Drill Rig Project/${i % 8 ? 'parts' : 'sub'}/C${i}.${i < total / 8 ? 'SLDASM' : 'SLDPRT'}`;
    // The rows as they arrive, parsed from the tool server's JSON text.
    window.__rows = JSON.parse(JSON.stringify(Array.from({ length: total }, (_, i) => ({ FilePath: path(i),
      ParentAssemblyPath: i ? path(Math.floor((i - 1) / 8)) : '', PartName: `Component ${i} of the sample assembly`, Quantity: 1 + (i % 5) }))));
    window.__data = await import('/ui/src/hierarchy/TreeHierarchyDataManager.js');
    window.__layout = await import('/ui/src/hierarchy/TreeHierarchyLayoutManager.js');
  }, count);
  const step = (run) => taskCpu(context, page, () => page.evaluate(run));
  const build = await step(() => {
    const at = performance.now();
    const top = new window.__data.TreeHierarchyDataManager(window.tree).buildHierarchy(window.__rows);
    if (!top) throw new Error(`no tree from ${window.__rows.length} rows`);
    window.__shown = top.children.length === 1 ? top.children[0] : top;
    return performance.now() - at;
  });
  const layout = await step(() => {
    const at = performance.now();
    window.__laid = new window.__layout.TreeHierarchyLayoutManager(window.tree).calculateLayout(window.__shown);
    return performance.now() - at;
  });
  const fit = await step(() => {
    const at = performance.now();
    window.tree.showLayout(window.__shown, window.__laid.nodes, window.__laid.links);
    return performance.now() - at;
  });
  const figure = (name, { result, cpu }) => `${name} ${result.toFixed(1)} ms (CPU ${cpu.toFixed(1)} ms)`;
  console.log(`processing ${count} rows: ${figure('tree', build)}, ${figure('layout', layout)}, ${figure('fit', fit)},`
    + ` together ${(build.result + layout.result + fit.result).toFixed(1)} ms (CPU ${(build.cpu + layout.cpu + fit.cpu).toFixed(1)} ms; target < 200 ms)`);

  await page.evaluate(() => {
    const original = window.tree.renderManager.render.bind(window.tree.renderManager);
    window.tree.renderManager.render = () => {
      const start = performance.now();
      original();
      window.__draws?.push(performance.now() - start);
      window.__stamps?.push(start);
    };
  });
  const sample = async (label, drive) => {
    await page.evaluate(() => { window.__draws = []; window.__stamps = []; });
    const trace = await startFrameTrace(context, page);
    await drive();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const frames = await trace.stop();
    const { draws, stamps } = await page.evaluate(() => ({ draws: window.__draws, stamps: window.__stamps }));
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
    const stats = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
      return `p50 ${pick(0.5).toFixed(2)} ms, p99 ${pick(0.99).toFixed(2)} ms, max ${(sorted.at(-1) ?? NaN).toFixed(2)} ms`;
    };
    console.log(`${label}: ${draws.length} frames; draw ${stats(draws)}; frame interval ${stats(gaps)}`);
    console.log(`  traced: ${frameFigures(frames)}`);
  };

  console.log(`hierarchy canvas, ${count} nodes: fit ${fitMs.toFixed(1)} ms (10,000 distinct labels, widths from the font's advance tables)`);
  const box = await page.evaluate(() => { const b = window.tree.canvas.getBoundingClientRect(); return { x: b.left, y: b.top }; });
  await sample('pan (drag, 120 moves)', async () => {
    await page.mouse.move(box.x + 500, box.y + 300);
    await page.mouse.down();
    for (let i = 0; i < 120; i++) await page.mouse.move(box.x + 500 + (i % 40) * 5, box.y + 300 + (i % 30) * 4);
    await page.mouse.up();
  });
  await sample('zoom (wheel, 60 steps)', async () => {
    await page.mouse.move(box.x + 450, box.y + 300);
    for (let i = 0; i < 60; i++) await page.mouse.wheel(0, i < 30 ? -100 : 100);
  });
} finally {
  await close();
  await server.close();
}
