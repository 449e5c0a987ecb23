// The property grid with 10,000 components x 50 properties from the fake bridge, in headless
// chromium: work per chunk of the progressive load and the cache write it leaves (slice by slice),
// frame times while wheeling through the grid, search / column filter / sort to the redrawn and
// laid out body, a search keystroke and a value-list tick, a value list of 10,000 values, a
// Shift-click over every row, a paste of 1,000 cells, DOM rows, 50 edits and the cache write they
// cause (made in idle time, in slices), heap after the load and after 50 edits.
// Prints figures only.
//   node bench/ui/property_editor_bench.mjs <built page folder, e.g. build/release/ui/dist>
import { launchChromium } from '../../tests/browser/chromium.mjs';
import { installFakeBridge } from '../../tests/fakes/page_bridge.js';
import { signedIn } from '../../tests/ui/browser/page_harness.mjs';
import { servePage } from '../../tests/ui/browser/serve_page.mjs';

const dist = process.argv[2] ?? process.env.VELTO_PAGE_DIST;
if (!dist) {
  console.error('usage: node property_editor_bench.mjs <built page folder>');
  process.exit(2);
}
const ROWS = 10_000;
const PROPS = 50;
const WAIT = { timeout: 600_000 };

const table = `{
  mcp_connect_auto: { success: true, message: 'Connected' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview'], tools_count: 1 },
  mcp_call_tool: () => window.__overview(),
}`;
const sample = `window.__overview = () => {
  const headers = ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Document Type', 'Number', 'Mass'];
  for (let k = headers.length; k < ${PROPS}; k += 1) headers.push('Property ' + k);
  const rows = Array.from({ length: ${ROWS} }, (_, i) => headers.map((h, k) => k === 0 ? '/cad/p' + i + '.SLDPRT'
    : k === 3 ? 1 + i % 4 : k === 6 ? 100 + i : h + ' ' + i));
  return { headers, rows };
};`;

const pct = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? 0;
};
const ms = (v) => `${v.toFixed(2)} ms`;

const server = await servePage(dist);
const browser = await launchChromium({ args: ['--enable-precise-memory-info', '--js-flags=--expose-gc'] });
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, ${table}); ${sample}` });
  await page.goto(server.url);
  await signedIn(page);
  await page.click('.tool-btn[data-tool-id="property-editor"]');
  await page.locator('.property-table').waitFor(WAIT);

  // Work per chunk: the time each append spends in the page (data model, engine, body, status bar).
  await page.evaluate(() => {
    const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
    const append = editor.dataManager.appendRows.bind(editor.dataManager);
    window.__chunkTimes = [];
    // The cache write the load leaves, slice by slice: the last slice holds the store itself.
    window.__loadSlices = [];
    const idle = editor.cacheService.idle;
    editor.cacheService.idle = (run) => idle((budget) => {
      const start = performance.now();
      run(budget);
      window.__loadSlices.push(performance.now() - start);
    });
    window.__restoreIdle = () => { editor.cacheService.idle = idle; };
    editor.dataManager.appendRows = (rows) => {
      const start = performance.now();
      append(rows);
      window.__chunkTimes.push(performance.now() - start);
    };
  });
  const loadStart = Date.now();
  await page.click('.property-editor-fetch-btn');
  await page.waitForFunction((n) => document.querySelector('.property-editor-status-bar')?.textContent.includes(`${n} items`)
    && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, ROWS, WAIT);
  const loadWall = Date.now() - loadStart;
  const chunks = await page.evaluate(() => window.__chunkTimes);
  console.log(`progressive load: ${chunks.length} chunks, work per chunk median ${ms(pct(chunks, 0.5))}, p99 ${ms(pct(chunks, 0.99))}, max ${ms(Math.max(...chunks))}; wall ${loadWall} ms (pauses included)`);
  const loadWrite = await page.evaluate(async () => {
    const service = window.app.toolManager.propertyEditorInstances.get('tool-property-editor').cacheService;
    await new Promise((resolve) => {
      const check = () => (service.hasPendingWrite ? setTimeout(check, 20) : resolve());
      check();
    });
    window.__restoreIdle();
    const stored = localStorage.getItem('harnu-assembly-cache');
    return { slices: window.__loadSlices, stored: stored === null ? 'refused (no entry left)' : `${stored.length} characters stored` };
  });
  console.log(`cache write after the load: ${loadWrite.slices.length} slices, longest ${ms(Math.max(0, ...loadWrite.slices))}, `
    + `${ms(loadWrite.slices.reduce((a, b) => a + b, 0))} in all; ${loadWrite.stored}`);

  const heap = () => page.evaluate(() => { window.gc?.(); return performance.memory?.usedJSHeapSize ?? 0; });
  const heapLoaded = await heap();

  // Frames while a script wheels through the whole grid.
  const frames = await page.evaluate(async () => {
    const scroller = document.querySelector('.table-container');
    const times = [];
    let last = performance.now();
    await new Promise((resolve) => {
      const step = () => {
        const now = performance.now();
        times.push(now - last);
        last = now;
        scroller.scrollTop += 600;
        scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: 600, bubbles: true }));
        if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) resolve();
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    return { times: times.slice(1), rows: document.querySelectorAll('tbody tr[data-position]').length };
  });
  console.log(`wheeling: ${frames.times.length} frames, p99 ${ms(pct(frames.times, 0.99))}, max ${ms(Math.max(...frames.times))}`);
  console.log(`DOM rows at the end of the grid: ${frames.rows} of ${ROWS}`);

  // Search, column filter and sort state set on the engine, to the redrawn body, laid out.
  const answers = await page.evaluate(() => {
    const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
    const time = (fn) => {
      const start = performance.now();
      fn();
      editor.updateTableBodyOnly();
      void editor.getTable().offsetHeight;
      return performance.now() - start;
    };
    // The first round meets row elements never drawn; the later ones show the steady cost.
    const rounds = [];
    for (let k = 0; k < 7; k += 1) rounds.push({
      search: time(() => editor.tableAdapter.setGlobalFilter('Property 20 99')),
      clearSearch: time(() => editor.tableAdapter.setGlobalFilter('')),
      searchAgain: time(() => editor.tableAdapter.setGlobalFilter('Property 41 12')),
      clearSearchAgain: time(() => editor.tableAdapter.setGlobalFilter('')),
      filter: time(() => editor.tableAdapter.setColumnFilterValue('Number', 'Number 12')),
      clearFilter: time(() => editor.tableAdapter.setColumnFilterValue('Number', undefined)),
      sort: time(() => editor.tableAdapter.setSorting([{ id: 'Property 10', desc: true }])),
      unsort: time(() => editor.tableAdapter.setSorting([])),
    });
    return rounds;
  });
  for (const name of Object.keys(answers[0])) {
    const later = answers.slice(1).map((round) => round[name]);
    console.log(`${name}: ${ms(answers[0][name])} to the redrawn body, later rounds median ${ms(pct(later, 0.5))} (target < 16 ms)`);
  }

  // The toolbar and the grid's gestures, each timed from the event to the redrawn body (the
  // handler's own work) and to the next frame (layout and paint included).
  const toFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const gestures = await page.evaluate(async (rows) => {
    const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const timed = async (fn) => {
      const start = performance.now();
      fn();
      const work = performance.now() - start;
      await nextFrame();
      return { work, frame: performance.now() - start };
    };
    document.querySelector('.table-container').scrollTop = 0;
    await nextFrame();
    const out = { keystrokes: [], ticks: [] };
    const search = document.querySelector('.property-search-input');
    search.focus();
    for (const ch of 'Number 12') {
      out.keystrokes.push(await timed(() => {
        search.value += ch;
        search.dispatchEvent(new Event('input', { bubbles: true }));
      }));
    }
    search.value = '';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await nextFrame();
    const button = document.querySelector('thead .column-filter-btn[data-column="Number"]');
    out.open = await timed(() => button.click());
    out.options = editor.toolbarManager.dropdowns.get('Number').values.length;
    out.drawnOptions = document.querySelectorAll('.column-filter-dropdown .filter-option').length;
    for (let i = 0; i < 5; i += 1) {
      const box = document.querySelectorAll('.column-filter-dropdown .filter-checkbox')[i * 3];
      out.ticks.push(await timed(() => box.click()));
    }
    document.querySelector('.column-filter-dropdown .filter-clear-btn').click();
    await nextFrame();
    const displayed = editor.tableAdapter.getDisplayedRows();
    const id = (row) => editor.tableAdapter.getInstance().options.getRowId(row);
    editor.rowManager.handleRowClickById(id(displayed[0]), {});
    out.shiftClick = await timed(() => editor.rowManager.handleRowClickById(id(displayed.at(-1)), { shiftKey: true }));
    out.selected = editor.rowManager.getSelectedRowIds().length;
    editor.rowManager.clearSelection();
    const columns = editor.shownColumns();
    const first = columns.indexOf('Property 10');
    editor.rowManager.navigateToCell(0, first);
    const block = Array.from({ length: 100 }, (_, r) => Array.from({ length: 10 }, (_, c) => `pasted ${r}.${c}`).join('\t')).join('\n');
    let cells = 0;
    out.paste = await timed(() => { cells = editor.pasteText(block); });
    out.pasted = cells;
    editor.dataManager.performUndo();
    await nextFrame();
    return out;
  }, ROWS);
  await page.evaluate(toFrame);
  const both = ({ work, frame }) => `${ms(work)} (${ms(frame)} to the next frame)`;
  const works = (list) => list.map((t) => t.work);
  const toFrames = (list) => list.map((t) => t.frame);
  console.log(`search keystroke: median ${ms(pct(works(gestures.keystrokes), 0.5))}, max ${ms(Math.max(...works(gestures.keystrokes)))} to the redrawn body; to the next frame median ${ms(pct(toFrames(gestures.keystrokes), 0.5))} (target < 16 ms)`);
  console.log(`value list of ${gestures.options} values opened (${gestures.drawnOptions} options drawn): ${both(gestures.open)} (target < 100 ms)`);
  console.log(`value-list tick: median ${ms(pct(works(gestures.ticks), 0.5))}, max ${ms(Math.max(...works(gestures.ticks)))} to the redrawn body; to the next frame median ${ms(pct(toFrames(gestures.ticks), 0.5))} (target < 16 ms)`);
  console.log(`Shift-click selecting all ${gestures.selected} rows: ${both(gestures.shiftClick)} (target < 100 ms)`);
  console.log(`paste of ${gestures.pasted} cells: ${both(gestures.paste)} (target < 100 ms)`);

  // The search and sort keep what they learnt of the rows: the edits are measured against this.
  const heapBeforeEdits = await heap();

  // 50 edits through the data model, as the editor commits them (status bar laid out), each in
  // a frame of its own; then the cache write they leave, timed slice by slice.
  const edits = await page.evaluate(async () => {
    const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
    const service = editor.cacheService;
    const slices = [];
    const idle = service.idle;
    service.idle = (run) => idle((budget) => {
      const start = performance.now();
      run(budget);
      slices.push(performance.now() - start);
    });
    const times = [];
    for (let i = 0; i < 50; i += 1) {
      await new Promise(requestAnimationFrame);
      const start = performance.now();
      editor.dataManager.updateCellValue(i * 97, 'Property 30', `edited ${i}`);
      void editor.container.querySelector('.property-editor-status-bar').offsetHeight;
      times.push(performance.now() - start);
    }
    const written = performance.now();
    await new Promise((resolve) => {
      const check = () => (service.hasPendingWrite ? setTimeout(check, 20) : resolve());
      check();
    });
    const wall = performance.now() - written;
    service.idle = idle;
    const stored = localStorage.getItem('harnu-assembly-cache');
    return { times, slices, wall, stored: stored === null ? 'refused (no entry left)' : `${stored.length} characters stored` };
  });
  const heapEdited = await heap();
  const editTimes = edits.times;
  console.log(`50 edits: median ${ms(pct(editTimes, 0.5))}, max ${ms(Math.max(...editTimes))} each`);
  const sliceTotal = edits.slices.reduce((a, b) => a + b, 0);
  console.log(`cache write after the edits: ${edits.slices.length} slices, longest ${ms(Math.max(0, ...edits.slices))}, ${ms(sliceTotal)} in all, done ${ms(edits.wall)} after the last edit; ${edits.stored}`);
  const mib = (v) => `${(v / 1048576).toFixed(1)} MiB`;
  console.log(`JS heap: ${mib(heapLoaded)} after the load, ${mib(heapBeforeEdits)} after wheeling, search and sort, `
    + `${mib(heapEdited)} after 50 edits (${(((heapEdited - heapBeforeEdits) / heapBeforeEdits) * 100).toFixed(2)}% for the edits)`);
  await page.close();
} finally {
  await browser.close();
  await server.close();
}
