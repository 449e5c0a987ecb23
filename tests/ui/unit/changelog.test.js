import { describe, expect, it, vi } from 'vitest';
import { ChangelogManager, CSV_COLUMNS, csvCell, localDateTime, localDateTimeFormat } from '../../../ui/src/changelog/ChangelogManager.js';
import { ChangelogOverlay, csvFileName } from '../../../ui/src/changelog/ChangelogOverlay.js';
import { ChangelogService } from '../../../ui/src/changelog/ChangelogService.js';
import { captureConsole } from './capture_console.js';

const logs = captureConsole();

describe('CSV cells', () => {
  it.each([
    ['plain text', 'Steel', 'Steel'],
    ['absent', undefined, '""'],
    ['null', null, '""'],
    ['empty text', '', ''],
    ['a comma', 'Alu, 6061', '"Alu, 6061"'],
    ['a double quote', 'PVC 300 "food"', '"PVC 300 ""food"""'],
    ['a line break', 'two\nlines', '"two\nlines"'],
    ['a formula', '=SUM(A1:A9)', '"\'=SUM(A1:A9)"'],
    ['a plus formula', '+cmd|x', '"\'+cmd|x"'],
    ['a minus formula', '-2+3', '"\'-2+3"'],
    ['an at sign', '@SUM(1)', '"\'@SUM(1)"'],
    ['a leading tab', '\t=1', '"\'\t=1"'],
    ['a leading carriage return', '\r=1', '"\'\r=1"'],
    ['a negative number stays', '-5', '-5'],
    ['a signed decimal stays', '+12.5e3', '+12.5e3'],
    ['a number value', 42, '42'],
    ['zero', 0, '0'],
  ])('%s', (_, value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });
});

function managerWith(records) {
  const manager = new ChangelogManager();
  for (const fields of records) manager.recordChange(fields);
  return manager;
}

describe('the change log store', () => {
  it('exports a header line and one line per record, absent fields as ""', () => {
    const manager = managerWith([
      { partName: 'Frame', property: 'Description', oldValue: 'Old, "quoted"', newValue: '=HYPERLINK("x")', user: 'Ada' },
      { partName: 'Pin', property: 'Quantity', oldValue: 0, newValue: 5, severity: 'low' },
    ]);
    const [a, b] = manager.getAllChanges();
    const lines = manager.exportToCSV().split('\n');
    expect(lines[0]).toBe(CSV_COLUMNS.join(','));
    expect(lines[0]).toBe('Change ID,Date/Time,Session ID,User,Part Name,Part Path,Change Type,Property,Old Value,New Value,Description,Tool Used,Severity,Category');
    const when = (record) => csvCell(new Date(record.timestamp).toLocaleString());
    expect(lines[1]).toBe(`${a.id},${when(a)},${a.sessionId},Ada,Frame,,Unknown,Description,"Old, ""quoted""","'=HYPERLINK(""x"")",,Manual,"",""`);
    expect(lines[2]).toBe(`${b.id},${when(b)},${b.sessionId},Unknown User,Pin,,Unknown,Quantity,0,5,,Manual,low,""`);
    expect(lines).toHaveLength(3);
    expect(a.sessionId).toBe(b.sessionId);
    expect(a.id).not.toBe(b.id);
    expect(new ChangelogManager().exportToCSV()).toBe('No changes to export');
  });

  it('filters by part (any case, contained), type, severity and dates, newest first', () => {
    vi.useFakeTimers();
    try {
      const manager = new ChangelogManager();
      const at = (iso, fields) => { vi.setSystemTime(new Date(iso)); return manager.recordChange(fields); };
      const a = at('2026-12-01T10:00:00Z', { partName: 'Frame Left', changeType: 'property_update', severity: 'high' });
      const b = at('2026-12-05T10:00:00Z', { partName: 'frame right', changeType: 'property_update' });
      const c = at('2026-12-09T10:00:00Z', { partName: 'Pin', changeType: 'rename' });
      const ids = (filters) => manager.getFilteredChanges(filters).map((r) => r.id);
      expect(ids({})).toEqual([c.id, b.id, a.id]);
      expect(ids({ partName: 'FRAME' })).toEqual([b.id, a.id]);
      expect(ids({ changeType: 'rename' })).toEqual([c.id]);
      expect(ids({ severity: 'high' })).toEqual([a.id]);
      expect(ids({ dateFrom: '2026-12-05T10:00:00Z', dateTo: '2026-12-09T09:00:00Z' })).toEqual([b.id]);
      expect(ids({ sessionId: 'other' })).toEqual([]);
      const summary = manager.getSummary();
      expect(summary).toMatchObject({
        totalChanges: 3, changeTypes: { property_update: 2, rename: 1 }, severities: { high: 1 }, categories: {},
        parts: { 'Frame Left': 1, 'frame right': 1, Pin: 1 }, tools: { Manual: 3 }, sessions: { [manager.sessionId]: 3 },
        dateRange: { earliest: a.timestamp, latest: c.timestamp },
      });
      expect(new ChangelogManager().getSummary().dateRange).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });

  it('updates a record by id and tells its subscribers; an unknown id is logged', () => {
    const manager = managerWith([{ partName: 'A' }]);
    const [record] = manager.getAllChanges();
    const seen = vi.fn();
    manager.subscribe('changeUpdated', seen);
    expect(manager.updateDescription(record.id, 'why')).toMatchObject({ id: record.id, description: 'why' });
    expect(manager.getAllChanges()[0].description).toBe('why');
    expect(seen).toHaveBeenCalledWith(expect.objectContaining({ description: 'why' }));
    expect(manager.updateDescription('nope', 'x')).toBeUndefined();
    expect(logs.some((line) => line.includes('Change not found for update: nope'))).toBe(true);
  });
});

// The overlay with animation frames run by hand.
function overlayOf(manager) {
  const frames = [];
  const win = { requestAnimationFrame: (fn) => frames.push(fn), confirm: vi.fn(() => false), Blob, URL: globalThis.URL };
  const overlay = new ChangelogOverlay({ manager, win });
  const runFrame = () => frames.splice(0).forEach((fn) => fn());
  return { overlay, frames, runFrame, win };
}
const rowsShown = () => document.querySelectorAll('.changelog-row').length;
const column = (index) => [...document.querySelectorAll('.changelog-row')].map((row) => row.children[index].textContent);

describe('the local date and time of a record', () => {
  it.each([
    ['a morning', '2026-01-05T07:04:09.000Z'],
    ['an afternoon', '2026-07-19T15:30:00.250Z'],
    ['the turn of a year', '2026-12-31T23:59:59.999Z'],
    ['a time without zone', '2026-03-29T02:30:00'],
    ['no date at all', 'not a date'],
  ])('%s reads as the browser writes it', (_, timestamp) => {
    const expected = new Date(timestamp).toLocaleString();
    expect(localDateTime(timestamp)).toBe(expected);
    expect(localDateTime(timestamp, localDateTimeFormat())).toBe(expected);
  });
});

describe('the change log overlay', () => {
  it('rows of changes made together share a time, each other row shows its own, across batches', () => {
    const times = ['2026-01-05T07:04:09.000Z', '2026-01-05T07:04:09.000Z', '2026-07-19T15:30:00.250Z',
      '2026-01-05T07:04:09.000Z', 'not a date'];
    const records = Array.from({ length: 203 }, (_, i) => ({ partName: `P${i}` }));
    const manager = managerWith(records);
    // The times as if recorded at these moments; the last batch starts with the first one's time.
    manager.getAllChanges().forEach((change, i) => manager.updateChange(change.id, { timestamp: times[i % times.length] }));
    manager.updateChange(manager.getAllChanges()[200].id, { timestamp: times[2] });
    const { overlay, runFrame } = overlayOf(manager);
    overlay.show();
    runFrame();
    runFrame();
    expect(column(0)).toEqual(manager.getAllChanges().map((change) => localDateTime(change.timestamp)));
    expect(new Set(column(0)).size).toBe(3);
    overlay.cleanup();
  });

  it('draws 450 records in three later frames of 200, 200 and 50 rows', { timeout: 60_000 }, () => {
    const manager = managerWith(Array.from({ length: 450 }, (_, i) => ({ partName: `P${i}` })));
    const { overlay, runFrame } = overlayOf(manager);
    overlay.show();
    const counts = [rowsShown()];
    for (let i = 0; i < 3; i++) {
      runFrame();
      counts.push(rowsShown());
    }
    expect(counts).toEqual([0, 200, 400, 450]);
    expect(document.querySelector('.changelog-stats').textContent).toBe('Showing 450 of 450 changes');
    expect(document.querySelectorAll('.changelog-row-alt').length).toBe(225);
    overlay.cleanup();
    expect(document.querySelector('.changelog-overlay')).toBe(null);
  });

  it('sorts by a column: first ascending, again descending, ignoring letter case; Date/Time first ascending', () => {
    const manager = managerWith([{ partName: 'beta' }, { partName: 'Alpha' }, { partName: 'gamma' }]);
    const { overlay, runFrame } = overlayOf(manager);
    overlay.show();
    runFrame();
    expect(column(1)).toEqual(['beta', 'Alpha', 'gamma']);
    overlay.sortTable('partName');
    runFrame();
    expect(column(1)).toEqual(['Alpha', 'beta', 'gamma']);
    overlay.sortTable('partName');
    runFrame();
    expect(column(1)).toEqual(['gamma', 'beta', 'Alpha']);
    expect(overlay.sort).toEqual({ key: 'partName', direction: 'desc' });
    overlay.sort = { key: 'timestamp', direction: 'desc' };
    overlay.sortTable('timestamp');
    expect(overlay.sort.direction).toBe('asc');
    overlay.cleanup();
  });

  it('exports the rows as listed, in their order, under the dated name', () => {
    const manager = managerWith([{ partName: 'b' }, { partName: 'a' }]);
    const { overlay } = overlayOf(manager);
    overlay.show();
    overlay.sortTable('partName');
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
      expect(this.download).toBe(csvFileName());
    });
    const text = overlay.exportCSV();
    expect(clicked).toHaveBeenCalledTimes(1);
    const [b, a] = manager.getAllChanges();
    expect(text.split('\n').slice(1).map((line) => line.split(',')[0])).toEqual([a.id, b.id]);
    expect(csvFileName(new Date('2026-12-15T23:30:00Z'))).toBe('Change_Logg_2026-12-15.csv');
    clicked.mockRestore();
    overlay.cleanup();
  });

  it('a row shows its record: time, part, property, old and new value, and its description in the editor', () => {
    const manager = managerWith([{ partName: 'Arm', property: 'Material', oldValue: 'S235', newValue: 'Alu', description: 'lighter' },
      { partName: 'Pin', property: 'Length', oldValue: 12, newValue: 14.5 }]);
    const { overlay, runFrame } = overlayOf(manager);
    overlay.show();
    runFrame();
    const [first, second] = manager.getAllChanges();
    const shown = [...document.querySelectorAll('.changelog-row')].map((row) => [...row.children].map((td) => td.textContent));
    expect(shown).toEqual([
      [localDateTime(first.timestamp), 'Arm', 'Material', 'S235', 'Alu', ''],
      [localDateTime(second.timestamp), 'Pin', 'Length', '12', '14.5', ''],
    ]);
    expect([...document.querySelectorAll('.changelog-textarea')].map((area) => [area.value, area.placeholder]))
      .toEqual([['lighter', 'Add description...'], ['', 'Add description...']]);
    expect(document.querySelector('.changelog-row .text-danger').textContent).toBe('S235');
    expect(document.querySelector('.changelog-row .text-success').textContent).toBe('Alu');
    overlay.cleanup();
  });

  it('a description is stored 500 ms after the last keystroke, at once on leaving the field, and when the modal goes', () => {
    vi.useFakeTimers();
    try {
      const manager = managerWith([{ partName: 'a' }, { partName: 'b' }, { partName: 'c' }]);
      const { overlay, runFrame } = overlayOf(manager);
      overlay.show();
      runFrame();
      const [first, second, third] = document.querySelectorAll('.changelog-textarea');
      const type = (area, text) => {
        area.value = text;
        area.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const stored = () => manager.getAllChanges().map((change) => change.description);
      type(first, 'wo');
      vi.advanceTimersByTime(400);
      type(first, 'worn');
      vi.advanceTimersByTime(400);
      expect(stored()).toEqual(['', '', '']);
      vi.advanceTimersByTime(100);
      expect(stored()).toEqual(['worn', '', '']);
      second.focus();
      second.blur();
      second.focus();
      type(second, 'bent');
      second.blur();
      expect(stored()).toEqual(['worn', 'bent', '']);
      type(third, 'cut');
      overlay.hide();
      expect(stored()).toEqual(['worn', 'bent', 'cut']);
      vi.advanceTimersByTime(1000);
      expect(stored()).toEqual(['worn', 'bent', 'cut']);
    } finally {
      vi.useRealTimers();
    }
  });


  it('a row waiting hidden gets its description editor when Tab shows it, holding and storing its own record', () => {
    const manager = managerWith(Array.from({ length: 203 }, (_, i) => ({ partName: `P${i}`, description: i >= 199 ? `note ${i}` : '' })));
    const { overlay, runFrame } = overlayOf(manager);
    overlay.show();
    runFrame();
    runFrame();
    const rows = [...document.querySelectorAll('.changelog-row')];
    const editor = (i) => rows[i].querySelector('.changelog-textarea');
    expect([rows.length, rows[200].hidden, editor(200), document.querySelectorAll('.changelog-textarea').length]).toEqual([203, true, null, 200]);
    editor(199).focus();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    expect([rows[200].hidden, editor(200)?.value, rows[201].hidden, editor(201)]).toEqual([false, 'note 200', true, null]);
    editor(200).value = 'note 200, checked';
    editor(200).dispatchEvent(new Event('input', { bubbles: true }));
    overlay.hide();
    expect(manager.getAllChanges().slice(199, 202).map((change) => change.description)).toEqual(['note 199', 'note 200, checked', 'note 201']);
  });
  it('Clear All asks first: declined keeps every record, accepted empties the table', () => {
    const manager = managerWith([{ partName: 'a' }, { partName: 'b' }]);
    const { overlay, win } = overlayOf(manager);
    overlay.show();
    expect(overlay.clearAllChanges()).toBe(false);
    expect(win.confirm).toHaveBeenCalledWith('Are you sure you want to clear the changelog, data can not be restored');
    expect(manager.getAllChanges()).toHaveLength(2);
    win.confirm.mockReturnValue(true);
    expect(overlay.clearAllChanges()).toBe(true);
    expect(manager.getAllChanges()).toHaveLength(0);
    expect(document.querySelector('.changelog-empty-cell').textContent)
      .toBe('No changes recorded yet. Start making modifications to see them here.');
    overlay.cleanup();
  });
});

describe('the change log service', () => {
  class FakeOverlay {
    show() { this.shown = true; }
  }

  it('loads the overlay once the first change is recorded; opening then loads nothing more', async () => {
    const manager = new ChangelogManager();
    const load = vi.fn(async () => ({ ChangelogOverlay: FakeOverlay }));
    const service = new ChangelogService({ changelog: manager, load });
    expect(load).not.toHaveBeenCalled();
    manager.recordChange({ partName: 'A' });
    manager.recordChange({ partName: 'B' });
    expect(load).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(service.module).not.toBeNull());
    const overlay = await service.openOverlay();
    expect(overlay.shown).toBe(true);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('an early load that failed is tried again when the overlay opens', async () => {
    const manager = new ChangelogManager();
    const load = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue({ ChangelogOverlay: FakeOverlay });
    const service = new ChangelogService({ changelog: manager, load });
    manager.recordChange({ partName: 'A' });
    await vi.waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    expect((await service.openOverlay()).shown).toBe(true);
    expect(load).toHaveBeenCalledTimes(2);
  });
});
