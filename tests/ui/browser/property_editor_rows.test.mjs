// The property grid's rows in headless chromium: selection under a search, and answers that
// keep the elements of rows still displayed.
//   node --test property_editor_rows.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cell, classesOf, editor, fetchRows, numbers, openEditor, selectedRows } from './property_grid_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('property grid', () => {
  it('row selection plain, Ctrl and Shift under a search; ranges and their edges', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 8, { 2: { Number: 'X-2' }, 5: { Number: 'X-5' }, 7: { Number: 'X-7' } });
    const number = (position) => page.locator(`tbody tr[data-position="${position}"] .row-number-cell`);
    await number(1).click();
    assert.deepEqual(await selectedRows(page), ['2']);
    await number(1).click();
    assert.deepEqual(await selectedRows(page), [], 'a plain click on the only selected row clears it');
    await number(0).click();
    await cell(page, 3, 'Cost').click({ modifiers: ['Control'] });
    assert.deepEqual(await selectedRows(page), ['1', '4']);
    await number(0).click({ modifiers: ['Control'] });
    assert.deepEqual(await selectedRows(page), ['4']);

    await page.click('.property-search-input');
    await page.keyboard.type('x-');
    assert.deepEqual(await numbers(page), ['2', '5', '7']);
    await number(0).click();
    await number(2).click({ modifiers: ['Shift'] });
    assert.deepEqual(await selectedRows(page), ['2', '5', '7']);
    await page.click('.clear-filters-btn');
    assert.deepEqual(await selectedRows(page), ['2', '5', '7'], 'the rows between in the data are not selected');
    assert.deepEqual(await editor(page, 'return editor.rowManager.getSelectedRowData().map((r) => r.Number);'), ['X-2', 'X-5', 'X-7']);
    assert.deepEqual(Object.keys(await editor(page, 'return editor.tableAdapter.getRowSelectionMap();')),
      ['/cad/p2.SLDPRT', '/cad/p5.SLDPRT', '/cad/p7.SLDPRT']);

    // A plain click on a cell clears the rows; Shift+click spans a range from it.
    await cell(page, 1, 'Number').click();
    assert.deepEqual(await selectedRows(page), []);
    await cell(page, 3, 'Material').click({ modifiers: ['Shift'] });
    assert.equal(await page.locator('.property-cell.in-selection').count(), 12);
    assert.deepEqual(await classesOf(page, 1, 'Number'), ['in-selection', 'selection-border-left', 'selection-border-top']);
    assert.deepEqual(await classesOf(page, 2, 'Cost'), ['in-selection']);
    assert.deepEqual(await classesOf(page, 3, 'Material'),
      ['cell-focused', 'in-selection', 'selection-border-bottom', 'selection-border-right']);
    assert.deepEqual(await classesOf(page, 1, 'Quantity'), ['in-selection', 'selection-border-top']);
    await shot(page, 'property-grid-range.png');
    // Shift+ArrowRight three times: one row, four columns.
    await cell(page, 5, 'PartName').click();
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('Shift+ArrowRight');
    assert.equal(await page.locator('.property-cell.in-selection').count(), 4);
    assert.deepEqual(await classesOf(page, 5, 'PartName'),
      ['in-selection', 'selection-border-bottom', 'selection-border-left', 'selection-border-top']);
    assert.deepEqual(await classesOf(page, 5, 'Cost'),
      ['cell-focused', 'in-selection', 'selection-border-bottom', 'selection-border-right', 'selection-border-top']);
    await page.close();
  });

  it('answers keep the elements of rows still displayed; every drawn row shows its own row, in order', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 150);
    // Each drawn row element is marked with the row it shows (a new mark each time, so an element
    // kept aside since an earlier answer counts as new); the body is checked against the engine's rows.
    const mark = () => page.evaluate(() => {
      const shown = { generation: (window.__shown?.generation ?? 0) + 1 };
      window.__shown = shown;
      for (const tr of document.querySelectorAll('tbody tr[data-position]')) tr.shown = { mark: shown, row: tr.rowObject };
    });
    const body = () => editor(page, `
      const trs = [...document.querySelectorAll('tbody tr[data-position]')];
      const wrong = [];
      let kept = 0;
      trs.forEach((tr, i) => {
        const row = editor.displayedRows[i];
        if (Number(tr.dataset.position) !== i) wrong.push('position ' + tr.dataset.position + ' at ' + i);
        if (tr.shown?.mark === window.__shown && tr.shown.row === row) kept += 1;
        const index = editor.dataManager.data.indexOf(row);
        if (tr.querySelector('.row-number-cell').textContent !== String(index + 1)) wrong.push('number at ' + i);
        for (const td of tr.querySelectorAll('.property-cell')) {
          const value = String(row[td.dataset.column] ?? '');
          if (td.dataset.value !== value || td.querySelector('.cell-content').textContent !== value
            || td.dataset.row !== String(index)) wrong.push(i + ' ' + td.dataset.column + ': ' + td.dataset.value);
        }
      });
      return { rows: trs.length, displayed: editor.displayedRows.length, kept, wrong: wrong.slice(0, 5) };
    `);
    const answer = (script) => editor(page, `${script}; editor.updateTableBodyOnly();`);
    await mark();
    await page.click('.property-search-input');
    await page.keyboard.type('part 1');
    // Part 1, 10-19 and 100-150: all were drawn before, so all keep their elements.
    assert.deepEqual(await body(), { rows: 62, displayed: 62, kept: 62, wrong: [] });
    // All 62 are in the page, but only those near the view are laid out and drawn (the engine
    // tells which once it has rendered them).
    const rendered = (p) => document.querySelector(`tbody tr[data-position="${p}"] .cell-content`).checkVisibility({ contentVisibilityAuto: true });
    await page.waitForFunction(rendered, 0, WAIT);
    assert.equal(await page.evaluate(rendered, 61), false);
    await mark();
    const cases = [
      // Rows reordered among themselves: some elements move, none is written again.
      ['sorted by Cost, descending', "editor.tableAdapter.setSorting([{ id: 'Cost', desc: true }])", 62, 62],
      ['sorted by Number', "editor.tableAdapter.setSorting([{ id: 'Number', desc: false }])", 62, 62],
      ['search narrowed, sorted', "editor.tableAdapter.setGlobalFilter('part 14')", 11, 11],
      ['search cleared, sorted', "editor.tableAdapter.setGlobalFilter('')", 150, 11],
      ['unsorted', 'editor.tableAdapter.setSorting([])', 150, 150],
      ['column filter', "editor.tableAdapter.setColumnFilterValue('Material', 'A')", 50, 50],
      ['filter and search', "editor.tableAdapter.setGlobalFilter('part 2')", 3, 3],
      ['filter cleared', "editor.tableAdapter.setColumnFilterValue('Material', undefined)", 11, 3],
    ];
    for (const [name, script, rows, kept] of cases) {
      await answer(script);
      assert.deepEqual(await body(), { rows, displayed: rows, kept, wrong: [] }, name);
      await mark();
    }
    await page.close();
  });
});
