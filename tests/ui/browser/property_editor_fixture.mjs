// What the property editor's chromium tests share: the tool server's table, a sample assembly's
// rows, the opened editor, fetches, the cache, cells, the fill handle and scrolling.
import { WAIT, openPropertyEditor } from './page_harness.mjs';

// The tool server's answer is made in the page by window.__overview (args) -> value or promise.
const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview'], tools_count: 1 },
  mcp_call_tool: (args) => window.__overview(args),
  'plugin:fs|write_text_file': null,
}`;

// Rows of a sample assembly: row i (from 1) has Number N-i, Cost i, a path and a parent.
const sampleSource = `window.__sample = (n, extra = {}) => ({
  headers: ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Document Type', 'Number', 'Cost', 'Material', 'Mass'],
  rows: Array.from({ length: n }, (_, k) => {
    const i = k + 1;
    return ['/cad/p' + i + (i % 10 === 0 ? '.SLDASM' : '.SLDPRT'), '/cad/top.SLDASM', (extra[i] ?? 'Part ' + i), i % 3, 'Part', 'N-' + i, String(i), 'S235', 1000 * i];
  }),
});`;

export const openEditor = () => openPropertyEditor(TABLE, { width: 1400, height: 900, init: sampleSource });

export const editor = (page, body) => page.evaluate(`(() => { const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor'); ${body} })()`);
export const statusText = (page) => page.locator('.property-editor-status-bar .status-left').textContent();

export async function fetchRows(page, n, extra = {}) {
  await page.evaluate(([count, names]) => { window.__overview = () => window.__sample(count, names); }, [n, extra]);
  await page.click('.property-editor-fetch-btn');
  await page.waitForFunction((count) => document.querySelector('.property-editor-status-bar')?.textContent.includes(`${count} items`)
    && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, n, WAIT);
}

// The editor writes the cache in idle time: this waits for that write, then reads the cache.
export async function cachedTable(page) {
  await page.waitForFunction(() => !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').cacheService.hasPendingWrite,
    null, WAIT);
  return page.evaluate(() => JSON.parse(localStorage.getItem('harnu-assembly-cache')).data);
}

export const cell = (page, position, column) => page.locator(`tbody tr[data-position="${position}"] .property-cell[data-column="${column}"]`);

// Drags the fill handle of a cell in `column` from row `from` down or up to row `to`.
export async function dragFill(page, column, from, to) {
  const handle = await cell(page, from, column).locator('.cell-drag-handle').boundingBox();
  const target = await cell(page, to, column).boundingBox();
  await page.mouse.move(handle.x + 5, handle.y + 5);
  await page.mouse.down();
  await page.mouse.move(target.x + 20, target.y + 10, { steps: 5 });
  await page.waitForTimeout(20);
  await page.mouse.move(target.x + 21, target.y + 11);
  await page.mouse.up();
}

// Scrolls the grid; the virtual window follows: the first drawn row is within the overscan above it.
// Waits for the scroll event and the frames after it: the window the grid draws for this place,
// not one left from the place before, which may already hold the row at the top.
export async function scrollTo(page, top) {
  await page.evaluate((t) => new Promise((resolve) => {
    const scroller = document.querySelector('.table-container');
    if (scroller.scrollTop === t) return resolve();
    scroller.addEventListener('scroll', () => requestAnimationFrame(() => requestAnimationFrame(resolve)), { once: true });
    scroller.scrollTop = t;
  }), top);
  await page.waitForFunction((t) => {
    const height = window.app.toolManager.propertyEditorInstances.get('tool-property-editor').virtualizer.rowHeight;
    return !!document.querySelector(`tbody tr[data-position="${Math.floor(t / height)}"]`);
  }, top, WAIT);
}
