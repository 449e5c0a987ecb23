// The property grid's preferences, view state, value lists, row selection, clipboard blocks and
// the multi-cell write a paste makes.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  PREFERENCES_KEY, PropertyEditorPreferencesManager, getDefaultPreferences,
} from '../../../ui/src/property-editor/PropertyEditorPreferencesManager.js';
import { distinctColumnValues, toggledFilterList } from '../../../ui/src/property-editor/PropertyEditorToolbarManager.js';
import { PropertyEditorRowManager } from '../../../ui/src/property-editor/PropertyEditorRowManager.js';
import { PropertyEditorDataManager } from '../../../ui/src/property-editor/PropertyEditorDataManager.js';
import { PropertyEditor } from '../../../ui/src/property-editor/PropertyEditor.js';
import { formatClipboardTable, parseClipboardTable, planPaste } from '../../../ui/src/property-editor/clipboardTable.js';
import { getRowId, isColumnEditable } from '../../../ui/src/property-editor/columns.js';
import { captureConsole } from './capture_console.js';
import { manualIdle } from './manual_idle.js';

const logs = captureConsole();
beforeEach(() => localStorage.clear());

function memoryStorage(initial) {
  const items = new Map(initial === undefined ? [] : [[PREFERENCES_KEY, initial]]);
  return {
    items,
    failWrites: false,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (this.failWrites) throw new Error('QuotaExceededError');
      items.set(key, String(value));
    },
  };
}
const stored = (storage) => JSON.parse(storage.items.get(PREFERENCES_KEY));

describe('preferences: load and merge', () => {
  const defaults = getDefaultPreferences();
  it.each([
    ['nothing stored', undefined, defaults],
    ['a stored width', JSON.stringify({ columnWidths: { Cost: 90 } }), { ...defaults, columnWidths: { Cost: 90 } }],
    // A stored group replaces the default group whole.
    ['a partial group', JSON.stringify({ export: { defaultFormat: 'csv' } }), { ...defaults, export: { defaultFormat: 'csv' } }],
    ['only a search', JSON.stringify({ filters: { globalFilter: 'bolt' } }), { ...defaults, filters: { globalFilter: 'bolt' } }],
    ['unreadable text', '{"columnWidths":', defaults],
    ['a list, not a record', '[1,2]', defaults],
  ])('%s', (_, text, expected) => {
    const prefs = new PropertyEditorPreferencesManager({ storage: memoryStorage(text) });
    expect(prefs.preferences).toEqual(expected);
    expect(logs.some((l) => l.includes('Failed to load preferences:'))).toBe(text === '{"columnWidths":');
  });

  it.each([
    ['defaults', undefined, ['FilePath', 'ParentAssemblyPath']],
    ['only Cost', ['Cost'], ['Cost', 'FilePath', 'ParentAssemblyPath']],
    ['repeats', ['FilePath', 'Cost', 'Cost'], ['FilePath', 'Cost', 'ParentAssemblyPath']],
    ['none at all', [], ['FilePath', 'ParentAssemblyPath']],
  ])('hidden columns: %s', (_, hidden, expected) => {
    const text = hidden === undefined ? undefined : JSON.stringify({ hiddenColumns: hidden });
    expect(new PropertyEditorPreferencesManager({ storage: memoryStorage(text) }).getHiddenColumns()).toEqual(expected);
  });

  it('a filters group holding only a search remembers no filters', () => {
    const storage = memoryStorage(JSON.stringify({ filters: { globalFilter: 'bolt' } }));
    const prefs = new PropertyEditorPreferencesManager({ storage });
    expect(prefs.getTenStackGlobalFilter()).toBe('bolt');
    expect(prefs.getSavedFilterState()).toEqual({});
    expect(prefs.saveFilterState({ Cost: ['1'] })).toBe(false);
    expect(stored(storage)).toEqual({ filters: { globalFilter: 'bolt' } });
  });

  it('every setter writes at once; widths are numbers or null; a failed write answers false', () => {
    const storage = memoryStorage();
    const prefs = new PropertyEditorPreferencesManager({ storage });
    prefs.setColumnWidth('Cost', 180);
    expect(stored(storage).columnWidths).toEqual({ Cost: 180 });
    prefs.setColumnOrder(['Number', 'Cost']);
    prefs.setTenStackSavedFilters({ Material: ['S235'] });
    prefs.setTenStackGlobalFilter('bracket');
    expect(stored(storage)).toMatchObject({ columnOrder: ['Number', 'Cost'],
      filters: { rememberFilters: true, savedFilters: { Material: ['S235'] }, globalFilter: 'bracket' } });
    expect(prefs.getSavedFilterState()).toEqual({ Material: ['S235'] });
    expect(prefs.getColumnWidth('Cost')).toBe(180);
    expect(prefs.getColumnWidth('Number')).toBeNull();
    prefs.preferences.columnWidths.Text = '200';
    expect(prefs.getColumnWidth('Text')).toBeNull();
    prefs.resetColumnOrder();
    expect(prefs.getColumnOrder()).toEqual([]);
    storage.failWrites = true;
    expect(prefs.setColumnWidth('Cost', 150)).toBe(false);
    expect(logs.some((l) => l.includes('Failed to save preferences:'))).toBe(true);
  });
});

const sampleTable = () => ({
  columns: ['FilePath', 'ParentAssemblyPath', 'PartName', 'Number', 'Cost', 'Material'],
  data: [
    { FilePath: '/cad/bolt.SLDPRT', ParentAssemblyPath: '/cad/top.SLDASM', PartName: 'Bolt M8', Number: 'N-1', Cost: '3', Material: 'S235' },
    { FilePath: '/cad/nut.SLDPRT', ParentAssemblyPath: '/cad/top.SLDASM', PartName: 'Nut', Number: 'N-2', Cost: '1', Material: 'A2' },
    { FilePath: '/cad/plate.SLDPRT', ParentAssemblyPath: '/cad/top.SLDASM', PartName: 'Plate', Number: 'N-3', Cost: '12', Material: 'S235' },
  ],
});

function makeEditor(text) {
  const storage = memoryStorage(text);
  const container = document.createElement('div');
  document.body.replaceChildren(container);
  const editor = new PropertyEditor(container, null, { storage });
  editor.dataManager.changelog = null;
  return { editor, storage, container };
}

describe('view state saving', () => {
  it('a load stores the visible columns, the sizes held by the engine and the search', () => {
    const { editor, storage } = makeEditor();
    editor.tableAdapter.setColumnSizing({ Cost: 220 });
    editor.tableAdapter.setGlobalFilter('s235');
    editor.dataManager.loadData(sampleTable());
    const prefs = stored(storage);
    expect(prefs.columnOrder).toEqual(['PartName', 'Number', 'Cost', 'Material']);
    expect(prefs.columnWidths).toEqual({ Cost: 220 });
    expect(prefs.filters.globalFilter).toBe('s235');
    expect(prefs.filters.savedFilters).toEqual({});
    editor.cleanup();
  });

  it('column filters are saved with the next data change; a filter notification empties them', () => {
    const { editor, storage } = makeEditor();
    editor.dataManager.loadData(sampleTable());
    editor.tableAdapter.setColumnFilterValue('Material', ['S235']);
    editor.tableAdapter.setColumnFilterValue('Number', 'N-');
    editor.dataManager.updateCellValue(0, 'Cost', '4');
    expect(stored(storage).filters.savedFilters).toEqual({ Material: ['S235'], Number: 'N-' });
    // Undo sends the filter notification: the filters still set are stored again.
    editor.dataManager.performUndo();
    expect(stored(storage).filters.savedFilters).toEqual({ Material: ['S235'], Number: 'N-' });
    editor.toolbarManager.handleClearAllFilters();
    expect(stored(storage).filters.savedFilters).toEqual({});
    expect(stored(storage).filters.globalFilter).toBe('');
    editor.cleanup();
  });

  it('a new editor takes the stored search: box and rows follow it, stored column filters wait for columns', () => {
    const { editor, container } = makeEditor(JSON.stringify({
      filters: { globalFilter: 'bolt', savedFilters: { Material: ['A2'] } }, columnOrder: ['Cost', 'Number'],
    }));
    editor.render();
    editor.dataManager.loadData(sampleTable());
    expect(container.querySelector('.property-search-input').value).toBe('bolt');
    expect(editor.tableAdapter.getDisplayedRows().map((r) => r.PartName)).toEqual(['Bolt M8']);
    expect(editor.tableAdapter.getColumnFilterValue('Material')).toBeUndefined();
    expect(editor.shownColumns()).toEqual(['PartName', 'Number', 'Cost', 'Material']);
    editor.cleanup();
  });
});

describe('value lists', () => {
  it.each([
    ['text with an empty value', [{ C: 'B' }, { C: 'A' }, { C: '' }], ['', 'A', 'B']],
    ['missing and null are the empty value', [{ C: 'x' }, {}, { C: null }, { C: '' }], ['', 'x']],
    ['repeats once', [{ C: 'b' }, { C: 'a' }, { C: 'b' }], ['a', 'b']],
    ['numbers by their text', [{ C: 10 }, { C: 9 }, { C: 2 }], [10, 2, 9]],
  ])('distinct values: %s', (_, rows, expected) => {
    expect(distinctColumnValues(rows, 'C')).toEqual(expected);
  });

  it.each([
    ['untick from no filter', undefined, 'A', false, ['', 'B']],
    ['untick the last one', ['A'], 'A', false, []],
    ['tick back the last missing', ['', 'B'], 'A', true, undefined],
    ['tick what is there', ['A'], 'A', true, ['A']],
    ['a typed text is replaced', '12', 'B', false, ['', 'A']],
  ])('toggle: %s', (_, current, value, ticked, expected) => {
    expect(toggledFilterList(current, ['', 'A', 'B'], value, ticked)).toEqual(expected);
  });
});

describe('row selection by row id', () => {
  const rows = Array.from({ length: 6 }, (_, i) => ({ FilePath: `/p${i}`, Name: `n${i}` }));
  const make = (displayed = rows) => new PropertyEditorRowManager({
    getDisplayedRows: () => displayed, getShownColumns: () => ['Name'], getRowId, getDataRows: () => rows,
  });
  const click = (rm, i, keys = {}) => rm.handleRowClickById(`/p${i}`, keys);

  it.each([
    ['plain click selects one row', [[1]], ['/p1'], '/p1'],
    ['plain click on the only selected row clears', [[1], [1]], [], null],
    ['plain click on one of several selects it alone', [[1], [2, { ctrlKey: true }], [2]], ['/p2'], '/p2'],
    ['ctrl toggles', [[1], [3, { ctrlKey: true }], [1, { metaKey: true }]], ['/p3'], '/p1'],
    ['shift selects the span, either way', [[4], [1, { shiftKey: true }]], ['/p1', '/p2', '/p3', '/p4'], '/p4'],
    ['shift without a last clicked row selects one', [[2, { shiftKey: true }]], ['/p2'], '/p2'],
  ])('%s', (_, clicks, ids, last) => {
    const rm = make();
    for (const [i, keys] of clicks) click(rm, i, keys);
    expect(rm.getSelectedRowIds().sort()).toEqual(ids);
    expect(rm.lastClickedRowId).toBe(last);
  });

  it('shift spans the displayed rows, not the rows between in the data; selected data comes in data order', () => {
    const displayed = [rows[5], rows[0], rows[3]];
    const rm = make(displayed);
    click(rm, 5);
    click(rm, 3, { shiftKey: true });
    expect(rm.getSelectedRowIds()).toEqual(['/p5', '/p0', '/p3']);
    expect(rm.getSelectedRowData().map((r) => r.Name)).toEqual(['n0', 'n3', 'n5']);
    // The last clicked row no longer displayed: shift selects only the clicked row.
    const other = make([rows[1], rows[2]]);
    other.lastClickedRowId = '/p5';
    other.handleRowClickById('/p2', { shiftKey: true });
    expect(other.getSelectedRowIds()).toEqual(['/p2']);
  });
});

describe('focus, ranges and keys', () => {
  const displayed = Array.from({ length: 3 }, (_, i) => ({ A: `a${i}`, B: `b${i}`, C: i, D: undefined }));
  const make = () => new PropertyEditorRowManager({ getDisplayedRows: () => displayed, getShownColumns: () => ['A', 'B', 'C', 'D'] });
  const press = (rm, key, shiftKey = false) => rm.handleKeyboardNavigation({ key, shiftKey });

  it('arrows from nothing focused, edges, Tab wrapping both ways', () => {
    const rm = make();
    expect(press(rm, 'ArrowDown')).toBe(true);
    expect(rm.getCurrentPosition()).toEqual({ row: 0, column: 0 });
    expect(press(rm, 'ArrowUp')).toBe(false);
    expect(press(rm, 'ArrowLeft')).toBe(false);
    rm.navigateToCell(0, 3);
    expect(press(rm, 'Tab')).toBe(true);
    expect(rm.getCurrentPosition()).toEqual({ row: 1, column: 0 });
    expect(press(rm, 'Tab', true)).toBe(true);
    expect(rm.getCurrentPosition()).toEqual({ row: 0, column: 3 });
    rm.navigateToCell(2, 3);
    expect(press(rm, 'Tab')).toBe(false);
    expect(press(rm, 'Enter')).toBe(false);
    expect(rm.navigateToCell(3, 0)).toBe(false);
    expect(rm.getCurrentPosition()).toEqual({ row: 2, column: 3 });
  });

  it('Shift+ArrowRight three times spans one row and four columns; values come as text', () => {
    const rm = make();
    rm.navigateToCell(1, 0);
    for (let i = 0; i < 3; i += 1) expect(press(rm, 'ArrowRight', true)).toBe(true);
    expect(rm.selectionRange).toEqual({ startRow: 1, startCol: 0, endRow: 1, endCol: 3 });
    expect(press(rm, 'ArrowRight', true)).toBe(false);
    expect(rm.getSelectedValues()).toEqual([['a1', 'b1', '1', '']]);
    expect(rm.getSelectedCells().map((c) => c.columnName)).toEqual(['A', 'B', 'C', 'D']);
    expect(press(rm, 'ArrowDown')).toBe(true);
    expect(rm.selectionRange).toBeNull();
    expect(rm.getSelectedValues()).toEqual([['']]);
  });

  it('nothing happens while a cell is edited; F2 opens the focused cell', () => {
    let editing = true;
    const opened = [];
    const rm = new PropertyEditorRowManager({ getDisplayedRows: () => displayed, getShownColumns: () => ['A'],
      isEditing: () => editing, openCellEditor: (row, col) => opened.push([row, col]) > 0 });
    expect(press(rm, 'ArrowDown')).toBe(false);
    editing = false;
    expect(press(rm, 'F2')).toBe(false);
    press(rm, 'ArrowDown');
    expect(press(rm, 'F2')).toBe(true);
    expect(opened).toEqual([[0, 0]]);
  });
});

describe('clipboard blocks', () => {
  it.each([
    ['two by two', 'a\tb\nc\td', [['a', 'b'], ['c', 'd']]],
    ['a closing line feed adds no row', 'a\tb\n', [['a', 'b']]],
    ['empty lines count before a closing line feed', 'a\n\nb\n', [['a'], [''], ['b']]],
    ['empty lines are dropped otherwise', 'a\n\nb', [['a'], ['b']]],
    ['carriage returns are no part of a value', 'a\tb\r\nc\td\r\n', [['a', 'b'], ['c', 'd']]],
    ['nothing', '', []],
  ])('parse: %s', (_, text, expected) => {
    expect(parseClipboardTable(text)).toEqual(expected);
  });

  it('formats rows of values as tab-separated lines', () => {
    expect(formatClipboardTable([['a', 'b'], ['', 'd']])).toBe('a\tb\n\td');
  });

  it.each([
    ['clipped at the last row and column', { row: 1, col: 2 }, [['1', '2', '3'], ['4', '5', '6'], ['7', '8', '9']],
      [[1, 'Cost', '1'], [1, 'Material', '2'], [2, 'Cost', '4'], [2, 'Material', '5']]],
    ['Quantity skipped', { row: 0, col: 0 }, [['x', 'q', 'y']], [[0, 'Number', 'x'], [0, 'Cost', 'y']]],
  ])('paste plan: %s', (_, focus, lines, expected) => {
    const plan = planPaste(lines, { ...focus, rowCount: 3, columns: ['Number', 'Quantity', 'Cost', 'Material'], isEditable: isColumnEditable });
    expect(plan.map((w) => [w.row, w.column, w.value])).toEqual(expected);
  });
});

describe('a multi-cell write', () => {
  it('is one undo step with a change record per changed cell', () => {
    const changes = [];
    const data = new PropertyEditorDataManager({ changelog: { recordChange: (c) => changes.push(c) } });
    const kinds = [];
    data.setCallbacks({ onDataChange: (c) => kinds.push(c.changeType) });
    data.loadData(sampleTable());
    const writes = [];
    for (let row = 0; row < 3; row += 1) for (const column of ['Cost', 'Material']) writes.push({ rowIndex: row, column, value: `${column}${row}` });
    writes.push({ rowIndex: 1, column: 'Number', value: 'N-2' }, { rowIndex: 7, column: 'Cost', value: 'x' });
    expect(data.updateCells(writes, { operation: 'paste', description: `Pasted ${writes.length} cells` })).toBe(6);
    expect(changes.map((c) => `${c.partName}:${c.property}=${c.newValue}`)).toEqual(['Bolt M8:Cost=Cost0', 'Bolt M8:Material=Material0',
      'Nut:Cost=Cost1', 'Nut:Material=Material1', 'Plate:Cost=Cost2', 'Plate:Material=Material2']);
    expect(kinds.at(-1)).toBe('batch-fill');
    expect(data.undoHistory).toHaveLength(1);
    expect(data.performUndo()).toEqual({ operation: 'paste', description: 'Pasted 8 cells' });
    expect(data.data).toEqual(sampleTable().data);
    expect(data.canUndo()).toBe(false);
    expect(data.updateCells([])).toBe(0);
    expect(data.canUndo()).toBe(false);
  });

  it('a paste of a thousand cells stays undoable in one step', () => {
    const data = new PropertyEditorDataManager({ changelog: null });
    data.loadData({ columns: ['A'], data: Array.from({ length: 1000 }, (_, i) => ({ A: String(i) })) });
    data.updateCells(data.data.map((_, i) => ({ rowIndex: i, column: 'A', value: 'x' })), { description: 'Pasted 1000 cells' });
    data.performUndo();
    expect(data.data.every((row, i) => row.A === String(i))).toBe(true);
    expect(data.hasUnsavedChanges).toBe(true);
  });
});

describe('the search over the editor\'s rows', () => {
  // Each step changes the rows, then the searches that must and must not find them. The search
  // text made in idle time must follow every change, whether the idle work ran since or not.
  const found = (editor, text) => {
    editor.tableAdapter.setGlobalFilter(text);
    const names = editor.tableAdapter.getDisplayedRows().map((r) => r.PartName);
    editor.tableAdapter.setGlobalFilter('');
    return names;
  };
  const steps = [
    ['rows arriving in chunks', (editor) => {
      const { data } = sampleTable();
      editor.dataManager.loadData({ columns: sampleTable().columns, data: [] });
      for (const row of data) editor.dataManager.appendRows([row]);
    }, { s235: ['Bolt M8', 'Plate'], a2: ['Nut'], 'plate.sldprt': ['Plate'] }],
    ['an edit', (editor) => editor.dataManager.updateCellValue(2, 'Material', 'Zinc'),
      { zinc: ['Plate'], s235: ['Bolt M8'] }],
    ['a fill', (editor) => editor.dataManager.updateCellsWithFillAtRows([0, 1], 'Material', ['Brass', 'Bronze']),
      { brass: ['Bolt M8'], bronze: ['Nut'], s235: [], a2: [] }],
    ['a paste', (editor) => editor.dataManager.updateCells([{ rowIndex: 1, column: 'Number', value: 'Q-9' }],
      { operation: 'paste', description: 'Pasted 1 cells' }), { 'q-9': ['Nut'], 'n-2': [] }],
    ['an undo', (editor) => editor.dataManager.performUndo(), { 'n-2': ['Nut'], 'q-9': [], bronze: ['Nut'] }],
    ['a save', (editor) => editor.dataManager.saveChanges(), { 'n-2': ['Nut'], zinc: ['Plate'] }],
    ['two more undos, back to the load', (editor) => {
      editor.dataManager.performUndo();
      editor.dataManager.performUndo();
    }, { zinc: [], brass: [], s235: ['Bolt M8', 'Plate'], a2: ['Nut'] }],
  ];

  it.each([['before the idle work ran', false], ['after it ran', true]])('finds the current values %s', (_, idled) => {
    const { editor } = makeEditor();
    const idle = manualIdle();
    editor.tableAdapter.idle = idle;
    editor.dataManager.loadData(sampleTable());
    for (const [what, change, searches] of steps) {
      change(editor);
      // The engine gets the rows as the grid's redraw gives them.
      editor.updateTableBodyOnly();
      if (idled) {
        idle.runAll();
        expect(editor.tableAdapter.searchTextReady, what).toBe(true);
      }
      for (const [text, names] of Object.entries(searches)) expect(found(editor, text), `${what}: ${text}`).toEqual(names);
    }
    editor.cleanup();
  });
});

describe('a search typed a key at a time', () => {
  // Each step, then the rows shown and the rows the Material list takes: the same as the search
  // typed at once would give.
  const names = (rows) => rows.map((r) => r.PartName);
  const search = (text) => (editor) => editor.tableAdapter.setGlobalFilter(text);
  const steps = [
    ['a key', search('2'), ['Bolt M8', 'Nut', 'Plate']],
    ['a key more', search('23'), ['Bolt M8', 'Plate']],
    ['the same text in capitals', search('S23'), ['Bolt M8', 'Plate']],
    // One row stops matching, one the shorter text did not find starts.
    ['edits, then a key more', (editor) => {
      editor.dataManager.updateCellValue(0, 'Material', 'S23');
      editor.dataManager.updateCellValue(1, 'Material', 'S235');
      editor.updateTableBodyOnly();
      editor.tableAdapter.setGlobalFilter('s235');
    }, ['Nut', 'Plate']],
    ['a key taken back', search('s23'), ['Bolt M8', 'Nut', 'Plate']],
    ['a value list, then a key more', (editor) => {
      editor.tableAdapter.setColumnFilterValue('Material', ['S23']);
      editor.tableAdapter.getDisplayedRows();
      editor.tableAdapter.setGlobalFilter('s23 ');
    }, []],
    ['the list taken away, then a key more', (editor) => {
      editor.tableAdapter.setGlobalFilter('s2');
      editor.tableAdapter.getDisplayedRows();
      editor.tableAdapter.setColumnFilterValue('Material', undefined);
      editor.tableAdapter.setGlobalFilter('s23');
    }, ['Bolt M8', 'Nut', 'Plate']],
    ['a search the shorter one holds', search('235'), ['Nut', 'Plate']],
    ['a text inside the shorter one', search('5'), ['Nut', 'Plate']],
  ];

  it('finds what the whole text finds', () => {
    const { editor } = makeEditor();
    editor.dataManager.loadData(sampleTable());
    editor.updateTableBodyOnly();
    for (const [what, step, shown] of steps) {
      step(editor);
      const adapter = editor.tableAdapter;
      expect(names(adapter.getDisplayedRows()), what).toEqual(shown);
      const materials = names(adapter.getRowsFilteredExcept('Material'));
      // The whole text again, over all rows.
      const text = adapter.getGlobalFilter();
      adapter.setGlobalFilter('');
      adapter.getDisplayedRows();
      adapter.setGlobalFilter(text);
      expect(names(adapter.getDisplayedRows()), what).toEqual(shown);
      expect(names(adapter.getRowsFilteredExcept('Material')), what).toEqual(materials);
      editor.updateTableBodyOnly();
    }
    editor.cleanup();
  });
});

describe('the displayed rows between searches', () => {
  const names = (rows) => rows.map((r) => r.PartName);
  it('the same rows keep their list; rows changed by edits, even as many, are a new list', () => {
    const { editor } = makeEditor();
    editor.dataManager.loadData(sampleTable());
    editor.updateTableBodyOnly();
    const adapter = editor.tableAdapter;
    adapter.setGlobalFilter('s2');
    const first = adapter.getDisplayedRows();
    expect(names(first)).toEqual(['Bolt M8', 'Plate']);
    // A key more that lets the same rows through: the same list, and the same counts.
    adapter.setGlobalFilter('s23');
    expect(adapter.getDisplayedRows()).toBe(first);
    expect(editor.dataManager.getStatistics().filteredRows).toBe(2);
    // As many rows, but others: Bolt M8 stops matching, Nut starts.
    editor.dataManager.updateCellValue(0, 'Material', 'A2');
    editor.dataManager.updateCellValue(1, 'Material', 'S235');
    editor.updateTableBodyOnly();
    const after = adapter.getDisplayedRows();
    expect(names(after)).toEqual(['Nut', 'Plate']);
    expect(names(editor.displayedRows)).toEqual(['Nut', 'Plate']);
    expect(editor.dataManager.getStatistics()).toMatchObject({ filteredRows: 2, totalRows: 3 });
    expect([...editor.container.querySelectorAll('tbody tr[data-position] .row-number-cell')].map((td) => td.textContent))
      .toEqual(['2', '3']);
    editor.cleanup();
  });
});
