// The property editor's hand-over to the tool server in the built page in headless chromium,
// with the shared fake bridge as the server: the export dialog, export runs and Cancel, the
// sending inline and by file, the tool views of every kind of tab, and "Select Properties".
//   node --test property_export.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, openPropertyEditor, shot, usePage } from './page_harness.mjs';

usePage();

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

const openEditor = () => openPropertyEditor(TABLE, { width: 1300, height: 850, init });

const editorJs = (page, body) => page.evaluate(`(() => { const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor'); ${body} })()`);
const calls = (page, name) => page.evaluate((n) => window.__fake.callsOf('mcp_call_tool').filter((c) => c.args.name === n).map((c) => c.args.arguments), name);

async function fetchRows(page) {
  await page.click('.property-editor-fetch-btn');
  await page.waitForFunction(() => document.querySelector('.property-editor-status-bar')?.textContent.includes('5 items')
    && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, null, WAIT);
}

// Rows selected as a user does: a click on the first row's number, Ctrl-clicks on the others'
// (a row by its id, the file path; the first displayed row with it).
async function selectRows(page, ids) {
  for (const [i, id] of ids.entries()) {
    const position = await editorJs(page, `const rows = editor.tableAdapter.getDisplayedRows();
      return rows.findIndex((row) => editor.tableAdapter.getInstance().options.getRowId(row) === ${JSON.stringify(id)});`);
    assert.ok(position >= 0, `a displayed row ${id}`);
    await page.click(`.property-table tbody tr[data-position="${position}"] .row-number-cell`, { modifiers: i ? ['Control'] : [], ...WAIT });
  }
  assert.deepEqual(new Set(await editorJs(page, 'return editor.rowManager.getSelectedRowIds();')), new Set(ids));
}

// The editor with the sample's rows and these rows selected.
async function editorWithSelection(ids) {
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
const startExport = (page) => startRun(page, '.property-editor-toolbar .export-step-btn');
const startSend = (page) => startRun(page, '.property-editor-toolbar .export-btn');
const finished = (page) => page.evaluate(() => window.__run);

async function chooseExport(page, { folder = 'D:\\out', step = true, pdf = false, suffix = '', ending = '' } = {}) {
  await page.locator('.export-dialog-overlay[data-modal-dialog]').waitFor(WAIT);
  await page.fill('.export-folder-input', folder);
  if (!step) await page.uncheck('.export-step-checkbox');
  if (pdf) await page.check('.export-pdf-checkbox');
  if (suffix) await page.selectOption('.export-suffix-select', suffix);
  if (ending) await page.fill('.export-ending-input', ending);
  await page.click('.export-confirm-btn');
}

describe('export', () => {
  it('the dialog: folder check, type check, Browse, Enter and Escape', async () => {
    const { page, alerts } = await openEditor();
    await fetchRows(page);
    await startExport(page);
    await finished(page);
    assert.deepEqual(alerts, ['Select at least one row to export to STEP']);

    await selectRows(page, ['C:\\cad\\rail.SLDPRT']);
    await startExport(page);
    const dialog = page.locator('.export-dialog-overlay');
    await dialog.waitFor(WAIT);
    await page.waitForFunction(() => document.activeElement?.classList.contains('export-folder-input'), null, WAIT);
    assert.equal(await dialog.evaluate((e) => getComputedStyle(e).zIndex), '10000');
    assert.equal(await page.locator('.export-dialog.modal-content').evaluate((e) => e.getBoundingClientRect().width), 600);
    assert.deepEqual(await page.locator('.export-suffix-select option').allTextContents(),
      ['None', 'PartName', 'Quantity', 'Document Type', 'Number', 'Revision'], 'shown columns only, hidden ones left out');
    assert.equal(await page.isChecked('.export-step-checkbox'), true);
    assert.equal(await page.isChecked('.export-pdf-checkbox'), false);
    await shot(page, 'property-export-dialog.png');

    // An empty folder: the input is marked and focused, the dialog stays.
    await page.click('.export-confirm-btn');
    assert.equal(await page.locator('.export-folder-input').evaluate((e) => e.style.borderColor), 'rgb(239, 68, 68)');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'export-folder-input');
    // Browse starts in the folder of the first selected path and fills the input.
    await page.click('.export-browse-btn');
    await page.waitForFunction(() => document.querySelector('.export-folder-input').value === '/exports/picked', null, WAIT);
    const picked = await page.evaluate(() => window.__fake.callsOf('plugin:dialog|open').at(-1).args);
    assert.deepEqual(picked, { multiple: false, directory: true, defaultPath: 'C:\\cad' });
    // No type ticked: an alert, the dialog stays.
    await page.uncheck('.export-step-checkbox');
    await page.keyboard.press('Enter');
    assert.equal(alerts.at(-1), 'Please select at least one export type (STEP or PDF Drawing).');
    assert.equal(await dialog.count(), 1);
    // Escape presses Cancel, and reaches no other listener.
    await page.evaluate(() => { window.__escapes = 0; document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes += 1; }); });
    await page.keyboard.press('Escape');
    await finished(page);
    assert.equal(await dialog.count(), 0);
    assert.equal(alerts.at(-1), 'Export cancelled');
    assert.equal(await page.evaluate(() => window.__escapes), 0);
    assert.equal((await calls(page, 'cad_ExportToFormat')).length, 0);

    // Enter presses Export.
    await startExport(page);
    await dialog.waitFor(WAIT);
    await page.fill('.export-folder-input', '  D:/out  ');
    await page.keyboard.press('Enter');
    await finished(page);
    assert.deepEqual(await calls(page, 'cad_ExportToFormat'), [{ filePath: 'C:\\cad\\rail.SLDPRT', outputPath: 'D:/out/Rail.stp', format: 'STP' }]);
    assert.equal(alerts.at(-1), 'Successfully exported 1 STEP file.');
    await page.close();
  });

  it('STEP only: a repeated path once, colliding names numbered, suffix and ending', async () => {
    const { page, alerts } = await editorWithSelection(['C:\\cad\\bolt.SLDPRT', 'C:\\cad\\rail.SLDPRT', 'C:\\cad\\other\\BOLT.SLDPRT', 'C:\\cad\\frame.SLDASM']);
    await startExport(page);
    await chooseExport(page, { folder: 'D:\\out\\', suffix: 'Revision', ending: 'final' });
    await finished(page);
    assert.deepEqual((await calls(page, 'cad_ExportToFormat')).map((a) => [a.filePath, a.outputPath, a.format]), [
      ['C:\\cad\\frame.SLDASM', 'D:\\out\\Frame_B_final.stp', 'STP'],
      ['C:\\cad\\rail.SLDPRT', 'D:\\out\\Rail_A_final.stp', 'STP'],
      ['C:\\cad\\bolt.SLDPRT', 'D:\\out\\bolt_final.stp', 'STP'],
      ['C:\\cad\\other\\BOLT.SLDPRT', 'D:\\out\\BOLT_final_2.stp', 'STP'],
    ], 'data order, each path once, names compared without case');
    assert.deepEqual(alerts, ['Successfully exported 4 STEP files.']);
    await page.close();
  });

  it('PDF only: drawing paths beside the models, no STEP call, a missing drawing reported short', async () => {
    const { page, alerts } = await editorWithSelection(['C:\\cad\\rail.SLDPRT', 'C:\\cad\\bolt.SLDPRT']);
    await page.evaluate(() => {
      window.__export = (args) => (args.filePath.includes('bolt') ? { success: false, message: `Drawing not found: ${args.filePath}` } : { success: true });
    });
    await startExport(page);
    await chooseExport(page, { step: false, pdf: true });
    await finished(page);
    assert.deepEqual((await calls(page, 'cad_ExportToFormat')).map((a) => [a.filePath, a.outputPath, a.format]), [
      ['C:\\cad\\rail.SLDDRW', 'D:\\out\\Rail.pdf', 'PDF'],
      ['C:\\cad\\bolt.SLDDRW', 'D:\\out\\bolt.pdf', 'PDF'],
    ]);
    assert.deepEqual(alerts, ['Successfully exported 1 drawing PDF. Failed to export 1 drawing PDF (bolt: drawing file missing).']);
    await page.close();
  });

  it('mixed results and the progress overlay: one warning lists successes and failures', async () => {
    const { page, alerts } = await editorWithSelection(['C:\\cad\\rail.SLDPRT', 'C:\\cad\\bolt.SLDPRT']);
    // The rail's STEP waits, so the overlay can be seen mid-run.
    await page.evaluate(() => {
      window.__export = (args) => {
        if (args.format === 'STP' && args.filePath.includes('rail')) return new Promise((resolve) => { window.__release = () => resolve(true); });
        if (args.format === 'STP') return { success: false, message: 'File not found in the open assembly' };
        if (args.filePath.includes('rail')) return Promise.reject('Not connected to MCP server');
        return { success: true };
      };
    });
    await startExport(page);
    await chooseExport(page, { pdf: true });
    const overlay = page.locator('.export-progress-overlay[data-modal-dialog]');
    await overlay.waitFor(WAIT);
    await page.waitForFunction(() => typeof window.__release === 'function', null, WAIT);
    assert.equal(await page.locator('.export-progress-message').textContent(), 'Exporting STEP: Rail.stp');
    assert.equal(await page.locator('.export-progress-title').textContent(), 'Exporting... 0%');
    assert.equal(await page.locator('.export-progress.modal-content').evaluate((e) => e.getBoundingClientRect().width), 520);
    await shot(page, 'property-export-progress.png');
    await page.evaluate(() => window.__release());
    await finished(page);
    assert.equal(await overlay.count(), 0);
    assert.deepEqual(alerts, ['Successfully exported 1 STEP file. Successfully exported 1 drawing PDF. '
      + 'Failed to export 1 STEP file (bolt: Export operation returned failure status). '
      + 'Failed to export 1 drawing PDF (Rail: Not connected to MCP server).']);
    await page.close();
  });

  it('Cancel stops before the next file; the call in progress runs to its end', async () => {
    const { page, alerts } = await editorWithSelection(['C:\\cad\\frame.SLDASM', 'C:\\cad\\rail.SLDPRT', 'C:\\cad\\bolt.SLDPRT']);
    await page.evaluate(() => {
      window.__export = () => new Promise((resolve) => { window.__release = () => resolve({ success: true }); });
    });
    await startExport(page);
    await chooseExport(page);
    await page.waitForFunction(() => typeof window.__release === 'function', null, WAIT);
    await page.click('.export-progress-cancel');
    const frozen = await page.locator('.export-progress-title').textContent();
    await page.evaluate(() => window.__release());
    await finished(page);
    assert.equal(frozen, 'Exporting... 0%');
    assert.equal((await calls(page, 'cad_ExportToFormat')).length, 1, 'no call after Cancel');
    assert.deepEqual(alerts, ['Export cancelled. Some files may not have been processed.', 'Successfully exported 1 STEP file.']);
    assert.equal(await page.locator('.export-progress-overlay').count(), 0);
    await page.close();
  });
});

describe('sending', () => {
  it('inline when the tool is listed, by file when not, and a {success:false} answer is a failure', async () => {
    const { page, alerts } = await openEditor();
    await fetchRows(page);
    // An edit and a search: the whole table is sent, edited.
    await editorJs(page, `editor.dataManager.updateCellValue(1, 'Number', 'N-2b'); editor.tableAdapter.setGlobalFilter('bolt'); editor.updateTableBodyOnly();`);
    await startSend(page);
    await page.locator('.export-progress-overlay[data-modal-dialog]').waitFor(WAIT);
    assert.equal(await finished(page), true);
    assert.deepEqual(alerts, ['Successfully sent 5 properties to SolidWorks!']);
    const [inline] = await calls(page, 'UIOnly_ImportFromJson');
    assert.deepEqual(Object.keys(inline), ['json', 'columns', 'rows', 'source', 'templateType']);
    assert.equal(inline.source, 'property-editor-ref');
    assert.equal(inline.templateType, 'Constructor');
    assert.equal(inline.rows.length, 5);
    assert.equal(inline.rows[1].Number, 'N-2b');
    assert.deepEqual(JSON.parse(inline.json), { columns: inline.columns, data: inline.rows });
    assert.equal(await page.locator('.export-progress-overlay').count(), 0);

    // The tool not listed: the payload goes through a temporary file.
    await page.evaluate(async () => {
      window.__status = { ...window.__status, available_tools: ['cad_PropertyOverview'] };
      await window.app.mcpManager.checkStatus();
    });
    await startSend(page);
    assert.equal(await finished(page), true);
    assert.equal(alerts.at(-1), 'Successfully sent 5 properties to SolidWorks via temp file!');
    const temp = await page.evaluate(() => window.__fake.callsOf('write_temp_file').at(-1).args);
    assert.equal(temp.extension, 'json');
    assert.equal(temp.prefix, 'properties');
    assert.equal(JSON.parse(temp.content).data.length, 5);
    assert.deepEqual((await calls(page, 'UIOnly_ImportFromJson')).at(-1),
      { file_path: '/tmp/velto/properties_1700000000000.json', templateType: 'Constructor' });

    // The tool answers that it failed.
    await page.evaluate(() => { window.__import = () => ({ success: false, message: 'No assembly open' }); });
    await startSend(page);
    assert.equal(await finished(page), false);
    assert.equal(alerts.at(-1), 'Failed to send properties to SolidWorks: No assembly open');
    assert.equal(await page.locator('.export-progress-overlay').count(), 0);
    await page.close();
  });

  it('a press on Send while a cell is being edited commits the typed text first and sends it', async () => {
    const { page, alerts } = await openEditor();
    await fetchRows(page);
    await page.dblclick('.property-table tbody tr[data-position="1"] .property-cell[data-column="Number"]');
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('N-2 typed');
    await startSend(page);
    assert.equal(await finished(page), true);
    assert.deepEqual(alerts, ['Successfully sent 5 properties to SolidWorks!']);
    const [inline] = await calls(page, 'UIOnly_ImportFromJson');
    assert.equal(inline.rows[1].Number, 'N-2 typed');
    assert.equal(await page.locator('.cell-input').count(), 0);
    assert.equal(await page.locator('.property-table tbody tr[data-position="1"] .property-cell[data-column="Number"] .cell-content')
      .textContent(), 'N-2 typed');
    await page.close();
  });
});

const openTab = (page, tab) => page.evaluate((t) => window.app.stateManager.addTab({ type: 'tool', ...t }), tab);
const viewText = (page, id) => page.locator(`#tool-view-${id}`).evaluate((e) => [...e.querySelectorAll('.tool-title, .tool-info-tooltip, .tool-placeholder h3, .tool-placeholder p, .tool-placeholder button')]
  .map((n) => n.textContent));

describe('tool views', () => {
  it('each kind of tab gets its view; a reopened tab shows the same view and grid', async () => {
    const { page, logs } = await openEditor();
    const cases = [
      [{ id: 'tool-changelog', title: 'Changelog', toolId: 'changelog' }, ['Changelog', 'This is the Changelog interface. Tool functionality will be implemented here.',
        'Tool Interface', 'This tool interface is ready for implementation.', 'Tool ID: changelog']],
      [{ id: 'tool-changelog-parts', title: 'Changelog', toolId: 'changelog-parts' }, ['Change Logg', 'View and manage part change history and engineering change notices.']],
      [{ id: 'tool-export-stl', title: 'Export', toolId: 'export-stl' }, ['Export Tool', 'Export your CAD models to various file formats.',
        'STL Export', 'Export functionality for STL format will be implemented here.', 'Export as STL']],
      [{ id: 'tool-export-any', title: 'Export', toolId: 'export-any' }, ['Export Tool', 'Export your CAD models to various file formats.',
        'STEP Export', 'Export functionality for STEP format will be implemented here.', 'Export as STEP']],
      [{ id: 'tool-harnu-assistant-analyze', title: 'Chat', toolId: 'harnu-assistant-analyze' }, ['Harnu Assistant',
        'AI-powered CAD assistant for intelligent automation and analysis.', 'Analyze Mode', 'AI analysis of your current model and design.', 'Analyze Model']],
      [{ id: 'tool-harnu-assistant-chat', title: 'Chat', toolId: 'harnu-assistant-chat' }, ['Harnu Assistant',
        'AI-powered CAD assistant for intelligent automation and analysis.', 'Chat Mode', 'Chat with the AI assistant about your CAD projects.', 'Start Chat']],
      [{ id: 'tool-odd', title: '<b>Odd</b>', toolId: 'odd' }, ['<b>Odd</b>', 'This is the <b>Odd</b> interface. Tool functionality will be implemented here.',
        'Tool Interface', 'This tool interface is ready for implementation.', 'Tool ID: odd']],
    ];
    for (const [tab, texts] of cases) {
      await openTab(page, tab);
      await page.locator(`#tool-view-${tab.id}`).waitFor(WAIT);
      assert.deepEqual(await viewText(page, tab.id), texts, tab.toolId);
      if (tab.toolId === 'export-stl') await shot(page, 'tool-view-export.png');
      if (tab.toolId === 'changelog-parts') {
        // The change log tab opens its overlay, a dialog: the editor's shortcuts wait while it is open.
        await page.locator('.changelog-overlay[data-modal-dialog]').waitFor(WAIT);
        await page.keyboard.press('Escape');
        await page.locator('.changelog-overlay').waitFor({ state: 'detached', ...WAIT });
      }
    }
    assert.ok(logs.some((l) => l.includes('Changelog component shown successfully for changelog-parts')));
    assert.equal(await page.locator('#tool-view-tool-odd b').count(), 0, 'titles are text');

    // The property editor: closed and opened again, the same view, editor and rows.
    await page.evaluate(() => window.app.stateManager.setActiveTab('tool-property-editor'));
    await fetchRows(page);
    const marked = await page.evaluate(() => {
      window.__editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      document.getElementById('tool-view-tool-property-editor').dataset.mark = 'first';
      document.querySelector('#tool-view-tool-property-editor .property-editor-wrapper').dataset.mark = 'drawn before';
      window.app.stateManager.removeTab('tool-property-editor');
      return document.getElementById('tool-view-tool-property-editor').dataset.mark;
    });
    assert.equal(marked, 'first');
    await page.click('.tool-btn[data-tool-id="property-editor"]');
    await page.waitForFunction(() => document.getElementById('tool-view-tool-property-editor').style.display === 'flex', null, WAIT);
    assert.equal(await page.locator('.tool-view#tool-view-tool-property-editor').count(), 1);
    assert.equal(await page.evaluate(() => document.getElementById('tool-view-tool-property-editor').dataset.mark), 'first');
    assert.equal(await page.evaluate(() => window.__editor === window.app.toolManager.propertyEditorInstances.get('tool-property-editor')), true);
    assert.equal(await page.locator('#tool-view-tool-property-editor tbody tr[data-position]').count(), 5);
    assert.equal(await page.locator('#tool-view-tool-property-editor .property-editor-wrapper').getAttribute('data-mark'), null,
      'the editor was drawn again');
    await page.close();
  });
});

describe('Select Properties', () => {
  const modal = '.property-selection-modal';
  const ticked = (page) => page.locator(`${modal} .property-selection-modal-list input:checked`).evaluateAll((boxes) => boxes.map((b) => b.value));
  const headers = (page) => page.locator('thead tr.header-row th').allTextContents();
  const lastFetch = async (page) => (await calls(page, 'cad_PropertyOverview')).at(-1);

  it('ticks preview columns, Apply picks what the fetch asks for, Cancel keeps the scope', async () => {
    const { page } = await openEditor();
    await page.click('.property-editor-select-columns-btn');
    await page.locator(`${modal}[data-modal-dialog]`).waitFor(WAIT);
    const names = await page.locator(`${modal} .property-selection-modal-checkbox-label`).allTextContents();
    assert.equal(names.length, 14);
    assert.deepEqual(names.slice(4, 8), ['Cost', 'Material', 'Supressed', 'Drawing']);
    assert.deepEqual(await ticked(page), []);
    const box = await page.locator(modal).boundingBox();
    assert.deepEqual([box.x, box.y, box.width], [(1300 - 460) / 2, 850 * 0.2, 460]);
    // A tick previews the columns in the empty editor.
    await page.check(`${modal} input[value="Material"]`);
    await page.check(`${modal} input[value="Cost"]`);
    assert.deepEqual(await headers(page), ['#', 'Number', 'PartName', 'Quantity', 'Document Type', 'Cost', 'Material']);
    await shot(page, 'property-selection-modal.png');
    await page.click(`${modal} button[title="Apply selection"]`);
    assert.equal(await page.locator(modal).count(), 0);
    assert.deepEqual(await page.locator('.property-editor-custom-columns-select').evaluate((s) => [...s.selectedOptions].map((o) => o.value)), ['Cost', 'Material']);
    await fetchRows(page);
    let args = await lastFetch(page);
    assert.deepEqual(args.customColumns, ['Cost', 'Material']);
    assert.equal(args.topLevelOnly, true);

    // With rows loaded, a tick leaves the table and its edits alone.
    await editorJs(page, `editor.dataManager.updateCellValue(0, 'Number', 'edited'); editor.updateTableBodyOnly();`);
    await page.click('.property-editor-select-columns-btn');
    await page.locator(modal).waitFor(WAIT);
    assert.deepEqual(await ticked(page), ['Cost', 'Material']);
    await page.check(`${modal} input[value="Supplier"]`);
    assert.equal(await page.locator('tbody tr[data-position]').count(), 5);
    assert.equal(await page.locator('tbody tr[data-position="0"] .property-cell[data-column="Number"]').textContent(), 'edited');
    // The scope changes at once, even when the modal is left with Cancel.
    await page.uncheck(`${modal} .property-editor-scope-checkbox`);
    await page.click(`${modal} button[title="Cancel"]`);
    await fetchRows(page);
    args = await lastFetch(page);
    assert.equal(args.topLevelOnly, false);
    assert.deepEqual(args.customColumns, ['Cost', 'Material'], 'Cancel applies no ticks');
    await page.close();
  });

  it('Select All, Clear, custom names added, refused and removed, Escape and outside presses', async () => {
    const { page } = await openEditor();
    await page.click('.property-editor-select-columns-btn');
    await page.locator(modal).waitFor(WAIT);
    await page.click(`${modal} button[title="Select all"]`);
    assert.equal((await ticked(page)).length, 14);
    await page.click(`${modal} button[title="Clear selection"]`);
    assert.deepEqual(await ticked(page), []);
    const hint = page.locator(`${modal} .property-selection-hint`);
    const add = async (text, how = 'button') => {
      await page.fill(`${modal} input[placeholder="Property name"]`, text);
      if (how === 'enter') await page.press(`${modal} input[placeholder="Property name"]`, 'Enter');
      else await page.click(`${modal} button[title="Add custom property"]`);
    };
    await add('quantity');
    assert.equal(await hint.textContent(), 'This property is already included by default.');
    await page.type(`${modal} input[placeholder="Property name"]`, 'x');
    assert.equal(await hint.textContent(), '', 'typing clears the hint');
    await add('drawing');
    assert.equal(await hint.textContent(), 'This column already exists.');
    await add('  Coating  ', 'enter');
    assert.equal(await hint.textContent(), '');
    assert.equal(await page.inputValue(`${modal} input[placeholder="Property name"]`), '');
    await add('<img src=x onerror=alert(1)>');
    assert.deepEqual(await ticked(page), ['Coating', '<img src=x onerror=alert(1)>']);
    assert.equal(await page.locator(`${modal} img`).count(), 0, 'a name is text');
    assert.deepEqual((await headers(page)).slice(-2), ['Coating', '<img src=x onerror=alert(1)>']);
    await page.click(`${modal} label[data-property="<img src=x onerror=alert(1)>"] button[title="Remove custom property"]`);
    assert.deepEqual(await ticked(page), ['Coating']);
    assert.equal((await headers(page)).at(-1), 'Coating');
    await shot(page, 'property-selection-custom.png');

    // Escape closes it before any other listener hears it.
    await page.evaluate(() => { window.__escapes = 0; document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes += 1; }, true); });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator(modal).count(), 0);
    assert.equal(await page.evaluate(() => window.__escapes), 0);
    // Opened again: the custom name is still listed, unticked (nothing was applied).
    await page.click('.property-editor-select-columns-btn');
    await page.locator(modal).waitFor(WAIT);
    assert.equal(await page.locator(`${modal} label[data-property="Coating"] button[title="Remove custom property"]`).count(), 1);
    assert.deepEqual(await ticked(page), []);
    // Its own button closes it; a press inside keeps it; a press outside closes it.
    await page.click('.property-editor-select-columns-btn');
    assert.equal(await page.locator(modal).count(), 0);
    await page.click('.property-editor-select-columns-btn');
    await page.click(`${modal} .property-selection-modal-body`, { position: { x: 5, y: 5 } });
    assert.equal(await page.locator(modal).count(), 1);
    await page.click('.property-editor-status-bar');
    assert.equal(await page.locator(modal).count(), 0);
    await page.click('.property-editor-select-columns-btn');
    await page.click(`${modal} .property-selection-modal-close`);
    assert.equal(await page.locator(modal).count(), 0);
    await page.close();
  });

  it('dragged by its header, it stays 8 px inside the window', async () => {
    const { page } = await openEditor();
    await page.click('.property-editor-select-columns-btn');
    const header = page.locator(`${modal} .property-selection-modal-header`);
    await header.waitFor(WAIT);
    const start = await page.locator(modal).boundingBox();
    // Low in the header: dragged to the top, its upper part lies under the title bar.
    const low = (await header.boundingBox()).height - 5;
    const grab = { x: start.x + 100, y: start.y + low };
    const drag = async (x, y) => {
      await page.mouse.move(grab.x, grab.y);
      await page.mouse.down();
      await page.mouse.move(x, y, { steps: 4 });
      await page.mouse.up();
      const box = await page.locator(modal).boundingBox();
      grab.x = box.x + 100;
      grab.y = box.y + low;
      return box;
    };
    let box = await drag(grab.x - 50, grab.y + 40);
    assert.deepEqual([box.x, box.y], [start.x - 50, start.y + 40]);
    box = await drag(-400, -300);
    assert.deepEqual([box.x, box.y], [8, 8]);
    box = await drag(5000, 5000);
    assert.equal(box.x, 1300 - 8 - box.width);
    assert.equal(Math.round(box.y), Math.round(850 - 8 - box.height));
    assert.equal(await page.locator(modal).count(), 1, 'a drag is no outside press');
    await shot(page, 'property-selection-dragged.png');
    await page.close();
  });
});
