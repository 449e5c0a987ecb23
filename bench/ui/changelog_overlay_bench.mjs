// The change log overlay opened on 10,000 records in the built page in headless chromium: every
// animation frame from the opening until the last row is in the table, as the interval between
// frames (script, style, layout and paint of the frame before) and as the batch's own work (its
// script, then the style and layout it leaves, forced at once), and from a trace each frame's work
// as CPU time (script, style, layout, paint), which a machine busy with other work does not
// inflate as much as wall time. Prints figures only.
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

  const trace = await startFrameTrace(browser.context, page);
  // Each frame callback is wrapped: its script time, then the style and layout it leaves (read
  // back at once, so it is counted here rather than in the frame's own rendering step).
  const figures = await page.evaluate(async (count) => {
    const original = window.requestAnimationFrame.bind(window);
    const work = [];
    const stamps = [];
    let watching = true;
    window.requestAnimationFrame = (callback) => original((time) => {
      const start = performance.now();
      callback(time);
      const script = performance.now() - start;
      void document.documentElement.offsetHeight;
      work.push({ script, layout: performance.now() - start - script });
    });
    const tick = () => original((time) => {
      stamps.push(time);
      if (watching) tick();
    });
    tick();
    const opened = performance.now();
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
  const batches = figures.work.filter((w) => w.script > 0.5);
  console.log(`change log overlay, ${RECORDS} records: open call ${figures.opening.toFixed(1)} ms, ${figures.rows} rows drawn after ${figures.filled.toFixed(0)} ms`);
  console.log(`frames while filling: ${figures.gaps.length}; interval ${stats(figures.gaps)} (target: every frame under 16 ms)`);
  console.log(`batches: ${batches.length}; script ${stats(batches.map((w) => w.script))}; style and layout ${stats(batches.map((w) => w.layout))}`);
  const longest = batches.reduce((most, w, i) => (w.script + w.layout > most.total ? { total: w.script + w.layout, i } : most), { total: 0, i: -1 });
  console.log(`longest batch: #${longest.i} of ${batches.length}, ${longest.total.toFixed(2)} ms`);
  console.log(`traced: ${frameFigures(frames)}`);
} finally {
  await browser.close();
  await server.close();
}
