// The change log overlay in the built page in headless chromium: its batches, the rows far below
// reached by the wheel, the keyboard and a copy, sorting, keys, Clear All and its CSV.
//   node --test changelog_overlay.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openApp } from './hierarchy_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

// A copy is read back from the clipboard.
usePage({ permissions: ['clipboard-read', 'clipboard-write'] });

// Records go into the page's one change log through the property editor's data manager.
async function recordChanges(page, records) {
  await page.click('.tool-btn[data-tool-id="property-editor"]');
  await page.locator('.property-editor-fetch-btn').waitFor(WAIT);
  await page.evaluate((list) => {
    const log = window.app.toolManager.propertyEditorInstances.get('tool-property-editor').dataManager.changelog;
    for (const fields of list) log.recordChange(fields);
  }, records);
}
const openOverlay = (page) => page.evaluate(() => window.app.uiManager.getDependency('openChangelog')());

describe('change log overlay', () => {
  it('shows 450 records, sorts, traps Tab, keeps records when Clear All is declined, closes on Escape', async () => {
    const { page, dialogs } = await openApp();
    await recordChanges(page, Array.from({ length: 450 }, (_, i) => ({
      partName: i % 2 ? `bracket ${i}` : `Arm ${i}`, property: 'Material', oldValue: 'S235', newValue: `Alu ${i}`,
    })));
    // The first frame that draws the overlay draws the first batch with it.
    const firstFrame = await page.evaluate(async () => {
      await window.app.uiManager.getDependency('openChangelog')();
      return new Promise((resolve) => requestAnimationFrame(() => resolve(document.querySelectorAll('.changelog-overlay .changelog-row').length)));
    });
    assert.equal(firstFrame, 200);
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    assert.equal(await page.locator('.changelog-stats').textContent(), 'Showing 450 of 450 changes');
    assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden');
    await shot(page, 'changelog-overlay.png');

    // The table's height holds every row before the rows far below are shown, and the wheel
    // brings them in; rows drawn in different frames follow each other without a gap.
    const rowHeight = await page.evaluate(() => document.querySelector('.changelog-row').getBoundingClientRect().height);
    const scrollHeight = await page.evaluate(() => document.querySelector('.changelog-table-wrap').scrollHeight);
    assert.ok(scrollHeight > 440 * rowHeight && scrollHeight < 460 * rowHeight + 200, JSON.stringify({ scrollHeight, rowHeight }));
    await page.hover('.changelog-table-wrap');
    const shownAround = () => page.evaluate(() => [...document.querySelectorAll('.changelog-row')].slice(195, 205)
      .every((row) => row.getClientRects().length > 0));
    for (let i = 0; i < 60 && !(await shownAround()); i++) await page.mouse.wheel(0, 400);
    assert.ok(await shownAround(), 'the wheel brought rows 195 to 204 into the table');
    const seam = await page.evaluate(() => {
      const rows = document.querySelectorAll('.changelog-row');
      rows[199].scrollIntoView({ block: 'center' });
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const [last, next] = [rows[199].getBoundingClientRect(), rows[200].getBoundingClientRect()];
        resolve({ gap: next.top - last.bottom, heights: [last.height, next.height] });
      })));
    });
    assert.ok(Math.abs(seam.gap) < 1 && seam.heights.every((h) => h > 20), JSON.stringify(seam));
    // Each header column stands over the same column of cells, in rows of either batch.
    const columns = await page.evaluate(() => {
      const edges = (cells) => [...cells].map((cell) => { const box = cell.getBoundingClientRect(); return [Math.round(box.left), Math.round(box.width)]; });
      const rows = document.querySelectorAll('.changelog-row');
      return { head: edges(document.querySelectorAll('.changelog-table thead th')), first: edges(rows[199].children), second: edges(rows[200].children) };
    });
    assert.equal(columns.head.length, 6);
    assert.deepEqual(columns.first, columns.head);
    assert.deepEqual(columns.second, columns.head);
    assert.ok(columns.head.every(([, width]) => width > 40), JSON.stringify(columns.head));
    await shot(page, 'changelog-overlay-scrolled.png');
    await page.evaluate(() => { document.querySelector('.changelog-table-wrap').scrollTop = 0; });

    // The row under the pointer is marked, from cell to cell and into its description editor.
    const marked = () => page.evaluate(() => [...document.querySelectorAll('.changelog-row')].flatMap((row, i) => (row.classList.contains('hover') ? [i] : [])));
    for (const [target, expected] of [['.changelog-row:nth-child(1) td:nth-child(2)', [0]], ['.changelog-row:nth-child(1) td:nth-child(5)', [0]],
      ['.changelog-row:nth-child(2) textarea', [1]], ['.changelog-header', []]]) {
      await page.hover(target);
      assert.deepEqual(await marked(), expected, target);
    }

    const names = () => page.evaluate(() => [...document.querySelectorAll('.changelog-row td:nth-child(2)')].slice(0, 3).map((td) => td.textContent));
    await page.click('th[data-sort="partName"]');
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    assert.deepEqual(await names(), ['Arm 0', 'Arm 10', 'Arm 100']);
    await page.click('th[data-sort="partName"]');
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    assert.deepEqual(await names(), ['bracket 99', 'bracket 97', 'bracket 95']);

    // Tab from the last focusable goes to the first, Shift+Tab back.
    await page.locator('.changelog-modal .btn-danger').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'changelog-close-btn');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'btn btn-danger');

    await page.click('.changelog-modal .btn-danger');
    assert.deepEqual(dialogs, ['Are you sure you want to clear the changelog, data can not be restored']);
    assert.equal(await page.locator('.changelog-row').count(), 450);
    await page.click('.changelog-header');
    assert.equal(await page.locator('.changelog-overlay').count(), 1, 'a click inside the dialog keeps it');
    await page.keyboard.press('Escape');
    await page.locator('.changelog-overlay').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.evaluate(() => document.body.style.overflow), '');
    await page.close();
  });

  it('scrolled to the end of the rows drawn so far, the next batch is drawn into the view as it comes', async () => {
    const { page } = await openApp();
    await recordChanges(page, Array.from({ length: 650 }, (_, i) => ({ partName: `Arm ${i}` })));
    const shown = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const rows = () => document.querySelectorAll('.changelog-row');
      await window.app.uiManager.getDependency('openChangelog')();
      while (rows().length < 200) await frame();
      const wrap = document.querySelector('.changelog-table-wrap');
      wrap.scrollTop = wrap.scrollHeight;
      // Read in the frame that brought the second batch, before any scroll that would show it.
      while (rows().length < 400) await frame();
      return [...rows()].slice(200, 206).map((row) => !row.hidden);
    });
    assert.deepEqual(shown, Array(6).fill(true));
    await page.close();
  });

  it('rows out of view are reached by Tab and held by a copy and the export', async () => {
    const { page } = await openApp();
    await recordChanges(page, Array.from({ length: 450 }, (_, i) => ({ partName: `Arm ${i}`, property: 'Material', oldValue: 'S235', newValue: `Alu ${i}` })));
    await openOverlay(page);
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    const rendered = (index) => page.evaluate((i) => document.querySelectorAll('.changelog-row')[i].getClientRects().length > 0, index);
    assert.equal(await rendered(449), false, 'the last row is not drawn before it is needed');

    // Selected from the first row to the last, the copy holds every row, drawn or not.
    await page.evaluate(() => {
      const rows = document.querySelectorAll('.changelog-row');
      const range = document.createRange();
      range.setStartBefore(rows[0]);
      range.setEndAfter(rows[rows.length - 1]);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    await page.keyboard.press('Control+C');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const missing = Array.from({ length: 450 }, (_, i) => `Alu ${i}`).filter((text) => !new RegExp(`\\b${text}\\b`).test(copied));
    assert.deepEqual(missing, []);
    await page.evaluate(() => getSelection().removeAllRanges());

    // The export holds every record, the rows not yet drawn among them, in the table's order.
    const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.click('.changelog-modal .btn-accent')]);
    const exported = readFileSync(await download.path(), 'utf8').split('\n').slice(1)
      .map((line) => line.match(/,S235,(Alu \d+),/)?.[1] ?? line);
    assert.deepEqual(exported, Array.from({ length: 450 }, (_, i) => `Alu ${i}`));
    await page.close();

    // Tab goes from each row's description to the next row's, on past the first batch, and
    // Shift+Tab back, also when the keys come faster than frames (nothing waits between them).
    const next = await openApp();
    await recordChanges(next.page, Array.from({ length: 450 }, (_, i) => ({ partName: `Arm ${i}` })));
    await openOverlay(next.page);
    await next.page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 450, null, WAIT);
    await next.page.evaluate(() => {
      window.visited = [];
      // The row whose description has the focus.
      document.addEventListener('focusin', (event) => window.visited.push(event.target.matches('.changelog-textarea')
        ? [...document.querySelectorAll('.changelog-row')].indexOf(event.target.closest('.changelog-row')) : -1));
    });
    await next.page.locator('.changelog-textarea').first().focus();
    // Sent at once, the keys reach the page between two frames.
    const cdp = await next.page.context().newCDPSession(next.page);
    const tab = (modifiers) => ['rawKeyDown', 'keyUp'].map((type) => cdp.send('Input.dispatchKeyEvent',
      { type, modifiers, key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 }));
    await Promise.all([...Array.from({ length: 240 }, () => tab(0)), ...Array.from({ length: 30 }, () => tab(8))].flat());
    const visited = await next.page.evaluate(() => window.visited);
    assert.deepEqual(visited, [...Array.from({ length: 241 }, (_, i) => i), ...Array.from({ length: 30 }, (_, i) => 239 - i)]);
    await shot(next.page, 'changelog-tabbed.png');

    // Scrolled straight to the end, the rows above the drawn ones still wait hidden; Shift+Tab
    // from the first drawn one goes up through them. How far the rows near the walk above were
    // shown depends on how many frames came between its keys, so the drawn run at the end is
    // found from its own edge: the row after the last hidden one.
    await next.page.evaluate(() => { document.querySelector('.changelog-table-wrap').scrollTop = 1e6; });
    await next.page.waitForFunction(() => !document.querySelectorAll('.changelog-row')[449].hidden, null, WAIT);
    const top = await next.page.evaluate(() => {
      const rows = [...document.querySelectorAll('.changelog-row')];
      const first = rows.findLastIndex((row) => row.hidden) + 1;
      if (first > 0) rows[first].querySelector('.changelog-textarea').focus({ preventScroll: true });
      window.visited = [];
      return first;
    });
    assert.ok(top > 300, `hidden rows stand between the walk's rows and the drawn ones at the end (${top})`);
    await Promise.all(Array.from({ length: 20 }, () => tab(8)).flat());
    assert.deepEqual(await next.page.evaluate(() => window.visited), Array.from({ length: 20 }, (_, i) => top - 1 - i));
    await next.page.close();
  });

  it('Export CSV downloads the listed records, spreadsheet formulas neutralised', async () => {
    const { page } = await openApp();
    await recordChanges(page, [
      { partName: 'Frame', property: 'Description', oldValue: 'Old, "quoted"', newValue: '=HYPERLINK("http://x")' },
      { partName: 'Pin', property: 'Quantity', oldValue: '-5', newValue: '@SUM(A1)', severity: 'low' },
    ]);
    await openOverlay(page);
    await page.waitForFunction(() => document.querySelectorAll('.changelog-row').length === 2, null, WAIT);
    const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.click('.changelog-modal .btn-accent')]);
    assert.match(download.suggestedFilename(), /^Change_Logg_\d{4}-\d{2}-\d{2}\.csv$/);
    const text = readFileSync(await download.path(), 'utf8');
    const lines = text.split('\n');
    assert.equal(lines[0], 'Change ID,Date/Time,Session ID,User,Part Name,Part Path,Change Type,Property,Old Value,New Value,Description,Tool Used,Severity,Category');
    assert.equal(lines.length, 3);
    assert.ok(lines[1].endsWith(',Unknown User,Frame,,Unknown,Description,"Old, ""quoted""","\'=HYPERLINK(""http://x"")",,Manual,"",""'), lines[1]);
    assert.ok(lines[2].endsWith(',Unknown User,Pin,,Unknown,Quantity,-5,"\'@SUM(A1)",,Manual,low,""'), lines[2]);
    await shot(page, 'changelog-export.png');
    await page.close();
  });
});
