import { beforeEach, describe, expect, it } from 'vitest';
import { CacheManager } from '../../../ui/src/services/cacheManager.js';
import { ChangelogManager } from '../../../ui/src/changelog/ChangelogManager.js';
import { PropertyEditorDataManager, formatAssemblyPartText } from '../../../ui/src/property-editor/PropertyEditorDataManager.js';
import { formatMassValue, toPropertyTable, toRowObjectList } from '../../../ui/src/property-editor/tableConversion.js';
import { getDisplayColumnName, getRowId, isColumnEditable } from '../../../ui/src/property-editor/columns.js';
import { computeFillValues } from '../../../ui/src/property-editor/fillValues.js';
import { captureConsole } from './capture_console.js';

const logs = captureConsole();
beforeEach(() => localStorage.clear());

describe('assembly cache', () => {
  it('writes the envelope, reads its data, reports its size and clears it', async () => {
    const cache = new CacheManager();
    expect(await cache.readCache()).toBeNull();
    expect(await cache.getCacheInfo()).toBeNull();
    expect(await cache.writeCache({ headers: ['A'], rows: [[0]] })).toBe(true);
    const text = localStorage.getItem('harnu-assembly-cache');
    const envelope = JSON.parse(text);
    expect(envelope.version).toBe('1.0');
    expect(text).toContain('\n  "version"');
    expect(new Date(envelope.timestamp).toISOString()).toBe(envelope.timestamp);
    expect(await cache.readCache()).toEqual({ headers: ['A'], rows: [[0]] });
    expect(await cache.hasValidCache()).toBe(true);
    expect(await cache.getCacheInfo()).toEqual({ timestamp: envelope.timestamp, version: '1.0', size: text.length, hasData: true });
    expect(await cache.clearCache()).toBe(true);
    expect(await cache.hasValidCache()).toBe(false);
  });

  it.each([
    ['no JSON', '{oops', 'Failed to read cache:', null],
    ['no data', JSON.stringify({ timestamp: 't', version: '1.0' }), 'Invalid cache structure', { hasData: false }],
    ['no timestamp', JSON.stringify({ version: '1.0', data: 1 }), 'Invalid cache structure', { hasData: true }],
  ])('a stored text with %s reads as null and never throws', async (_, text, log, info) => {
    localStorage.setItem('harnu-assembly-cache', text);
    const cache = new CacheManager();
    expect(await cache.readCache()).toBeNull();
    expect(logs.some((l) => l.includes(log))).toBe(true);
    const got = await cache.getCacheInfo();
    if (info === null) expect(got).toBeNull();
    else expect(got).toMatchObject(info);
  });

  it('a full storage answers false on write; a failing removal answers false on clear', async () => {
    const broken = { setItem() { throw new Error('QuotaExceededError'); }, removeItem() { throw new Error('locked'); } };
    const cache = new CacheManager(() => broken);
    expect(await cache.writeCache({ a: 1 })).toBe(false);
    expect(await cache.clearCache()).toBe(false);
    expect(logs.some((l) => l.includes('Failed to write cache:'))).toBe(true);
    expect(logs.some((l) => l.includes('Failed to clear cache:'))).toBe(true);
  });
});

describe('table conversion and the mass rule', () => {
  it.each([
    ['grams', 'Mass', 1500, '1.5'],
    ['kilograms', 'Mass (kg)', 12.34, '12.3'],
    ['kilograms, other case', 'mass(KG)', 2, '2.0'],
    ['numeric text', 'MASS', '250', '0.3'],
    ['not a number', 'Mass', 'abc', 'abc'],
    ['empty text', 'Mass', '', ''],
    ['blank text', 'Mass', '  ', ''],
    ['null', 'Mass', null, ''],
    ['missing', 'Mass', undefined, ''],
    ['zero', 'Mass', 0, '0.0'],
  ])('%s', (_, header, value, shown) => {
    expect(formatMassValue(header, value)).toBe(shown);
  });

  it('converts list and object rows in either key case, keeping other values as received', () => {
    const table = toPropertyTable({ Headers: ['PartName', 'Mass', 'Quantity', 'IsSuppressed'],
      Rows: [['Bracket', 1500, 2, false], { PartName: 'Rail', Mass: null, Quantity: 0 }, 'junk'] });
    expect(table.columns).toEqual(['PartName', 'Mass (kg)', 'Quantity', 'IsSuppressed']);
    expect(table.data).toEqual([
      { PartName: 'Bracket', 'Mass (kg)': '1.5', Quantity: 2, IsSuppressed: false },
      { PartName: 'Rail', 'Mass (kg)': '', Quantity: 0, IsSuppressed: '' },
      { PartName: '', 'Mass (kg)': '', Quantity: '', IsSuppressed: '' },
    ]);
    expect(toPropertyTable({ headers: ['Mass'], rows: [] })).toEqual({ columns: ['Mass (kg)'], data: [] });
    const ready = { columns: ['A'], data: [{ A: 1 }] };
    expect(toPropertyTable(ready)).toBe(ready);
    expect(toPropertyTable(toPropertyTable({ headers: ['Mass'], rows: [[1500]] })).data).toEqual([{ 'Mass (kg)': '1.5' }]);
    expect(toPropertyTable({ success: false, message: 'x' })).toBeNull();
    expect(toRowObjectList({ headers: ['Mass'], rows: [[1500]] })).toEqual([{ 'Mass (kg)': 1500 }]);
    expect(toRowObjectList({ headers: ['A'], rows: [7] })).toEqual([]);
  });
});

describe('columns and row identity', () => {
  it.each([
    ['Number', true], ['FilePath', true], ['revision', false], ['Quantity', false], ['MASS (KG)', false], ['Cost', true],
  ])('%s editable: %s', (name, editable) => expect(isColumnEditable(name)).toBe(editable));

  it.each([['IsSuppressed', 'Supressed'], ['has_drawing', 'Drawing'], ['mass (kg)', 'Mass (kg)'], ['Cost', 'Cost']])(
    '%s is shown as %s', (name, shown) => expect(getDisplayColumnName(name)).toBe(shown));

  it.each([
    [{ FilePath: 'C:\\a.SLDPRT', 'File Path': 'x' }, 'C:\\a.SLDPRT'],
    [{ FilePath: '', 'Part Path': 'p.SLDPRT' }, 'p.SLDPRT'],
    [{ FilePath: 5, Name: 'n' }, '{"FilePath":5,"Name":"n"}'],
  ])('row id of %j', (row, id) => expect(getRowId(row)).toBe(id));
});

describe('data model', () => {
  function model(rows = [{ PartName: 'A', Cost: 0, Number: '' }, { PartName: 'B', Cost: 1 }]) {
    const changelog = new ChangelogManager();
    const data = new PropertyEditorDataManager({ changelog });
    const heard = [];
    data.setCallbacks({ onDataChange: (n) => heard.push(n.changeType), onFilterChange: (f) => heard.push(['filter', f.filteredCount]) });
    data.loadData({ columns: ['PartName', 'Cost', 'Number'], data: rows });
    return { data, changelog, heard };
  }

  it('refuses a malformed table', () => {
    const { data } = model();
    for (const bad of [null, { columns: [] }, { data: [] }]) {
      expect(() => data.loadData(bad)).toThrow('Invalid JSON structure. Expected {columns: [], data: []}');
    }
  });

  it('an edit records a change, an unchanged commit pushes a step and records nothing, undo restores', () => {
    const { data, changelog, heard } = model();
    const row = data.data[0];
    expect(data.updateCellByObject(row, 'Cost', '5')).toBe(true);
    expect(data.hasUnsavedChanges).toBe(true);
    expect(data.updateCellByObject(row, 'Cost', '5')).toBe(true);
    expect(data.undoHistory.map((s) => s.description)).toEqual(['Changed Cost in row 1', 'Changed Cost in row 1']);
    const records = changelog.getAllChanges();
    expect(records).toHaveLength(1);
    // 0 is a real old value, not "empty".
    expect(records[0]).toMatchObject({ partName: 'A', property: 'Cost', oldValue: 0, newValue: '5', changeType: 'property_update' });
    expect(data.performUndo()).toEqual({ operation: 'cell edit', description: 'Changed Cost in row 1' });
    expect(data.performUndo()).toEqual({ operation: 'cell edit', description: 'Changed Cost in row 1' });
    expect(row.Cost).toBe(0);
    expect(data.data[0]).toBe(row);
    expect(data.hasUnsavedChanges).toBe(true);
    expect(data.performUndo()).toBe(false);
    expect(heard).toEqual(['data-load', 'cell-edit', 'cell-edit', ['filter', 2], 'undo-operation', ['filter', 2], 'undo-operation']);
    expect(data.updateCellValue(9, 'Cost', 'x')).toBe(false);
    expect(logs.some((l) => l.includes('Failed to find row for update: 9'))).toBe(true);
    expect(data.updateCellByObject({ PartName: 'gone' }, 'Cost', 'x')).toBe(false);
    // A copy with the same values is found by its JSON text.
    expect(data.updateCellByObject({ PartName: 'B', Cost: 1 }, 'Cost', '2')).toBe(true);
    expect(data.data[1].Cost).toBe('2');
  });

  it('the unsaved flag follows the cells: an edit back to the saved value clears it, save clears it', () => {
    const { data } = model();
    data.updateCellValue(0, 'Number', 'N-1');
    expect(data.hasUnsavedChanges).toBe(true);
    data.updateCellValue(0, 'Number', '');
    expect(data.hasUnsavedChanges).toBe(false);
    data.updateCellValue(1, 'Number', 'N-2');
    expect(data.originalData).toEqual([{ PartName: 'A', Cost: 0, Number: '' }, { PartName: 'B', Cost: 1 }]);
    data.performUndo();
    expect('Number' in data.data[1]).toBe(false);
    // The flag stays up after an undo until the next save.
    expect(data.hasUnsavedChanges).toBe(true);
    data.saveChanges();
    expect(data.hasUnsavedChanges).toBe(false);
    data.updateCellValue(1, 'Cost', 1);
    expect(data.hasUnsavedChanges).toBe(false);
  });

  it('keeps 50 undo steps of 60 edits; loads and clear empty the history', () => {
    const { data } = model();
    for (let i = 1; i <= 60; i += 1) data.updateCellValue(0, 'Cost', String(i));
    let undone = 0;
    while (data.performUndo()) undone += 1;
    expect(undone).toBe(50);
    expect(data.data[0].Cost).toBe('10');
    data.updateCellValue(0, 'Cost', 'x');
    data.loadData({ columns: ['Cost'], data: [{ Cost: 1 }] });
    expect(data.performUndo()).toBe(false);
    data.updateCellValue(0, 'Cost', 'y');
    data.clearData();
    expect(data.canUndo()).toBe(false);
    expect(data.getDataState()).toMatchObject({ data: [], columns: [], hasUnsavedChanges: false });
  });

  it('a fill is one undo step and records only changed cells; bad indexes are skipped', () => {
    const { data, changelog } = model([{ N: '7' }, { N: '1' }, { N: '9' }, { N: '' }]);
    expect(data.updateCellsWithFillAtRows([1, 2, 'x', 3], 'N', ['8', '9', '10', '11'])).toBe(2);
    expect(data.undoHistory.map((s) => s.description)).toEqual(['Filled 4 cells in N']);
    expect(changelog.getAllChanges().map((r) => [r.oldValue, r.newValue])).toEqual([['1', '8'], ['', '11']]);
    data.performUndo();
    expect(data.data.map((r) => r.N)).toEqual(['7', '1', '9', '']);
    expect(data.updateCellsWithFillAtRows([], 'N', [])).toBe(0);
    expect(data.canUndo()).toBe(false);
  });

  it('appending rows keeps edits and undo steps', () => {
    const { data } = model();
    data.updateCellValue(0, 'Cost', '3');
    data.appendRows([{ PartName: 'C', Cost: 2 }]);
    expect(data.data.map((r) => r.Cost)).toEqual(['3', 1, 2]);
    expect(data.canUndo()).toBe(true);
  });

  it.each([
    [{ 'Part Name': '  Bracket  ' }, 'Bracket'],
    [{ FilePath: 'C:\\A\\B\\bracket.mk2.SLDPRT' }, 'bracket.mk2'],
    [{ Name: ' ', path: '/x/y/rail' }, 'rail'],
    [{ Title: 5 }, 'Row 1'],
  ])('part name of %j is %s', (row, name) => {
    const data = new PropertyEditorDataManager({ changelog: null });
    data.loadData({ columns: Object.keys(row), data: [row] });
    expect(data.getPartNameForRow(0)).toBe(name);
    expect(data.getPartNameForRow(4)).toBe('Row 5');
  });

  it('counts assemblies and parts, filtered and total, and words them', () => {
    const data = new PropertyEditorDataManager({ changelog: null });
    const rows = [{ FilePath: 'a.SLDASM' }, { FilePath: 'b.sldprt' }, { FilePath: '' }];
    data.loadData({ columns: ['FilePath'], data: rows });
    expect(data.getStatistics()).toMatchObject({ totalRows: 3, filteredRows: 3, totalAssemblies: 1, totalParts: 1,
      hasFilepathColumn: true, activeFilterCount: 0 });
    data.filterView = () => ({ rows: [rows[1]], activeFilterCount: 2 });
    expect(data.getStatistics()).toMatchObject({ filteredRows: 1, filteredAssemblies: 0, filteredParts: 1, activeFilterCount: 2 });
    // The ending as upper-cased, in any case and also where upper-casing changes the letters.
    const paths = ['c:/a.sldasm', 'b.SldAsm', '.SLDASM', 'x.\u017fldasm', 'x.SLDAS\u00dc', 'x.sldasm.bak', 'SLDASM', 'x.SLDPRT', '\u00e4.SLDASM'];
    data.loadData({ columns: ['FilePath'], data: paths.map((FilePath) => ({ FilePath })) });
    const assemblies = paths.filter((p) => p.toUpperCase().endsWith('.SLDASM')).length;
    expect(assemblies).toBe(5);
    expect(data.getStatistics()).toMatchObject({ totalAssemblies: assemblies, totalParts: paths.length - assemblies });
    expect(formatAssemblyPartText({ assemblies: 1, parts: 1 })).toBe('1 assembly and 1 part');
    expect(formatAssemblyPartText({ assemblies: 2, parts: 0 })).toBe('2 assemblies');
    expect(formatAssemblyPartText({ assemblies: 0, parts: 3 })).toBe('3 parts');
    expect(formatAssemblyPartText({ assemblies: 0, parts: 0 })).toBe('0 items');
  });
});

describe('fill values', () => {
  it.each([
    ['7 three rows down', '7', 0, [0, 1, 2, 3], ['7', '8', '9', '10']],
    ['7 two rows up', '7', 2, [2, 1, 0], ['7', '6', '5']],
    ['a negative decimal', '-1.5', 0, [0, 1, 2], ['-1.5', '-0.5', '0.5']],
    ['decimals kept', '1.10', 0, [0, 1, 2], ['1.10', '2.10', '3.10']],
    ['a number with a unit is copied', '12 mm', 0, [0, 1, 2], ['12 mm', '12 mm', '12 mm']],
    ['a code is copied', 'A-1', 0, [0, 1, 2], ['A-1', 'A-1', 'A-1']],
    ['a material is copied', '6061-T6', 0, [0, 1], ['6061-T6', '6061-T6']],
    ['an exponent is copied', '1e3', 0, [0, 1], ['1e3', '1e3']],
    ['blanks around a number', ' 4 ', 1, [1, 2], [' 4 ', '5']],
  ])('%s', (_, source, row, targets, values) => {
    expect(computeFillValues(source, row, targets)).toEqual(values);
  });
});

describe('change log store', () => {
  it('applies defaults only to absent, null or empty fields; switches and clears', () => {
    const log = new ChangelogManager();
    const seen = [];
    const stop = log.subscribe('changeRecorded', (r) => seen.push(r.id));
    log.subscribe('changeRecorded', () => { throw new Error('bad subscriber'); });
    const a = log.recordChange({ oldValue: 0, newValue: false, partName: '', user: null });
    expect(a).toMatchObject({ oldValue: 0, newValue: false, partName: 'Unknown Part', user: 'Unknown User',
      changeType: 'Unknown', tool: 'Manual', partPath: '', property: '', description: '' });
    expect(a.id).toMatch(/^change_\d+_[0-9a-z]{6}$/);
    expect(a.sessionId).toMatch(/^session_\d+_[0-9a-z]{9}$/);
    expect('severity' in a).toBe(false);
    const b = log.recordChange({ timestamp: new Date(0) });
    expect(b.timestamp).not.toBe(new Date(0).toISOString());
    expect(seen).toEqual([a.id, b.id]);
    expect(logs.some((l) => l.includes('Error in changelog subscriber for changeRecorded'))).toBe(true);
    stop();
    log.setRecording(false);
    expect(log.recordChange({})).toBeUndefined();
    const copy = log.getAllChanges();
    copy.pop();
    expect(log.getAllChanges()).toHaveLength(2);
    log.clearChanges();
    expect(log.getAllChanges()).toEqual([]);
    expect(logs.some((l) => l.includes('Cleared 2 changes from changelog'))).toBe(true);
  });
});
