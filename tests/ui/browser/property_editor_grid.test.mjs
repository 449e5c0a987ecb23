// The property grid's search box and value lists in the built page in headless chromium, with
// the shared fake bridge as the tool server.
//   node --test property_editor_grid.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLUE, buttonColour, cell, dropdown, editor, fetchRows, filterButton, numbers, openEditor, options, selectedRows, status, texts, ticks } from './property_grid_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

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
});
