// Editing in the property editor in headless chromium: editors and their keys, clipped texts,
// fill down and up with their undo steps.
//   node --test property_editor_edit.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cachedTable, cell, dragFill, editor, fetchRows, openEditor, statusText } from './property_editor_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('property editor', () => {
  it('edits: Quantity has no editor, Escape records nothing, Enter on the last row, clicks inside and outside', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 5);
    const changes = () => editor(page, 'return editor.dataManager.changelog.getAllChanges().length;');
    const before = await changes();
    await cell(page, 0, 'Quantity').dblclick();
    assert.equal(await page.locator('.cell-input').count(), 0);
    assert.equal(await cell(page, 0, 'Quantity').locator('.cell-drag-handle').isVisible(), false);

    await cell(page, 1, 'Cost').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.type('99');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.cell-input').count(), 0);
    assert.equal(await cell(page, 1, 'Cost').locator('.cell-content').textContent(), '2');
    assert.equal(await changes(), before);

    const shown = async (position, column) => {
      const target = cell(page, position, column);
      return [await target.locator('.cell-content').textContent(), await target.getAttribute('data-value')];
    };
    const [before4] = await shown(4, 'Cost');
    await cell(page, 4, 'Cost').dblclick();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('12.5');
    await page.keyboard.press('Enter');
    assert.deepEqual(await shown(4, 'Cost'), ['12.5', '12.5']);
    assert.equal(await page.locator('.cell-focused').getAttribute('data-column'), 'Cost');
    assert.equal(await page.locator('.cell-focused').evaluate((e) => e.parentElement.dataset.position), '4');
    assert.equal(await changes(), before + 1);
    assert.equal(await statusText(page), 'Property Editor • 5 parts • 5 items');
    const cached = await cachedTable(page);
    assert.equal(cached.Rows[4][cached.Headers.indexOf('Cost')], '12.5');
    assert.equal(cached.Rows[0][cached.Headers.indexOf('Quantity')], 1);
    assert.equal(cached.Rows[2][cached.Headers.indexOf('Quantity')], 0, 'a quantity of 0 stays 0');
    // Undone, the cell shows its old value again, in its text and its attribute, also once
    // the body is drawn again; the same edit made once more shows again.
    await editor(page, 'editor.dataManager.performUndo();');
    await page.waitForFunction((text) => document.querySelector('tbody tr[data-position="4"] .property-cell[data-column="Cost"] .cell-content')
      ?.textContent === text, before4, WAIT);
    assert.deepEqual(await shown(4, 'Cost'), [before4, before4]);
    await editor(page, 'editor.updateTableBodyOnly();');
    assert.deepEqual(await shown(4, 'Cost'), [before4, before4]);
    await cell(page, 4, 'Cost').dblclick();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('12.5');
    await page.keyboard.press('Enter');
    assert.deepEqual(await shown(4, 'Cost'), ['12.5', '12.5']);

    await cell(page, 2, 'Material').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.type('X');
    await page.locator('.cell-input').click();
    assert.equal(await page.locator('.cell-input').count(), 1, 'a click inside keeps the editor');
    await shot(page, 'property-editor-editing.png');
    await cell(page, 0, 'Number').click();
    assert.equal(await page.locator('.cell-input').count(), 0, 'a click on another cell commits');
    assert.equal(await cell(page, 2, 'Material').locator('.cell-content').textContent(), 'S235X');

    // A select-all pressed at once, before the frame after the opening press: the editor's later
    // caret placement leaves the user's selection alone, so the typing replaces the text.
    const [start, end, length] = await page.evaluate(async () => {
      const target = document.querySelector('tbody tr[data-position="3"] .property-cell[data-column="Material"]');
      target.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      const input = target.querySelector('.cell-input');
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
      input.select();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));
      return [input.selectionStart, input.selectionEnd, input.value.length];
    });
    assert.ok(length > 0);
    assert.deepEqual([start, end], [0, length]);
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('a text wider than its column is clipped with an ellipsis, one that fits is not; an edit to a long text is clipped at once', async () => {
    const { page } = await openEditor();
    const long = 'Bracket with a name far wider than its column';
    await fetchRows(page, 6, { 3: long });
    // Per laid out cell: whether its text overflows the content box, and whether the box clips it.
    const clipping = () => page.evaluate(() => [...document.querySelectorAll('tbody .cell-content')]
      .filter((content) => content.getClientRects().length > 0)
      .map((content) => {
        const style = getComputedStyle(content);
        return { text: content.textContent, overflows: content.scrollWidth > content.clientWidth,
          clipped: style.overflowX === 'hidden' && style.textOverflow === 'ellipsis' };
      }));
    const check = async (longTexts) => {
      const cells = await clipping();
      assert.ok(cells.length > 30, `${cells.length} cells laid out`);
      assert.deepEqual(cells.filter((c) => c.overflows && !c.clipped), [], 'no text runs over its column');
      assert.deepEqual(cells.filter((c) => c.clipped).map((c) => c.text).sort(), [...longTexts].sort(), 'only the long texts are clipped');
    };
    await check([long]);
    await shot(page, 'property-editor-long-text.png');

    const wide = 'A material name far wider than its column';
    await cell(page, 4, 'Material').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(wide);
    await page.keyboard.press('Enter');
    assert.equal(await cell(page, 4, 'Material').locator('.cell-content').textContent(), wide);
    const cells = await clipping();
    assert.deepEqual(cells.filter((c) => c.overflows && !c.clipped), [], 'the edited text is clipped at once');
    // Drawn again (the row changed), the body clips exactly the long texts.
    await editor(page, 'editor.updateTableBodyOnly();');
    await check([long, wide]);
    await page.close();
  });

  it('fills a series down and a copy up as one undo step each', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 8);
    await editor(page, `editor.dataManager.updateCellValue(2, 'Number', '7'); editor.updateTableBodyOnly();`);
    const drag = (from, to) => dragFill(page, 'Number', from, to);
    const numbers = () => page.locator('tbody .property-cell[data-column="Number"] .cell-content').allTextContents();
    await drag(2, 5);
    assert.deepEqual((await numbers()).slice(0, 6), ['N-1', 'N-2', '7', '8', '9', '10']);
    await shot(page, 'property-editor-filled.png');
    await drag(2, 0);
    assert.deepEqual((await numbers()).slice(0, 3), ['5', '6', '7']);
    await editor(page, `editor.dataManager.performUndo();`);
    await page.waitForFunction(() => document.querySelector('tbody tr[data-position="0"] .property-cell[data-column="Number"]')?.textContent === 'N-1', null, WAIT);
    assert.deepEqual((await numbers()).slice(0, 6), ['N-1', 'N-2', '7', '8', '9', '10']);
    await editor(page, `editor.dataManager.performUndo();`);
    await page.waitForFunction(() => document.querySelector('tbody tr[data-position="3"] .property-cell[data-column="Number"]')?.textContent === 'N-4', null, WAIT);
    // Over another column nothing changes.
    const handle = await cell(page, 2, 'Number').locator('.cell-drag-handle').boundingBox();
    const other = await cell(page, 4, 'Cost').boundingBox();
    await page.mouse.move(handle.x + 5, handle.y + 5);
    await page.mouse.down();
    await page.mouse.move(other.x + 10, other.y + 10, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual((await numbers()).slice(0, 6), ['N-1', 'N-2', '7', 'N-4', 'N-5', 'N-6']);
    await page.close();
  });
});
