// The property editor in the built page in headless chromium, with the shared fake bridge as
// the tool server: progressive load, status bar, search and filters, widths, failed fetches.
//   node --test property_editor.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cachedTable, cell, editor, fetchRows, openEditor, statusText } from './property_editor_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('property editor', () => {
  it('opens with the preview columns, loads 120 rows in 12 appended chunks and words the status bar', async () => {
    const { page } = await openEditor();
    const headers = await page.locator('thead tr.header-row th').allTextContents();
    assert.deepEqual(headers, ['#', 'Number', 'PartName', 'Quantity', 'Document Type']);
    assert.equal(await page.evaluate(() => localStorage.getItem('harnu-assembly-cache')), null, 'the preview leaves the cache alone');
    assert.equal(await editor(page, 'return editor.cacheService.hasPendingWrite;'), false, 'nor does it plan a write');
    await shot(page, 'property-editor-start.png');
    // Every status text the bar shows while the rows arrive.
    await page.evaluate(() => {
      window.__texts = [];
      new MutationObserver(() => {
        const text = document.querySelector('.property-editor-status-bar')?.textContent;
        if (text && window.__texts.at(-1) !== text) window.__texts.push(text);
      }).observe(document.querySelector('.property-editor-container'), { childList: true, subtree: true, characterData: true });
    });
    await fetchRows(page, 120);
    const texts = await page.evaluate(() => window.__texts.filter((t) => !t.startsWith('Property Editor • 0 items')));
    assert.equal(texts.length, 12, texts.join('\n'));
    assert.equal(texts[0], 'Property Editor • 1 assembly and 9 parts • 10 items');
    assert.equal(texts.at(-1), 'Property Editor • 12 assemblies and 108 parts • 120 items');
    const args = await page.evaluate(() => window.__fake.callsOf('mcp_call_tool')[0].args);
    assert.equal(args.name, 'cad_PropertyOverview');
    assert.deepEqual(Object.keys(args.arguments), ['templateType', 'requestId', 'topLevelOnly']);
    assert.equal(args.arguments.topLevelOnly, true);
    assert.equal(await page.locator('tbody tr[data-position]').count(), 120, 'at most 200 rows: all in the document');
    assert.equal(await cell(page, 0, 'Mass (kg)').textContent(), '1.0');
    const cached = await cachedTable(page);
    assert.deepEqual(cached.headers.slice(-1), ['Mass']);
    assert.equal(cached.rows[0][8], 1000);
    await shot(page, 'property-editor-loaded.png');
    await page.close();
  });

  it('search, filters, hidden columns and widths', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 250, { 180: 'Needle bracket' });
    assert.ok(await page.locator('tbody tr[data-position]').count() < 250, 'over 200 rows the body is a window');
    await editor(page, `editor.tableAdapter.setGlobalFilter('needle'); editor.updateTableBodyOnly(); editor.updateStatusBarOnly();`);
    assert.deepEqual(await page.locator('tbody tr[data-position] .row-number-cell').allTextContents(), ['180']);
    assert.equal(await statusText(page), 'Property Editor • 1 assembly of 25 assemblies and 225 parts • 1/250 items');
    // Hidden columns are not drawn but are searched.
    assert.equal(await page.locator('thead th[data-column="FilePath"]').count(), 0);
    await editor(page, `editor.tableAdapter.setGlobalFilter('/cad/p77.'); editor.updateTableBodyOnly();`);
    assert.deepEqual(await page.locator('tbody tr[data-position] .row-number-cell').allTextContents(), ['77']);
    await editor(page, `editor.tableAdapter.setGlobalFilter(''); editor.updateTableBodyOnly();`);
    // Typing into a column filter keeps the input focused while the body changes.
    const filter = page.locator('.column-filter-input[data-column="Number"]');
    await filter.click();
    await page.keyboard.type('N-24');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.column), 'Number');
    assert.deepEqual(await page.locator('tbody tr[data-position] .row-number-cell').allTextContents(), ['24', '240', '241', '242', '243', '244', '245', '246', '247', '248', '249']);
    assert.equal(await statusText(page), 'Property Editor • 1 assembly and 10 parts of 25 assemblies and 225 parts • 11/250 items');
    await shot(page, 'property-editor-filtered.png');
    // Narrower than its columns, the table draws each at its own width (wider, it stretches them).
    await page.setViewportSize({ width: 1000, height: 900 });
    await editor(page, `editor.tableAdapter.setColumnSizing({ Cost: 90, Material: 300 }); editor.render();`);
    await page.locator('thead th[data-column="Cost"]').waitFor(WAIT);
    const width = (name) => page.locator(`thead th[data-column="${name}"]`).evaluate((e) => Math.round(e.getBoundingClientRect().width));
    assert.equal(await width('Cost'), 140);
    assert.equal(await width('Material'), 300);
    await page.close();
  });

  it('a failed fetch keeps loaded rows and shows the error; without rows it shows the failure state', async () => {
    const { page, alerts } = await openEditor();
    await fetchRows(page, 3);
    await page.evaluate(() => { window.__overview = () => Promise.reject('Tool call failed: no assembly open'); });
    await page.click('.property-editor-fetch-btn');
    await page.waitForFunction(() => true);
    await page.waitForFunction(() => !document.querySelector('.banter-loader-overlay'), null, WAIT);
    await page.waitForTimeout(0);
    assert.equal(await page.locator('tbody tr[data-position]').count(), 3);
    await page.waitForFunction(() => localStorage.getItem('harnu-assembly-cache') !== null, null, WAIT);
    assert.equal(alerts.length, 1);
    assert.match(alerts[0], /^Fetch properties requires an active SolidWorks assembly or component: .*no assembly open/);

    await editor(page, 'editor.dataManager.clearData();');
    await page.click('.property-editor-fetch-btn');
    await page.locator('.property-editor-failure').waitFor(WAIT);
    assert.equal(await page.locator('.property-editor-failure .failure-message').textContent(),
      'Fetch properties requires an active SolidWorks assembly or component');
    assert.equal(await page.locator('.property-editor-failure .failure-hint').textContent(), 'Click "Fetch Properties" to try again');
    assert.equal(await page.locator('.property-editor-status-bar').count(), 0);
    await shot(page, 'property-editor-failed.png');

    await editor(page, `editor.dataManager.loadData({ columns: ['A'], data: [{ A: 1 }] }); editor.shownColumns = () => { throw new Error('broken engine'); }; editor.render();`);
    await page.locator('.property-editor-error').waitFor(WAIT);
    assert.match(await page.locator('.property-editor-error').textContent(), /ErrorFailed to render table: broken engineCheck console for details/);
    await page.close();
  });
});
