// The property editor's export dialog in the built page in headless chromium, with the shared
// fake bridge as the tool server: its checks, STEP only and PDF only runs.
//   node --test property_export.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { calls, chooseExport, editorWithSelection, fetchRows, finished, openEditor, selectRows, startExport } from './property_export_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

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
});
