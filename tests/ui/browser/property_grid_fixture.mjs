// What the property grid's chromium tests share: the tool server's table, a sample's rows, the
// opened editor with no saved preferences, fetches, and reading cells, lists and selections.
import { WAIT, openPropertyEditor } from './page_harness.mjs';

const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview'], tools_count: 1 },
  mcp_call_tool: () => window.__overview(),
  'plugin:fs|write_text_file': null,
}`;

// Row i (from 1): Number N-i, Quantity i % 3 (between Number and Cost), Cost i, Material B, A or
// empty by i % 3; `extra` replaces values by row: { 5: { FilePath: '/cad/MassBlock.SLDPRT' } }.
const sampleSource = `window.__sample = (n, extra = {}) => {
  const headers = ['FilePath', 'ParentAssemblyPath', 'PartName', 'Number', 'Quantity', 'Cost', 'Material', 'Document Type'];
  return { headers, rows: Array.from({ length: n }, (_, k) => {
    const i = k + 1;
    const row = { FilePath: '/cad/p' + i + '.SLDPRT', ParentAssemblyPath: '/cad/top.SLDASM', PartName: 'Part ' + i,
      Number: 'N-' + i, Quantity: i % 3, Cost: String(i), Material: ['B', 'A', ''][i % 3], 'Document Type': 'Part', ...(extra[i] ?? {}) };
    return headers.map((h) => row[h]);
  }) };
};`;

// The shared browser keeps one storage: no earlier test's saved search or filters.
export const openEditor = () => openPropertyEditor(TABLE, { width: 1400, height: 900,
  init: `${sampleSource}\nlocalStorage.removeItem('property-editor-prefs');` });

export const editor = (page, body) => page.evaluate(`(() => { const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor'); ${body} })()`);

export async function fetchRows(page, n, extra = {}) {
  await page.evaluate(([count, rows]) => { window.__overview = () => window.__sample(count, rows); }, [n, extra]);
  await page.click('.property-editor-fetch-btn');
  await page.waitForFunction((count) => document.querySelector('.property-editor-status-bar')?.textContent.endsWith(` ${count} items`)
    && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, n, WAIT);
}

export const cell = (page, position, column) => page.locator(`tbody tr[data-position="${position}"] .property-cell[data-column="${column}"]`);
export const numbers = (page) => page.locator('tbody tr[data-position] .row-number-cell').allTextContents();
export const status = (page) => page.locator('.property-editor-status-bar .status-left').textContent();
export const texts = (page, column) => page.locator(`tbody .property-cell[data-column="${column}"] .cell-content`).allTextContents();
export const dropdown = (page) => page.locator('.column-filter-dropdown');
export const options = (page) => page.locator('.column-filter-dropdown .filter-option').allTextContents();
export const ticks = (page) => page.locator('.column-filter-dropdown .filter-checkbox').evaluateAll((boxes) => boxes.map((b) => b.checked));
export const filterButton = (page, column) => page.locator(`thead .column-filter-btn[data-column="${column}"]`);
export const buttonColour = (page, column) => filterButton(page, column).evaluate((b) => getComputedStyle(b).color);
export const BLUE = 'rgb(59, 130, 246)';
export const classesOf = (page, position, column) => cell(page, position, column).evaluate((c) => [...c.classList].filter((n) => n !== 'property-cell').sort());
export const selectedRows = (page) => page.locator('tbody tr.selected .row-number-cell').allTextContents();
export const focusedAt = (page) => page.evaluate(() => {
  const c = document.querySelector('.property-cell.cell-focused');
  return c ? [Number(c.parentElement.dataset.position), c.dataset.column] : null;
});
export const undoCount = (page) => editor(page, 'return editor.dataManager.undoHistory.length;');
