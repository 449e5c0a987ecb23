// The change log overlay opened on 10,000 records in the built page in headless chromium: every
// animation frame from the opening until the last row is in the table, as the interval between
// frames and as each batch's script, and from a trace each frame's work as CPU time (script,
// style, layout, paint), which a machine busy with other work does not inflate as much as wall
// time. The opening is what the user waits for after choosing the tool: the work of the open
// call itself (loading the overlay, building it) up to the end of the first frame that paints it
// with its first rows. The sidebar does not offer the tool, so the bench makes the call its
// button's handler makes. Prints figures only.
//   node bench/ui/changelog_overlay_bench.mjs <built page folder, e.g. build/release/ui/dist> [records]
import { launchChromium } from '../../tests/browser/chromium.mjs';
import { installFakeBridge } from '../../tests/fakes/page_bridge.js';
import { signedIn } from '../../tests/ui/browser/page_harness.mjs';
import { servePage } from '../../tests/ui/browser/serve_page.mjs';
import { frameFigures, startFrameTrace } from './frame_trace.mjs';

const dist = process.argv[2] ?? process.env.VELTO_PAGE_DIST;
if (!dist) {
  console.error('usage: node changelog_overlay_bench.mjs <built page folder> [records]');
  process.exit(2);
}
const RECORDS = Number(process.argv[3] ?? 10_000);
const WAIT = { timeout: 600_000 };

const pct = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? NaN;
};
const stats = (list) => `p50 ${pct(list, 0.5).toFixed(2)} ms, p99 ${pct(list, 0.99).toFixed(2)} ms, max ${Math.max(...list).toFixed(2)} ms`;

// From the open call's mark to the end of the first frame that lays out rows, on the page's main
// thread: the CPU time of every task in it, the frame's steps and its layout passes.
function openingFigures(events) {
  const mark = events.find((e) => e.name === 'changelog-open');
  if (!mark) return 'no mark in the trace';
  const own = events.filter((e) => e.pid === mark.pid && e.tid === mark.tid && e.ph === 'X').sort((a, b) => a.ts - b.ts);
  let until = -1;
  const tasks = own.filter((e) => {
    if ((e.name !== 'ThreadControllerImpl::RunTask' && e.name !== 'RunTask') || e.ts < until) return false;
    until = e.ts + e.dur;
    return e.ts + e.dur >= mark.ts;
  });
  const within = (task) => own.filter((e) => e.ts >= task.ts && e.ts < task.ts + task.dur);
  const rowsLaidOut = (e) => e.name === 'Layout' && (e.args?.beginData?.dirtyObjects ?? 0) > 100;
  const at = tasks.findIndex((task) => within(task).some(rowsLaidOut));
  if (at < 0) return 'no frame laid out rows';
  const cpu = (e) => (e.tdur ?? e.dur) / 1000;
  const before = tasks.slice(0, at).reduce((sum, task) => sum + cpu(task), 0);
  const frame = tasks[at];
  const steps = {};
  let open = -1;
  for (const e of within(frame)) {
    const step = { FireAnimationFrame: 'script', UpdateLayoutTree: 'style', Layout: 'layout', PrePaint: 'paint', Paint: 'paint', Layerize: 'paint' }[e.name];
    if (!step || e.ts < open) continue;
    open = e.ts + e.dur;
    steps[step] = (steps[step] ?? 0) + cpu(e);
  }
  const passes = within(frame).filter((e) => e.name === 'Layout').map((e) => `${e.args?.beginData?.dirtyObjects ?? '?'} objects ${cpu(e).toFixed(1)} ms`);
  const total = before + cpu(frame);
  return `${total.toFixed(1)} ms CPU from the call to the first frame with rows painted (target: under 16 ms): `
    + `open call's tasks ${before.toFixed(1)}, frame ${cpu(frame).toFixed(1)} (${Object.entries(steps).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')}); `
    + `layout passes: ${passes.length} (${passes.join('; ')})`;
}

const server = await servePage(dist);
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, {});` });
  await page.goto(server.url);
  await signedIn(page);
  await page.click('.tool-btn[data-tool-id="property-editor"]');
  await page.locator('.property-editor-fetch-btn').waitFor(WAIT);
  await page.evaluate((count) => {
    const log = window.app.toolManager.propertyEditorInstances.get('tool-property-editor').dataManager.changelog;
    for (let i = 0; i < count; i++) {
      log.recordChange({ partName: `Bracket ${i} of the frame weldment`, partPath: `C:/cad/frame/bracket-${i}.SLDPRT`,
        changeType: 'property_update', property: i % 3 ? 'Material' : 'Description', oldValue: `S235 ${i}`,
        newValue: `Aluminium 6061-T6 ${i}`, user: 'Ada' });
    }
  }, RECORDS);

  const trace = await startFrameTrace(browser.context, page, { more: ['toplevel', 'blink.user_timing'] });
  // Each frame callback is wrapped for its script time only: reading layout back in it would add
  // a layout pass to every frame that the user's frames do not have.
  const figures = await page.evaluate(async (count) => {
    const original = window.requestAnimationFrame.bind(window);
    const work = [];
    const stamps = [];
    let watching = true;
    window.requestAnimationFrame = (callback) => original((time) => {
      const before = document.getElementsByClassName('changelog-row').length;
      const start = performance.now();
      callback(time);
      const script = performance.now() - start;
      work.push({ script, before, rows: document.getElementsByClassName('changelog-row').length });
    });
    const tick = () => original((time) => {
      stamps.push(time);
      if (watching) tick();
    });
    tick();
    const opened = performance.now();
    performance.mark('changelog-open');
    await window.app.uiManager.getDependency('openChangelog')();
    const opening = performance.now() - opened;
    await new Promise((resolve) => {
      const check = () => (document.querySelectorAll('.changelog-row').length >= count ? resolve() : original(check));
      original(check);
    });
    await new Promise((resolve) => original(() => original(resolve)));
    watching = false;
    const filled = performance.now() - opened;
    window.requestAnimationFrame = original;
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
    return { opening, filled, gaps, work, rows: document.querySelectorAll('.changelog-row').length };
  }, RECORDS);

  const frames = await trace.stop();
  const batches = figures.work.filter((w) => w.rows > w.before);
  console.log(`change log overlay, ${RECORDS} records: open call ${figures.opening.toFixed(1)} ms, ${figures.rows} rows drawn after ${figures.filled.toFixed(0)} ms`);
  console.log(`frames while filling: ${figures.gaps.length}; interval ${stats(figures.gaps)} (target: every frame under 16 ms)`);
  console.log(`batches: ${batches.length}; script ${stats(batches.map((w) => w.script))}; rows after the first: ${batches[0]?.rows}, rows before it: ${batches[0]?.before}`);
  const longest = batches.reduce((most, w, i) => (w.script > most.total ? { total: w.script, i } : most), { total: 0, i: -1 });
  console.log(`longest batch: #${longest.i} of ${batches.length}, ${longest.total.toFixed(2)} ms`);
  console.log(`opening: ${openingFigures(trace.events)}`);
  console.log(`traced: ${frameFigures(frames)}`);
} finally {
  await browser.close();
  await server.close();
}
