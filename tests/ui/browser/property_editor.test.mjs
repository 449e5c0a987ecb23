// The property editor in the built page in headless chromium, with the shared fake bridge as
// the tool server: progressive load, status bar, search and filters, widths, editing, fill and
// undo, Cancel, failed fetches.
//   node --test property_editor.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, openPropertyEditor, shot, usePage } from './page_harness.mjs';

usePage();

// The tool server's answer is made in the page by window.__overview (args) -> value or promise.
const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview'], tools_count: 1 },
  mcp_call_tool: (args) => window.__overview(args),
  'plugin:fs|write_text_file': null,
}`;

// Rows of a sample assembly: row i (from 1) has Number N-i, Cost i, a path and a parent.
const sampleSource = `window.__sample = (n, extra = {}) => ({
  headers: ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Document Type', 'Number', 'Cost', 'Material', 'Mass'],
  rows: Array.from({ length: n }, (_, k) => {
    const i = k + 1;
    return ['/cad/p' + i + (i % 10 === 0 ? '.SLDASM' : '.SLDPRT'), '/cad/top.SLDASM', (extra[i] ?? 'Part ' + i), i % 3, 'Part', 'N-' + i, String(i), 'S235', 1000 * i];
  }),
});`;

const openEditor = () => openPropertyEditor(TABLE, { width: 1400, height: 900, init: sampleSource });

const editor = (page, body) => page.evaluate(`(() => { const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor'); ${body} })()`);
const statusText = (page) => page.locator('.property-editor-status-bar .status-left').textContent();

async function fetchRows(page, n, extra = {}) {
  await page.evaluate(([count, names]) => { window.__overview = () => window.__sample(count, names); }, [n, extra]);
  await page.click('.property-editor-fetch-btn');
  await page.waitForFunction((count) => document.querySelector('.property-editor-status-bar')?.textContent.includes(`${count} items`)
    && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, n, WAIT);
}

// The editor writes the cache in idle time: this waits for that write, then reads the cache.
async function cachedTable(page) {
  await page.waitForFunction(() => !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').cacheService.hasPendingWrite,
    null, WAIT);
  return page.evaluate(() => JSON.parse(localStorage.getItem('harnu-assembly-cache')).data);
}

const cell = (page, position, column) => page.locator(`tbody tr[data-position="${position}"] .property-cell[data-column="${column}"]`);

// Drags the fill handle of a cell in `column` from row `from` down or up to row `to`.
async function dragFill(page, column, from, to) {
  const handle = await cell(page, from, column).locator('.cell-drag-handle').boundingBox();
  const target = await cell(page, to, column).boundingBox();
  await page.mouse.move(handle.x + 5, handle.y + 5);
  await page.mouse.down();
  await page.mouse.move(target.x + 20, target.y + 10, { steps: 5 });
  await page.waitForTimeout(20);
  await page.mouse.move(target.x + 21, target.y + 11);
  await page.mouse.up();
}

// Scrolls the grid; the virtual window follows: the first drawn row is within the overscan above it.
// Waits for the scroll event and the frames after it: the window the grid draws for this place,
// not one left from the place before, which may already hold the row at the top.
async function scrollTo(page, top) {
  await page.evaluate((t) => new Promise((resolve) => {
    const scroller = document.querySelector('.table-container');
    if (scroller.scrollTop === t) return resolve();
    scroller.addEventListener('scroll', () => requestAnimationFrame(() => requestAnimationFrame(resolve)), { once: true });
    scroller.scrollTop = t;
  }), top);
  await page.waitForFunction((t) => {
    const height = window.app.toolManager.propertyEditorInstances.get('tool-property-editor').virtualizer.rowHeight;
    return !!document.querySelector(`tbody tr[data-position="${Math.floor(t / height)}"]`);
  }, top, WAIT);
}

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

    await cell(page, 4, 'Cost').dblclick();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('12.5');
    await page.keyboard.press('Enter');
    assert.equal(await cell(page, 4, 'Cost').locator('.cell-content').textContent(), '12.5');
    assert.equal(await page.locator('.cell-focused').getAttribute('data-column'), 'Cost');
    assert.equal(await page.locator('.cell-focused').evaluate((e) => e.parentElement.dataset.position), '4');
    assert.equal(await changes(), before + 1);
    assert.equal(await statusText(page), 'Property Editor • 5 parts • 5 items');
    const cached = await cachedTable(page);
    assert.equal(cached.Rows[4][cached.Headers.indexOf('Cost')], '12.5');
    assert.equal(cached.Rows[0][cached.Headers.indexOf('Quantity')], 1);
    assert.equal(cached.Rows[2][cached.Headers.indexOf('Quantity')], 0, 'a quantity of 0 stays 0');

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

  it('a wide table scrolled fast down, across and back: every drawn cell holds its row\'s value; only columns near the view lay out', async () => {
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
      for (const tr of trs) {
        const row = editor.displayedRows[Number(tr.dataset.position)];
        for (const td of tr.querySelectorAll('.property-cell')) {
          const value = String(row[td.dataset.column] ?? '');
          const content = td.querySelector('.cell-content');
          if (content.textContent !== value || td.dataset.value !== value) wrong.push(`${tr.dataset.position} ${td.dataset.column}: ${content.textContent}`);
          const box = td.getBoundingClientRect();
          const laidOut = content.getClientRects().length > 0;
          if (box.right > view.left && box.left < view.right && !laidOut) wrong.push(`${tr.dataset.position} ${td.dataset.column} in view, not drawn`);
          if (laidOut) drawnColumns.add(td.dataset.column);
          else hidden += 1;
        }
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

    // The body drawn afresh at this place is the same body.
    const body = () => page.evaluate(() => [...document.querySelectorAll('tbody tr[data-position]')].map((tr) => tr.outerHTML));
    const reused = await body();
    await editor(page, 'window.__oldTable = editor.getTable(); editor.updateTableContentOnly();');
    await page.waitForFunction((first) => document.querySelector('.property-table') !== window.__oldTable
      && document.querySelector('.property-table tbody tr[data-position]')?.outerHTML === first, reused[0], WAIT);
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
