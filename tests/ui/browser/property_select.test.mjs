// "Select Properties" of the property editor in headless chromium: ticks, Apply and Cancel,
// custom names, and its place when dragged.
//   node --test property_select.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { calls, editorJs, fetchRows, openEditor } from './property_export_fixture.mjs';
import { WAIT, shot, usePage } from './page_harness.mjs';

usePage();

describe('Select Properties', () => {
  const modal = '.property-selection-modal';
  const ticked = (page) => page.locator(`${modal} .property-selection-modal-list input:checked`).evaluateAll((boxes) => boxes.map((b) => b.value));
  const headers = (page) => page.locator('thead tr.header-row th').allTextContents();
  const lastFetch = async (page) => (await calls(page, 'cad_PropertyOverview')).at(-1);

  it('ticks preview columns, Apply picks what the fetch asks for, Cancel keeps the scope', async () => {
    const { page } = await openEditor();
    await page.click('.property-editor-select-columns-btn');
    await page.locator(`${modal}[data-modal-dialog]`).waitFor(WAIT);
    const names = await page.locator(`${modal} .property-selection-modal-checkbox-label`).allTextContents();
    assert.equal(names.length, 14);
    assert.deepEqual(names.slice(4, 8), ['Cost', 'Material', 'Supressed', 'Drawing']);
    assert.deepEqual(await ticked(page), []);
    const box = await page.locator(modal).boundingBox();
    assert.deepEqual([box.x, box.y, box.width], [(1300 - 460) / 2, 850 * 0.2, 460]);
    // A tick previews the columns in the empty editor.
    await page.check(`${modal} input[value="Material"]`);
    await page.check(`${modal} input[value="Cost"]`);
    assert.deepEqual(await headers(page), ['#', 'Number', 'PartName', 'Quantity', 'Document Type', 'Cost', 'Material']);
    await shot(page, 'property-selection-modal.png');
    await page.click(`${modal} button[title="Apply selection"]`);
    assert.equal(await page.locator(modal).count(), 0);
    assert.deepEqual(await page.locator('.property-editor-custom-columns-select').evaluate((s) => [...s.selectedOptions].map((o) => o.value)), ['Cost', 'Material']);
    await fetchRows(page);
    let args = await lastFetch(page);
    assert.deepEqual(args.customColumns, ['Cost', 'Material']);
    assert.equal(args.topLevelOnly, true);

    // With rows loaded, a tick leaves the table and its edits alone.
    await editorJs(page, `editor.dataManager.updateCellValue(0, 'Number', 'edited'); editor.updateTableBodyOnly();`);
    await page.click('.property-editor-select-columns-btn');
    await page.locator(modal).waitFor(WAIT);
    assert.deepEqual(await ticked(page), ['Cost', 'Material']);
    await page.check(`${modal} input[value="Supplier"]`);
    assert.equal(await page.locator('tbody tr[data-position]').count(), 5);
    assert.equal(await page.locator('tbody tr[data-position="0"] .property-cell[data-column="Number"]').textContent(), 'edited');
    // The scope changes at once, even when the modal is left with Cancel.
    await page.uncheck(`${modal} .property-editor-scope-checkbox`);
    await page.click(`${modal} button[title="Cancel"]`);
    await fetchRows(page);
    args = await lastFetch(page);
    assert.equal(args.topLevelOnly, false);
    assert.deepEqual(args.customColumns, ['Cost', 'Material'], 'Cancel applies no ticks');
    await page.close();
  });

  it('Select All, Clear, custom names added, refused and removed, Escape and outside presses', async () => {
    const { page } = await openEditor();
    await page.click('.property-editor-select-columns-btn');
    await page.locator(modal).waitFor(WAIT);
    await page.click(`${modal} button[title="Select all"]`);
    assert.equal((await ticked(page)).length, 14);
    await page.click(`${modal} button[title="Clear selection"]`);
    assert.deepEqual(await ticked(page), []);
    const hint = page.locator(`${modal} .property-selection-hint`);
    const add = async (text, how = 'button') => {
      await page.fill(`${modal} input[placeholder="Property name"]`, text);
      if (how === 'enter') await page.press(`${modal} input[placeholder="Property name"]`, 'Enter');
      else await page.click(`${modal} button[title="Add custom property"]`);
    };
    await add('quantity');
    assert.equal(await hint.textContent(), 'This property is already included by default.');
    await page.type(`${modal} input[placeholder="Property name"]`, 'x');
    assert.equal(await hint.textContent(), '', 'typing clears the hint');
    await add('drawing');
    assert.equal(await hint.textContent(), 'This column already exists.');
    await add('  Coating  ', 'enter');
    assert.equal(await hint.textContent(), '');
    assert.equal(await page.inputValue(`${modal} input[placeholder="Property name"]`), '');
    await add('<img src=x onerror=alert(1)>');
    assert.deepEqual(await ticked(page), ['Coating', '<img src=x onerror=alert(1)>']);
    assert.equal(await page.locator(`${modal} img`).count(), 0, 'a name is text');
    assert.deepEqual((await headers(page)).slice(-2), ['Coating', '<img src=x onerror=alert(1)>']);
    await page.click(`${modal} label[data-property="<img src=x onerror=alert(1)>"] button[title="Remove custom property"]`);
    assert.deepEqual(await ticked(page), ['Coating']);
    assert.equal((await headers(page)).at(-1), 'Coating');
    await shot(page, 'property-selection-custom.png');

    // Escape closes it before any other listener hears it.
    await page.evaluate(() => { window.__escapes = 0; document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes += 1; }, true); });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator(modal).count(), 0);
    assert.equal(await page.evaluate(() => window.__escapes), 0);
    // Opened again: the custom name is still listed, unticked (nothing was applied).
    await page.click('.property-editor-select-columns-btn');
    await page.locator(modal).waitFor(WAIT);
    assert.equal(await page.locator(`${modal} label[data-property="Coating"] button[title="Remove custom property"]`).count(), 1);
    assert.deepEqual(await ticked(page), []);
    // Its own button closes it; a press inside keeps it; a press outside closes it.
    await page.click('.property-editor-select-columns-btn');
    assert.equal(await page.locator(modal).count(), 0);
    await page.click('.property-editor-select-columns-btn');
    await page.click(`${modal} .property-selection-modal-body`, { position: { x: 5, y: 5 } });
    assert.equal(await page.locator(modal).count(), 1);
    await page.click('.property-editor-status-bar');
    assert.equal(await page.locator(modal).count(), 0);
    await page.click('.property-editor-select-columns-btn');
    await page.click(`${modal} .property-selection-modal-close`);
    assert.equal(await page.locator(modal).count(), 0);
    await page.close();
  });

  it('dragged by its header, it stays 8 px inside the window', async () => {
    const { page } = await openEditor();
    await page.click('.property-editor-select-columns-btn');
    const header = page.locator(`${modal} .property-selection-modal-header`);
    await header.waitFor(WAIT);
    const start = await page.locator(modal).boundingBox();
    // Low in the header: dragged to the top, its upper part lies under the title bar.
    const low = (await header.boundingBox()).height - 5;
    const grab = { x: start.x + 100, y: start.y + low };
    const drag = async (x, y) => {
      await page.mouse.move(grab.x, grab.y);
      await page.mouse.down();
      await page.mouse.move(x, y, { steps: 4 });
      await page.mouse.up();
      const box = await page.locator(modal).boundingBox();
      grab.x = box.x + 100;
      grab.y = box.y + low;
      return box;
    };
    let box = await drag(grab.x - 50, grab.y + 40);
    assert.deepEqual([box.x, box.y], [start.x - 50, start.y + 40]);
    box = await drag(-400, -300);
    assert.deepEqual([box.x, box.y], [8, 8]);
    box = await drag(5000, 5000);
    assert.equal(box.x, 1300 - 8 - box.width);
    assert.equal(Math.round(box.y), Math.round(850 - 8 - box.height));
    assert.equal(await page.locator(modal).count(), 1, 'a drag is no outside press');
    await shot(page, 'property-selection-dragged.png');
    await page.close();
  });
});
