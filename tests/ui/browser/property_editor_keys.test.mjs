// The property grid's keyboard and clipboard in headless chromium (chromium grants the
// clipboard): keys, copy and paste, and where Ctrl+Z undoes nothing.
//   node --test property_editor_keys.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cell, dropdown, editor, fetchRows, filterButton, focusedAt, openEditor, selectedRows, texts, undoCount } from './property_grid_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage({ permissions: ['clipboard-read', 'clipboard-write'] });

describe('property grid', () => {
  it('keys: ArrowDown without focus, Tab wrap, Enter, F2, typing to edit, Escape, Ctrl+S', async () => {
    const { page, logs } = await openEditor();
    await fetchRows(page, 4);
    await page.locator('.table-container').focus();
    assert.equal(await focusedAt(page), null);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await focusedAt(page), [0, 'PartName']);
    await cell(page, 0, 'Document Type').click();
    await page.keyboard.press('Tab');
    assert.deepEqual(await focusedAt(page), [1, 'PartName']);
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual(await focusedAt(page), [0, 'Document Type']);
    await page.keyboard.press('Enter');
    assert.deepEqual(await focusedAt(page), [1, 'Document Type']);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await focusedAt(page), [1, 'Cost']);

    await page.keyboard.type('7');
    await page.locator('.cell-input').waitFor(WAIT);
    assert.equal(await page.locator('.cell-input').inputValue(), '7');
    await page.keyboard.type('5');
    await page.keyboard.press('Enter');
    assert.equal(await cell(page, 1, 'Cost').locator('.cell-content').textContent(), '75');
    assert.deepEqual(await focusedAt(page), [2, 'Cost']);
    await page.keyboard.press('F2');
    await page.locator('.cell-input').waitFor(WAIT);
    assert.equal(await page.locator('.cell-input').inputValue(), '3');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.cell-input').count(), 0);
    await page.keyboard.press('Backspace');
    assert.equal(await page.locator('.cell-input').inputValue(), '');
    await page.keyboard.press('Escape');
    // Quantity cannot be edited: typing there opens nothing.
    await cell(page, 0, 'Quantity').click();
    await page.keyboard.type('9');
    assert.equal(await page.locator('.cell-input').count(), 0);

    assert.equal(await editor(page, 'return editor.dataManager.hasUnsavedChanges;'), true);
    await page.keyboard.press('Control+s');
    assert.equal(await editor(page, 'return editor.dataManager.hasUnsavedChanges;'), false);
    assert.ok(logs.some((l) => l.includes('Changes saved via Ctrl+S')));

    await page.locator('tbody tr[data-position="2"] .row-number-cell').click();
    await page.keyboard.press('Escape');
    assert.deepEqual(await selectedRows(page), []);
    assert.equal(await focusedAt(page), null);
    assert.ok(logs.some((l) => l.includes('Selection cleared via Escape')));
    await page.close();
  });

  it('copy as TSV; paste clipped at the last row, skipping Quantity, undone in one step', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 20);
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    await cell(page, 0, 'Number').click();
    await cell(page, 1, 'Cost').click({ modifiers: ['Shift'] });
    await page.keyboard.press('Control+c');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t.startsWith('N-1')), null, WAIT);
    assert.equal(await clipboard(), 'N-1\t1\t1\nN-2\t2\t2');
    assert.equal(await page.locator('.property-cell.copy-source').count(), 6);
    await shot(page, 'property-grid-copied.png');

    // At the last displayed row only that row is written; Quantity keeps its value.
    const before = await undoCount(page);
    await cell(page, 19, 'Number').click();
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => document.querySelector('tbody tr[data-position="19"] .property-cell[data-column="Number"]').textContent === 'N-1', null, WAIT);
    assert.deepEqual([await texts(page, 'Number'), await texts(page, 'Quantity'), await texts(page, 'Cost')].map((l) => l.slice(18)),
      [['N-19', 'N-1'], ['1', '2'], ['19', '1']]);
    assert.equal(await undoCount(page), before + 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.property-cell.copy-source').count(), 0);

    // Sixty cells over twenty rows, one step: one Ctrl+Z restores them all.
    const block = Array.from({ length: 20 }, (_, i) => `n${i}\tq${i}\tc${i}\tm${i}`).join('\n') + '\n';
    await page.evaluate((text) => navigator.clipboard.writeText(text), block);
    const changes = await editor(page, 'return editor.dataManager.changelog.getAllChanges().length;');
    await cell(page, 0, 'Number').click();
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => document.querySelector('tbody tr[data-position="19"] .property-cell[data-column="Material"]').textContent === 'm19', null, WAIT);
    assert.deepEqual((await texts(page, 'Cost')).slice(0, 2), ['c0', 'c1']);
    assert.deepEqual((await texts(page, 'Quantity')).slice(0, 3), ['1', '2', '0']);
    assert.equal(await undoCount(page), before + 2);
    assert.equal(await editor(page, 'return editor.dataManager.changelog.getAllChanges().length;'), changes + 60);
    assert.equal(await editor(page, 'return editor.dataManager.undoHistory.at(-1).description;'), 'Pasted 60 cells');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('tbody tr[data-position="0"] .property-cell[data-column="Number"]')?.textContent === 'N-1', null, WAIT);
    assert.deepEqual((await texts(page, 'Material')).slice(0, 3), ['A', '', 'B']);
    assert.deepEqual((await texts(page, 'Number')).slice(18), ['N-19', 'N-1'], 'the first paste is still there');
    await page.close();
  });

  it('Ctrl+Z in the search box and the chat input, on another tab or under an open list, undoes nothing', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 4);
    await cell(page, 0, 'Cost').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('edited');
    await page.keyboard.press('Enter');
    const costs = () => texts(page, 'Cost');
    assert.equal((await costs())[0], 'edited');
    const steps = await undoCount(page);

    await page.click('.property-search-input');
    await page.keyboard.type('p');
    await page.keyboard.press('Control+z');
    assert.equal(await undoCount(page), steps);
    await page.keyboard.press('Escape');

    await filterButton(page, 'Cost').click();
    await dropdown(page).waitFor(WAIT);
    await page.locator('body').press('Control+z');
    assert.equal(await undoCount(page), steps, 'an open list takes the keys');
    await page.keyboard.press('Escape');
    await dropdown(page).waitFor({ state: 'detached', ...WAIT });

    await page.click('.tool-btn[data-tool-id="harnu-assistant"]');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('home-view')).display === 'flex', null, WAIT);
    await page.click('#assistant-input');
    await page.keyboard.type('hello');
    await page.keyboard.press('Control+z');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Control+z');
    await page.keyboard.press('ArrowDown');
    assert.equal(await undoCount(page), steps);
    assert.equal(await editor(page, 'return editor.rowManager.currentRow;'), 1, 'the focus stayed below the edited cell');

    // Back on the editor's tab the same key undoes the edit.
    await page.click('.tool-btn[data-tool-id="property-editor"]');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('tool-view-tool-property-editor')).display === 'flex', null, WAIT);
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('tbody tr[data-position="0"] .property-cell[data-column="Cost"]')?.textContent === '1', null, WAIT);
    assert.equal(await undoCount(page), steps - 1);
    await page.close();
  });
});
