// The property editor while rows arrive, in headless chromium: edits and editors during a load,
// Cancel while waiting.
//   node --test property_editor_load.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cachedTable, cell, editor, fetchRows, openEditor, statusText } from './property_editor_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('property editor', () => {
  it('an edit made during a 5,000-row load keeps its value and its undo step', async () => {
    const { page } = await openEditor();
    await page.evaluate(() => { window.__overview = () => window.__sample(5000); });
    await page.click('.property-editor-fetch-btn');
    await page.waitForFunction(() => document.querySelectorAll('tbody tr[data-position]').length >= 5, null, WAIT);
    await cell(page, 1, 'Material').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Edited while loading');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.property-editor-status-bar')?.textContent.includes('5000 items')
      && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, null, WAIT);
    assert.equal(await cell(page, 1, 'Material').locator('.cell-content').textContent(), 'Edited while loading');
    assert.equal(await editor(page, 'return editor.dataManager.canUndo();'), true);
    const cached = await cachedTable(page);
    assert.equal(cached.Rows.length, 5000);
    assert.equal(cached.Rows[1][cached.Headers.indexOf('Material')], 'Edited while loading');
    await page.close();
  });

  it('an editor still open when the load ends stays open with its text, and commits it', async () => {
    const { page } = await openEditor();
    // The load is held after its first chunk until the test lets it go on.
    await editor(page, `let first = true;
      editor.progressService.sleep = () => (first ? (first = false, new Promise((go) => { window.__goOn = go; })) : Promise.resolve());`);
    await page.evaluate(() => { window.__overview = () => window.__sample(12); });
    await page.click('.property-editor-fetch-btn');
    await page.waitForFunction(() => typeof window.__goOn === 'function', null, WAIT);
    await cell(page, 1, 'Material').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Typed across the end');
    await page.evaluate(() => window.__goOn());
    await page.waitForFunction(() => !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading,
      null, WAIT);
    assert.ok((await statusText(page)).endsWith(' 12 items'));
    assert.equal(await page.locator('.cell-input').count(), 1, 'the editor stays');
    assert.equal(await page.locator('.cell-input').inputValue(), 'Typed across the end');
    await page.keyboard.press('Enter');
    assert.equal(await cell(page, 1, 'Material').locator('.cell-content').textContent(), 'Typed across the end');
    assert.equal(await editor(page, "return editor.dataManager.data[1].Material;"), 'Typed across the end');
    assert.equal(await page.locator('tbody tr[data-position]').count(), 12, 'the rows held back while editing are drawn');
    await page.close();
  });

  it('Cancel while waiting keeps the table, writes the signal and frees the button', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 3);
    await page.evaluate(() => { window.__overview = () => new Promise(() => {}); });
    await page.click('.property-editor-fetch-btn');
    await page.locator('.banter-loader-cancel-btn').waitFor(WAIT);
    await shot(page, 'property-editor-waiting.png');
    await page.click('.banter-loader-cancel-btn');
    await page.locator('.banter-loader-overlay').waitFor({ state: 'detached', ...WAIT });
    const id = await page.evaluate(() => window.__fake.callsOf('mcp_call_tool').at(-1).args.arguments.requestId);
    await page.waitForFunction(() => window.__fake.callsOf('plugin:fs|write_text_file').length === 1, null, WAIT);
    const write = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_text_file')[0].args);
    assert.equal(write.path, `harnumcp-signals/harnumcp-cancel-${id}.signal`);
    assert.deepEqual(write.options, { baseDir: 12, createNew: true });
    assert.equal(await page.evaluate(() => window.__fake.callsOf('plugin:fs|mkdir').length), 0);
    assert.equal(await page.locator('tbody tr[data-position]').count(), 3);
    await fetchRows(page, 4);
    await page.close();
  });
});
