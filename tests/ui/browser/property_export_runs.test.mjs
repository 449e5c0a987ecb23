// Export runs of the property editor in headless chromium: mixed results with the progress
// overlay, and Cancel.
//   node --test property_export_runs.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { calls, chooseExport, editorWithSelection, finished, startExport } from './property_export_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('export', () => {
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
