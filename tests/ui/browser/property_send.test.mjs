// The property editor's sending to the tool server in headless chromium, inline and by file,
// and the tool views of every kind of tab.
//   node --test property_send.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { calls, editorJs, fetchRows, finished, openEditor, startSend } from './property_export_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('sending', () => {
  it('inline when the tool is listed, by file when not, and a {success:false} answer is a failure', async () => {
    const { page, alerts } = await openEditor();
    await fetchRows(page);
    // An edit and a search: the whole table is sent, edited.
    await editorJs(page, `editor.dataManager.updateCellValue(1, 'Number', 'N-2b'); editor.tableAdapter.setGlobalFilter('bolt'); editor.updateTableBodyOnly();`);
    // The tool's answer waits until the overlay has been seen: a prompt answer closes it at once.
    await page.evaluate(() => {
      window.__import = () => new Promise((resolve) => {
        window.__release = () => { window.__import = null; resolve({ success: true, message: 'Imported' }); };
      });
    });
    await startSend(page);
    await page.locator('.export-progress-overlay[data-modal-dialog]').waitFor(WAIT);
    await page.waitForFunction(() => typeof window.__release === 'function', null, WAIT);
    await page.evaluate(() => window.__release());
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
