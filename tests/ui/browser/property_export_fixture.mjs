// What the property editor's hand-over tests share: the tool server's table and rows, the opened
// editor, selections, runs started from the toolbar, and the export dialog.
import assert from 'node:assert/strict';
import { WAIT, openPropertyEditor } from './page_harness.mjs';

// Every tool call goes to window.__tool (name, args), which tests replace piece by piece.
const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: () => window.__status,
  mcp_call_tool: (args) => window.__tool(args.name, args.arguments),
  write_temp_file: (args) => '/tmp/velto/' + args.prefix + '_1700000000000.' + args.extension,
  'plugin:dialog|open': (args) => window.__pickFolder(args),
  'plugin:fs|write_text_file': null,
}`;

const init = `
window.__status = { connected: true, ready: true, tools_count: 3,
  available_tools: ['cad_PropertyOverview', 'cad_ExportToFormat', 'UIOnly_ImportFromJson'] };
window.__pickFolder = () => '/exports/picked';
window.__rows = [
  ['C:\\\\cad\\\\frame.SLDASM', 'C:\\\\cad\\\\top.SLDASM', 'Frame', 1, 'Assembly', 'N-1', 'B'],
  ['C:\\\\cad\\\\rail.SLDPRT', 'C:\\\\cad\\\\frame.SLDASM', 'Rail', 2, 'Part', 'N-2', 'A'],
  ['C:\\\\cad\\\\rail.SLDPRT', 'C:\\\\cad\\\\frame.SLDASM', 'Rail', 2, 'Part', 'N-2', 'A'],
  ['C:\\\\cad\\\\bolt.SLDPRT', 'C:\\\\cad\\\\top.SLDASM', 'bolt', 8, 'Part', 'N-3', ''],
  ['C:\\\\cad\\\\other\\\\BOLT.SLDPRT', 'C:\\\\cad\\\\top.SLDASM', 'BOLT', 4, 'Part', 'N-4', ''],
];
window.__export = () => ({ success: true, message: 'ok' });
window.__tool = (name, args) => {
  if (name === 'cad_PropertyOverview') {
    return { headers: ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Document Type', 'Number', 'Revision'], rows: window.__rows };
  }
  if (name === 'cad_ExportToFormat') return window.__export(args);
  if (name === 'UIOnly_ImportFromJson') return window.__import ? window.__import(args) : { success: true, message: 'Imported' };
  throw new Error('Unknown tool: ' + name);
};`;

export const openEditor = () => openPropertyEditor(TABLE, { width: 1300, height: 850, init });

export const editorJs = (page, body) => page.evaluate(`(() => { const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor'); ${body} })()`);
export const calls = (page, name) => page.evaluate((n) => window.__fake.callsOf('mcp_call_tool').filter((c) => c.args.name === n).map((c) => c.args.arguments), name);

export async function fetchRows(page) {
  await page.click('.property-editor-fetch-btn');
  await page.waitForFunction(() => document.querySelector('.property-editor-status-bar')?.textContent.includes('5 items')
    && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, null, WAIT);
}

// Rows selected as a user does: a click on the first row's number, Ctrl-clicks on the others'
// (a row by its id, the file path; the first displayed row with it).
export async function selectRows(page, ids) {
  for (const [i, id] of ids.entries()) {
    const position = await editorJs(page, `const rows = editor.tableAdapter.getDisplayedRows();
      return rows.findIndex((row) => editor.tableAdapter.getInstance().options.getRowId(row) === ${JSON.stringify(id)});`);
    assert.ok(position >= 0, `a displayed row ${id}`);
    await page.click(`.property-table tbody tr[data-position="${position}"] .row-number-cell`, { modifiers: i ? ['Control'] : [], ...WAIT });
  }
  assert.deepEqual(new Set(await editorJs(page, 'return editor.rowManager.getSelectedRowIds();')), new Set(ids));
}

// The editor with the sample's rows and these rows selected.
export async function editorWithSelection(ids) {
  const opened = await openEditor();
  await fetchRows(opened.page);
  await selectRows(opened.page, ids);
  return opened;
}

// Started by the toolbar's buttons, without waiting, since the dialog waits for us; the run's
// promise is kept for `finished`.
async function startRun(page, button) {
  await editorJs(page, `if (!editor.__runs) {
      editor.__runs = true;
      for (const name of ['handleExportSTEP', 'exportJsonToMcp']) {
        const run = editor[name].bind(editor);
        editor[name] = () => (window.__run = run());
      }
    }
    window.__run = undefined;
    return null;`);
  await page.click(button, WAIT);
  await page.waitForFunction(() => window.__run !== undefined, null, WAIT);
}
export const startExport = (page) => startRun(page, '.property-editor-toolbar .export-step-btn');
export const startSend = (page) => startRun(page, '.property-editor-toolbar .export-btn');
export const finished = (page) => page.evaluate(() => window.__run);

export async function chooseExport(page, { folder = 'D:\\out', step = true, pdf = false, suffix = '', ending = '' } = {}) {
  await page.locator('.export-dialog-overlay[data-modal-dialog]').waitFor(WAIT);
  await page.fill('.export-folder-input', folder);
  if (!step) await page.uncheck('.export-step-checkbox');
  if (pdf) await page.check('.export-pdf-checkbox');
  if (suffix) await page.selectOption('.export-suffix-select', suffix);
  if (ending) await page.fill('.export-ending-input', ending);
  await page.click('.export-confirm-btn');
}
