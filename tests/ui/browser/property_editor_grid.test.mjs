// The property grid's toolbar, value lists, selection, keyboard and clipboard in the built page
// in headless chromium, with the shared fake bridge as the tool server.
//   node --test property_editor_grid.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, openPropertyEditor, shot, usePage } from './page_harness.mjs';

usePage({ permissions: ['clipboard-read', 'clipboard-write'] });

const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview'], tools_count: 1 },
  mcp_call_tool: () => window.__overview(),
  'plugin:fs|write_text_file': null,
}`;

// Row i (from 1): Number N-i, Quantity i % 3 (between Number and Cost), Cost i, Material B, A or
// empty by i % 3; `extra` replaces values by row: { 5: { FilePath: '/cad/MassBlock.SLDPRT' } }.
const sampleSource = `window.__sample = (n, extra = {}) => {
  const headers = ['FilePath', 'ParentAssemblyPath', 'PartName', 'Number', 'Quantity', 'Cost', 'Material', 'Document Type'];
  return { headers, rows: Array.from({ length: n }, (_, k) => {
    const i = k + 1;
    const row = { FilePath: '/cad/p' + i + '.SLDPRT', ParentAssemblyPath: '/cad/top.SLDASM', PartName: 'Part ' + i,
      Number: 'N-' + i, Quantity: i % 3, Cost: String(i), Material: ['B', 'A', ''][i % 3], 'Document Type': 'Part', ...(extra[i] ?? {}) };
    return headers.map((h) => row[h]);
  }) };
};`;

// The shared browser keeps one storage: no earlier test's saved search or filters.
const openEditor = () => openPropertyEditor(TABLE, { width: 1400, height: 900,
  init: `${sampleSource}\nlocalStorage.removeItem('property-editor-prefs');` });

const editor = (page, body) => page.evaluate(`(() => { const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor'); ${body} })()`);

async function fetchRows(page, n, extra = {}) {
  await page.evaluate(([count, rows]) => { window.__overview = () => window.__sample(count, rows); }, [n, extra]);
  await page.click('.property-editor-fetch-btn');
  await page.waitForFunction((count) => document.querySelector('.property-editor-status-bar')?.textContent.endsWith(` ${count} items`)
    && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, n, WAIT);
}

const cell = (page, position, column) => page.locator(`tbody tr[data-position="${position}"] .property-cell[data-column="${column}"]`);
const numbers = (page) => page.locator('tbody tr[data-position] .row-number-cell').allTextContents();
const status = (page) => page.locator('.property-editor-status-bar .status-left').textContent();
const texts = (page, column) => page.locator(`tbody .property-cell[data-column="${column}"] .cell-content`).allTextContents();
const dropdown = (page) => page.locator('.column-filter-dropdown');
const options = (page) => page.locator('.column-filter-dropdown .filter-option').allTextContents();
const ticks = (page) => page.locator('.column-filter-dropdown .filter-checkbox').evaluateAll((boxes) => boxes.map((b) => b.checked));
const filterButton = (page, column) => page.locator(`thead .column-filter-btn[data-column="${column}"]`);
const buttonColour = (page, column) => filterButton(page, column).evaluate((b) => getComputedStyle(b).color);
const BLUE = 'rgb(59, 130, 246)';
const classesOf = (page, position, column) => cell(page, position, column).evaluate((c) => [...c.classList].filter((n) => n !== 'property-cell').sort());
const selectedRows = (page) => page.locator('tbody tr.selected .row-number-cell').allTextContents();
const focusedAt = (page) => page.evaluate(() => {
  const c = document.querySelector('.property-cell.cell-focused');
  return c ? [Number(c.parentElement.dataset.position), c.dataset.column] : null;
});
const undoCount = (page) => editor(page, 'return editor.dataManager.undoHistory.length;');

describe('property grid', () => {
  it('the search box searches hidden columns; Escape and Clear Filters empty it', async () => {
    const { page, logs } = await openEditor();
    await fetchRows(page, 9, { 5: { FilePath: '/cad/MassBlock.SLDPRT' } });
    assert.equal(await page.locator('.property-search-input').getAttribute('placeholder'), 'Search properties...');
    assert.equal(await page.locator('.clear-filters-btn').getAttribute('title'), 'Clear Filters');
    assert.equal(await page.locator('.export-btn').getAttribute('title'), 'Send Properties to SolidWorks');
    assert.equal(await page.locator('.export-step-btn').textContent(), 'Export');
    await page.click('.property-search-input');
    await page.keyboard.type('mass');
    assert.deepEqual(await numbers(page), ['5']);
    assert.equal(await status(page), 'Property Editor • 1 part of 9 parts • 1/9 items');
    await shot(page, 'property-grid-search.png');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.property-search-input').inputValue(), '');
    assert.equal((await numbers(page)).length, 9);
    assert.ok(logs.some((l) => l.includes('Search cleared via Escape')));

    await page.click('.property-search-input');
    await page.keyboard.type('part 7');
    await page.fill('.column-filter-input[data-column="Number"]', 'N-');
    assert.deepEqual(await numbers(page), ['7']);
    await page.click('.clear-filters-btn');
    assert.equal(await page.locator('.property-search-input').inputValue(), '');
    assert.equal(await page.locator('.column-filter-input[data-column="Number"]').inputValue(), '');
    assert.equal((await numbers(page)).length, 9);
    assert.equal(await status(page), 'Property Editor • 9 parts • 9 items');
    // A search after an edit finds the new value.
    await cell(page, 2, 'Cost').dblclick();
    await page.locator('.cell-input').waitFor(WAIT);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Zebra');
    await page.keyboard.press('Enter');
    await page.click('.property-search-input');
    await page.keyboard.type('zebra');
    assert.deepEqual(await numbers(page), ['3']);
    await page.click('.clear-filters-btn');
    // The action buttons call the editor's sending and export when it has them.
    await editor(page, `editor.exportJsonToMcp = () => { window.__sent = (window.__sent ?? 0) + 1; };
      editor.handleExportSTEP = () => { window.__exported = (window.__exported ?? 0) + 1; };`);
    await page.click('.export-btn');
    await page.click('.export-step-btn');
    assert.deepEqual(await page.evaluate(() => [window.__sent, window.__exported]), [1, 1]);
    await page.close();
  });

  it('value lists: (empty), A, B; untick all, tick all; the button colour; other filters narrow the list', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 9);
    assert.notEqual(await buttonColour(page, 'Material'), BLUE);
    assert.equal(await filterButton(page, 'Material').getAttribute('title'), 'Filter Material');
    await filterButton(page, 'Material').click();
    await dropdown(page).waitFor(WAIT);
    assert.equal(await page.locator('.column-filter-dropdown .filter-dropdown-title').textContent(), 'Filter Material');
    assert.deepEqual(await options(page), ['(empty)', 'A', 'B']);
    assert.deepEqual(await ticks(page), [true, true, true]);
    const box = await filterButton(page, 'Material').boundingBox();
    const panel = await dropdown(page).boundingBox();
    assert.equal(Math.round(panel.y), Math.round(box.y + box.height + 5));
    assert.equal(Math.round(panel.x), Math.round(box.x));

    await page.locator('.column-filter-dropdown .filter-option', { hasText: 'A' }).click();
    assert.deepEqual(await texts(page, 'Material'), ['', 'B', '', 'B', '', 'B']);
    assert.equal(await buttonColour(page, 'Material'), BLUE);
    await shot(page, 'property-grid-value-list.png');
    await page.locator('.column-filter-dropdown .filter-checkbox').nth(0).click();
    await page.locator('.column-filter-dropdown .filter-option', { hasText: 'B' }).click();
    assert.equal(await page.locator('tbody tr[data-position]').count(), 0);
    assert.equal(await buttonColour(page, 'Material'), BLUE, 'an empty list is a filter too');
    assert.equal(await status(page), 'Property Editor • 0 items of 9 parts • 0/9 items');
    for (const name of ['(empty)', 'A', 'B']) await page.locator('.column-filter-dropdown .filter-option', { hasText: name }).first().click();
    assert.equal(await page.locator('tbody tr[data-position]').count(), 9);
    assert.equal(await editor(page, `return editor.tableAdapter.getColumnFilterValue('Material') === undefined;`), true);
    assert.notEqual(await buttonColour(page, 'Material'), BLUE);

    // A press outside closes the list; so does Escape, which the grid's shortcuts never see.
    await page.locator('.column-filter-dropdown[data-armed]').waitFor(WAIT);
    await page.mouse.click(700, 820);
    await dropdown(page).waitFor({ state: 'detached', ...WAIT });
    await page.fill('.column-filter-input[data-column="Number"]', 'N-1');
    assert.deepEqual(await numbers(page), ['1']);
    await page.locator('tbody tr[data-position="0"] .row-number-cell').click();
    await filterButton(page, 'Material').click();
    assert.deepEqual(await options(page), ['A'], 'only the values of the rows still displayed');
    await page.keyboard.press('Escape');
    await dropdown(page).waitFor({ state: 'detached', ...WAIT });
    assert.deepEqual(await selectedRows(page), ['1'], 'the Escape closed the list only');

    // A column's own list keeps offering the values it hides.
    await page.click('.clear-filters-btn');
    await filterButton(page, 'Material').click();
    await page.locator('.column-filter-dropdown .filter-option', { hasText: 'B' }).click();
    await filterButton(page, 'Material').click();
    await dropdown(page).waitFor({ state: 'detached', ...WAIT });
    await filterButton(page, 'Material').click();
    assert.deepEqual(await options(page), ['(empty)', 'A', 'B']);
    assert.deepEqual(await ticks(page), [true, true, false]);
    await page.click('.column-filter-dropdown .filter-clear-btn');
    await dropdown(page).waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.locator('tbody tr[data-position]').count(), 9);
    assert.notEqual(await buttonColour(page, 'Material'), BLUE);
    await page.close();
  });

  it('typed text replaces a value list and a tick replaces typed text', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 13);
    await filterButton(page, 'Cost').click();
    await page.locator('.column-filter-dropdown .filter-option', { hasText: /^1$/ }).click();
    assert.equal((await numbers(page)).length, 12);
    await page.locator('.column-filter-dropdown[data-armed]').waitFor(WAIT);
    await page.mouse.click(700, 820);
    await dropdown(page).waitFor({ state: 'detached', ...WAIT });
    await page.fill('.column-filter-input[data-column="Cost"]', '12');
    assert.deepEqual(await numbers(page), ['12']);
    assert.equal(await editor(page, `return editor.tableAdapter.getColumnFilterValue('Cost');`), '12');
    await filterButton(page, 'Cost').click();
    await page.locator('.column-filter-dropdown .filter-option', { hasText: /^13$/ }).click();
    assert.equal(await page.locator('.column-filter-input[data-column="Cost"]').inputValue(), '');
    assert.equal((await numbers(page)).length, 12);
    await page.close();
  });

  it('a long value list draws the options in view and ticks the ones scrolled to', async () => {
    const { page } = await openEditor();
    await fetchRows(page, 300);
    await filterButton(page, 'Number').click();
    await dropdown(page).waitFor(WAIT);
    const drawn = await page.locator('.column-filter-dropdown .filter-option').count();
    assert.ok(drawn > 5 && drawn < 60, `${drawn} options drawn`);
    assert.deepEqual((await options(page)).slice(0, 3), ['N-1', 'N-10', 'N-100']);
    await page.locator('.column-filter-dropdown .filter-options').evaluate((list) => { list.scrollTop = list.scrollHeight; });
    await page.locator('.column-filter-dropdown .filter-option', { hasText: 'N-99' }).waitFor(WAIT);
    assert.equal((await options(page)).at(-1), 'N-99');
    await page.locator('.column-filter-dropdown .filter-option', { hasText: /^N-99$/ }).click();
    assert.equal(await status(page), 'Property Editor • 299 parts of 300 parts • 299/300 items');
    await page.locator('.column-filter-dropdown .filter-options').evaluate((list) => { list.scrollTop = 0; });
    await page.locator('.column-filter-dropdown .filter-option', { hasText: /^N-1$/ }).waitFor(WAIT);
    assert.ok((await ticks(page)).every(Boolean), 'the options drawn again keep their ticks');
    await page.close();
  });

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
