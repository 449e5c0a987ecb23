// The property editor's reused rows in headless chromium: scrolled bodies equal fresh drawings,
// wide tables scrolled fast, marks that stay with their rows.
//   node --test property_editor_scroll.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cachedTable, cell, dragFill, editor, fetchRows, openEditor, scrollTo } from './property_editor_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('property editor', () => {
  it('after scrolling, the reused body is what a fresh drawing gives, and its cells still edit and fill', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 1000);
    await cell(page, 2, 'Cost').click();
    for (const top of [3000, 3400, 15000, 14600, 0, 9000, 9200]) await scrollTo(page, top);
    const drawn = () => page.evaluate(() => {
      const body = document.querySelector('.property-table tbody');
      return { rows: [...body.querySelectorAll('tr[data-position]')].map((tr) => tr.outerHTML),
        spacers: [...body.querySelectorAll('tr.spacer-row td')].map((td) => td.style.height) };
    });
    const reused = await drawn();
    assert.ok(reused.rows.length > 20 && reused.rows.length < 100, `a window of rows: ${reused.rows.length}`);
    await editor(page, 'window.__oldTable = editor.getTable(); editor.updateTableContentOnly();');
    await page.waitForFunction(() => {
      const table = document.querySelector('.property-table');
      return table !== window.__oldTable && document.querySelector('.table-container').scrollTop > 8000
        && table.querySelectorAll('tbody tr[data-position]').length > 20;
    }, null, WAIT);
    await page.waitForFunction((first) => document.querySelector('.property-table tbody tr[data-position]')?.outerHTML === first,
      reused.rows[0], WAIT);
    assert.deepEqual(await drawn(), reused);

    // Cells of rows that entered the window edit and fill as any other.
    const position = await page.evaluate(() => Number(document.querySelectorAll('tbody tr[data-position]')[15].dataset.position));
    await cell(page, position, 'Material').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('A-1');
    await page.keyboard.press('Enter');
    assert.equal(await editor(page, `return editor.dataManager.data[${position}].Material;`), 'A-1');
    await dragFill(page, 'Material', position, position + 2);
    assert.deepEqual(await editor(page, `return [1, 2].map((k) => editor.dataManager.data[${position} + k].Material);`), ['A-1', 'A-1']);
    assert.equal(await cell(page, position + 2, 'Material').locator('.cell-content').textContent(), 'A-1');
    const cached = await cachedTable(page);
    assert.equal(cached.Rows[position + 2][cached.Headers.indexOf('Material')], 'A-1');
    await shot(page, 'property-editor-scrolled.png');
    await page.close();
  });

  it('a wide table scrolled fast down, across and back: every laid-out cell holds its row\'s value, and so does every cell the editor takes; only columns near the view lay out', async () => {
    const { page } = await openEditor();
    await page.evaluate(() => {
      window.__overview = () => {
        const headers = ['FilePath', 'ParentAssemblyPath', 'PartName', ...Array.from({ length: 40 }, (_, k) => `Property ${k}`)];
        return { headers, rows: Array.from({ length: 1000 }, (_, i) => headers.map((h, k) => (k === 0 ? `/cad/w${i}.SLDPRT`
          : k === 1 ? '/cad/top.SLDASM' : `${h} r${i}`))) };
      };
    });
    await page.click('.property-editor-fetch-btn');
    await page.waitForFunction(() => document.querySelector('.property-editor-status-bar')?.textContent.includes('1000 items')
      && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, null, WAIT);
    // One place per frame, then two frames for the last one.
    const scrollThrough = (places) => page.evaluate((list) => new Promise((resolve) => {
      const scroller = document.querySelector('.table-container');
      const step = (i) => {
        if (i === list.length) {
          requestAnimationFrame(() => requestAnimationFrame(resolve));
          return;
        }
        [scroller.scrollLeft, scroller.scrollTop] = list[i];
        requestAnimationFrame(() => step(i + 1));
      };
      step(0);
    }), places);
    const drawnCells = () => page.evaluate(() => {
      const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      const view = document.querySelector('.table-container').getBoundingClientRect();
      const wrong = [];
      const drawnColumns = new Set();
      let hidden = 0;
      const trs = [...document.querySelectorAll('tbody tr[data-position]')];
      // Cells out of the column window may still hold an earlier row's values: each is checked
      // as the editor takes it, after the laid-out ones (taking one writes it).
      const outside = [];
      const holds = (td, row) => {
        const value = String(row[td.dataset.column] ?? '');
        const content = td.querySelector('.cell-content');
        if (content.textContent !== value || td.dataset.value !== value || td.dataset.row !== String(editor.dataManager.data.indexOf(row))) {
          wrong.push(`${td.parentElement.dataset.position} ${td.dataset.column}: ${content.textContent}`);
        }
      };
      for (const tr of trs) {
        const row = editor.displayedRows[Number(tr.dataset.position)];
        [...tr.querySelectorAll('.property-cell')].forEach((td, column) => {
          const box = td.getBoundingClientRect();
          const laidOut = td.querySelector('.cell-content').getClientRects().length > 0;
          if (box.right > view.left && box.left < view.right && !laidOut) wrong.push(`${tr.dataset.position} ${td.dataset.column} in view, not drawn`);
          if (laidOut) {
            drawnColumns.add(td.dataset.column);
            holds(td, row);
          } else {
            hidden += 1;
            outside.push([tr, row, column, td]);
          }
        });
      }
      for (const [tr, row, column, td] of outside) {
        const taken = column % 2 ? editor.findCellAt(Number(tr.dataset.position), column) : editor.findCell(Number(tr.dataset.position), td.dataset.column);
        if (taken !== td) wrong.push(`${tr.dataset.position} ${td.dataset.column} not found`);
        else holds(td, row);
      }
      return { wrong: wrong.slice(0, 5), rows: trs.length, drawnColumns: [...drawnColumns], hidden,
        first: Number(trs[0].dataset.position) };
    });
    const places = [[0, 2000], [900, 2600], [2400, 9000], [4000, 30000], [5800, 12000], [300, 500], [3000, 21000], [3100, 20000]];
    await scrollThrough(places);
    const at = await drawnCells();
    assert.deepEqual(at.wrong, []);
    assert.ok(at.rows > 20 && at.rows < 100, `a window of rows: ${at.rows}`);
    assert.ok(at.hidden > 0 && at.drawnColumns.length < 20, `columns laid out: ${at.drawnColumns.join(', ')}`);
    assert.ok(at.drawnColumns.includes('Property 20') && !at.drawnColumns.includes('Property 0'), at.drawnColumns.join(', '));
    await shot(page, 'property-editor-wide-scrolled.png');

    // The body drawn afresh at this place is the same body, as far as it is laid out.
    await page.evaluate(() => {
      window.__laidOut = (tr) => {
        const copy = tr.cloneNode(true);
        for (const td of copy.querySelectorAll('.offscreen-column')) td.remove();
        return copy.outerHTML;
      };
    });
    const body = () => page.evaluate(() => [...document.querySelectorAll('tbody tr[data-position]')].map(window.__laidOut));
    const reused = await body();
    await editor(page, 'window.__oldTable = editor.getTable(); editor.updateTableContentOnly();');
    await page.waitForFunction((first) => {
      const tr = document.querySelector('.property-table tbody tr[data-position]');
      return document.querySelector('.property-table') !== window.__oldTable && tr && window.__laidOut(tr) === first;
    }, reused[0], WAIT);
    assert.deepEqual(await body(), reused);

    // Back to the left edge: the first columns lay out again, the far ones no more.
    await scrollThrough([[0, 20000]]);
    const left = await drawnCells();
    assert.deepEqual(left.wrong, []);
    assert.ok(left.drawnColumns.includes('Property 0') && !left.drawnColumns.includes('Property 30'), left.drawnColumns.join(', '));

    // Keys that move the focus to a column left out of the layout bring it into view, laid out.
    const focused = () => page.evaluate(() => {
      const td = document.querySelector('.property-cell.cell-focused');
      const view = document.querySelector('.table-container').getBoundingClientRect();
      const box = td?.getBoundingClientRect();
      return td && { row: td.parentElement.dataset.position, column: td.dataset.column, laidOut: td.querySelector('.cell-content').getClientRects().length > 0,
        inView: box.left >= view.left - 1 && box.right <= view.right + 1 };
    });
    const firstShown = await page.evaluate(() => document.querySelector('tbody tr[data-position] .property-cell').dataset.column);
    const lastShown = await page.evaluate(() => [...document.querySelectorAll('thead th[data-column]')].at(-1).dataset.column);
    const rowInView = await page.evaluate(() => Number(document.querySelectorAll('tbody tr[data-position]')[8].dataset.position));
    await scrollThrough([[100_000, rowInView * 37 - 300]]);
    await cell(page, rowInView, lastShown).click();
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { row: String(rowInView + 1), column: firstShown, laidOut: true, inView: true }, 'Tab past the last column');
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual(await focused(), { row: String(rowInView), column: lastShown, laidOut: true, inView: true }, 'Shift+Tab back');
    await page.close();
  });

  it('marks of the selected row, the range and the focused cell stay with their rows while row elements are reused', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 1000);
    await cell(page, 5, 'Cost').click();
    await cell(page, 7, 'Material').click({ modifiers: ['Shift'] });
    await page.click('tbody tr[data-position="2"] .row-number-cell', { modifiers: ['Control'], ...WAIT });
    // Per drawn row: its position and the marks on it and its cells.
    const marks = () => page.evaluate(() => [...document.querySelectorAll('.property-table tbody tr[data-position]')]
      .map((tr) => [Number(tr.dataset.position), tr.classList.contains('selected') ? 'selected' : '',
        ...[...tr.querySelectorAll('.property-cell')].flatMap((td) => [...td.classList].filter((c) => c !== 'property-cell')
          .map((c) => `${td.dataset.column}:${c}`))].filter(Boolean))
      .filter((row) => row.length > 1));
    const near = await marks();
    const at = (position) => near.find(([p]) => p === position)?.slice(1) ?? [];
    assert.deepEqual(near.map(([p]) => p), [2, 5, 6, 7]);
    assert.deepEqual(at(2), ['selected']);
    for (const position of [5, 6, 7]) {
      assert.deepEqual(at(position).filter((m) => m.endsWith(':in-selection')).sort(), ['Cost:in-selection', 'Material:in-selection']);
    }
    assert.equal(near.flat().filter((m) => String(m).endsWith(':cell-focused')).length, 1, 'one focused cell');
    // Far down the window is drawn into the elements that showed the marked rows: none keeps a mark.
    await scrollTo(page, 15000);
    assert.deepEqual(await marks(), []);
    await scrollTo(page, 0);
    assert.deepEqual(await marks(), near);
    await page.close();
  });

  it('after a search moves the drawn rows, the marks are those of a fresh drawing, on the cells of their positions', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 150);
    await cell(page, 12, 'Cost').click();
    await cell(page, 14, 'Material').click({ modifiers: ['Shift'] });
    const marks = () => page.evaluate(() => [...document.querySelectorAll('.property-table tbody tr[data-position]')]
      .flatMap((tr) => [...tr.querySelectorAll('.property-cell')].flatMap((td) => [...td.classList]
        .filter((c) => c !== 'property-cell' && c !== 'offscreen-column').map((c) => `${tr.dataset.position} ${td.dataset.column}:${c}`))));
    const before = await marks();
    assert.ok(before.includes('14 Material:cell-focused') && before.includes('12 Cost:in-selection'), before.join(', '));
    // Every row of "part 1" (1, 10-19, 100-150) was drawn before: each keeps its element, most at another position.
    for (const text of ['part 1', 'part 14', '']) {
      await editor(page, `editor.tableAdapter.setGlobalFilter(${JSON.stringify(text)}); editor.updateTableBodyOnly();`);
      const moved = await marks();
      await editor(page, 'window.__oldTable = editor.getTable(); editor.updateTableContentOnly();');
      await page.waitForFunction(() => document.querySelector('.property-table') !== window.__oldTable, null, WAIT);
      // The marks of the fresh drawing come in the task after it.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      assert.deepEqual(moved, await marks(), `search "${text}"`);
      assert.ok(moved.filter((m) => m.endsWith(':cell-focused')).length <= 1, `one focused cell at most after "${text}"`);
    }
    await page.close();
  });
});
