import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  createTable, getCoreRowModel, getFacetedRowModel, getFilteredRowModel, getSortedRowModel,
} from '../../../ui/node_modules/@tanstack/table-core/build/lib/index.mjs';
import { CacheManager, cacheEnvelope } from '../../../ui/src/services/cacheManager.js';
import { PropertyEditorDataManager } from '../../../ui/src/property-editor/PropertyEditorDataManager.js';
import { PropertyEditorCacheService } from '../../../ui/src/property-editor/PropertyEditorCacheService.js';
import { SlicedCacheText, editedCacheSource, rawCacheSource } from '../../../ui/src/property-editor/cacheText.js';
import { PropertyTableAdapter, globalFilter, smartFilter } from '../../../ui/src/property-editor/PropertyTableAdapter.js';
import { captureConsole } from './capture_console.js';
import { manualIdle } from './manual_idle.js';

const logs = captureConsole();
const KEY = 'harnu-assembly-cache';

// A local storage that holds at most `limit` characters of keys and values in all, as a full one does.
function smallStorage(limit) {
  const items = new Map();
  const use = (except) => [...items].reduce((n, [key, value]) => (key === except ? n : n + key.length + value.length), 0);
  return {
    items,
    attempts: 0,
    get length() { return items.size; },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      this.attempts += 1;
      if (use(key) + key.length + String(value).length > limit) {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      items.set(key, String(value));
    },
    removeItem: (key) => { items.delete(key); },
  };
}

const services = [];
afterEach(() => services.splice(0).forEach((service) => service.cleanup()));

function setUp(limit = 1e9) {
  const storage = smallStorage(limit);
  const cache = new CacheManager(() => storage);
  const idle = manualIdle();
  const service = new PropertyEditorCacheService(cache, { idle });
  services.push(service);
  const data = new PropertyEditorDataManager({ changelog: null });
  const load = (n) => data.loadData({ columns: ['Part', 'Qty'],
    data: Array.from({ length: n }, (_, i) => ({ Part: `P${i}`, Qty: i % 2 ? i : 0 })) });
  return { storage, cache, idle, service, data, load };
}
const stored = (storage) => JSON.parse(storage.getItem(KEY)).data;

describe('cache text made in slices', () => {
  it.each([
    ['edited rows', editedCacheSource(['A', 'B'], [{ A: 1, B: 'x' }, { A: 0 }, { B: false }])],
    ['no rows', editedCacheSource(['A'], [])],
    ['no columns', editedCacheSource([], [{}, {}])],
    ['raw list rows with nested values', rawCacheSource(['A', 'B'], [[1, { deep: [1, 'two', null] }], [undefined, 'é\n"q"'], []])],
    ['raw object rows', rawCacheSource(['A'], [{ A: 'x' }, null, { A: { B: [] } }])],
  ])('%s give the text of JSON.stringify(envelope, null, 2)', (_, source) => {
    const sliced = new SlicedCacheText(source);
    // One item per step, to cross every slice boundary; the length known on the way never
    // overstates the text's.
    const lengths = [sliced.length];
    while (!sliced.step(-1)) lengths.push(sliced.length);
    lengths.push(sliced.length);
    const made = sliced.text();
    expect(lengths.every((n, i) => n <= made.length && (i === 0 || n >= lengths[i - 1]))).toBe(true);
    expect(lengths.at(-1)).toBe(made.length);
    const envelope = JSON.parse(made);
    const data = { ...source.head, [source.key]: Array.from({ length: source.count }, (__, i) => source.item(i)) };
    expect(made).toBe(JSON.stringify({ ...cacheEnvelope(data), timestamp: envelope.timestamp }, null, 2));
  });
});

describe('the editor\'s cache write', () => {
  it('is made in idle time, once for a burst of edits, with the last state', () => {
    const { storage, idle, service, data, load } = setUp();
    load(3);
    for (let i = 0; i < 5; i += 1) {
      data.updateCellValue(1, 'Part', `edit ${i}`);
      service.scheduleWriteFromDataManager(data);
    }
    expect(storage.getItem(KEY)).toBeNull();
    expect(service.hasPendingWrite).toBe(true);
    expect(idle.runAll()).toBeGreaterThan(0);
    expect(service.hasPendingWrite).toBe(false);
    expect(stored(storage)).toEqual({ Headers: ['Part', 'Qty'], Rows: [['P0', 0], ['edit 4', 1], ['P2', 0]] });
  });

  it.each([
    ['a read', async (s) => s.cache.readCache()],
    ['the page being hidden', async () => window.dispatchEvent(new Event('pagehide'))],
    ['the page turning invisible', async () => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
      delete document.visibilityState;
    }],
  ])('%s writes a pending table at once', async (_, trigger) => {
    const s = setUp();
    s.load(2);
    s.data.updateCellValue(0, 'Part', 'kept');
    s.service.scheduleWriteFromDataManager(s.data);
    await trigger(s);
    expect(s.service.hasPendingWrite).toBe(false);
    expect(stored(s.storage).Rows[0]).toEqual(['kept', 0]);
  });

  it.each([
    ['a clear', (s) => s.cache.clearCache(), null],
    ['a newer write (the hierarchy\'s fetch)', (s) => s.cache.writeCache({ headers: ['X'], rows: [] }), { headers: ['X'], rows: [] }],
  ])('%s drops a pending write, so it never lands over what came after it', async (_, act, expected) => {
    const s = setUp();
    s.load(2);
    s.service.scheduleWriteFromDataManager(s.data);
    await act(s);
    s.idle.runAll();
    expect(s.storage.getItem(KEY) === null ? null : stored(s.storage)).toEqual(expected);
  });

  it('a table the storage refuses removes the older entry, is logged once and not written again until another loads', () => {
    const s = setUp(2000);
    s.load(2);
    s.service.scheduleWriteFromDataManager(s.data);
    s.idle.runAll();
    expect(stored(s.storage).Rows).toHaveLength(2);
    s.load(200);
    const refusals = () => logs.filter((l) => l.includes('Failed to write cache:')).length;
    s.service.scheduleWriteFromDataManager(s.data);
    s.idle.runAll();
    const attempts = s.storage.attempts;
    for (let i = 0; i < 3; i += 1) {
      s.data.updateCellValue(0, 'Part', `big ${i}`);
      s.service.scheduleWriteFromDataManager(s.data);
      expect(s.service.hasPendingWrite).toBe(false);
      expect(s.idle.runAll()).toBe(0);
    }
    s.service.flush();
    expect(s.storage.attempts).toBe(attempts);
    expect(s.storage.getItem(KEY)).toBeNull();
    expect(refusals()).toBe(1);
    expect(logs.find((l) => l.includes('Failed to write cache:'))).toMatch(/200 rows .*older cached table was removed/);
    // The next table, from a new fetch: a small one is stored; a larger one than the refused one
    // is refused without asking the storage, and logged.
    s.load(3);
    s.service.scheduleWriteFromDataManager(s.data);
    s.idle.runAll();
    expect(stored(s.storage).Rows).toHaveLength(3);
    s.load(300);
    s.service.scheduleRawWrite(['Part', 'Qty'], s.data.data.map((row) => [row.Part, row.Qty]), { assembly: s.data.loadCount });
    const tries = s.storage.attempts;
    s.idle.runAll();
    expect(s.storage.attempts).toBe(tries);
    expect(refusals()).toBe(2);
    expect(s.storage.getItem(KEY)).toBeNull();
  });

  it('a text the storage cannot hold is refused before the long write, without losing one that fits', () => {
    // Room for the text of 150 rows beside the other entry, for that of 200 rows only without it.
    const s = setUp(9500);
    s.storage.setItem('other', 'o'.repeat(1000));
    const refusals = () => logs.filter((l) => l.includes('Failed to write cache:')).length;
    const write = (n) => {
      s.load(n);
      s.service.scheduleWriteFromDataManager(s.data);
      const tries = s.storage.attempts;
      s.idle.runAll();
      return { tried: s.storage.attempts > tries, stored: s.storage.getItem(KEY) !== null };
    };
    // Learnt from the first refusal: as long a text, with the other entries as large, cannot fit.
    expect(write(200)).toEqual({ tried: true, stored: false });
    expect(write(200)).toEqual({ tried: false, stored: false });
    expect(write(400)).toEqual({ tried: false, stored: false });
    expect(refusals()).toBe(3);
    // A shorter one may fit, and does.
    expect(write(150)).toEqual({ tried: true, stored: true });
    // With the other entry gone there is room again: the same text as the refused one is tried.
    s.storage.removeItem('other');
    expect(write(200)).toEqual({ tried: true, stored: true });
  });

  it('a text longer than any storage takes is not made further nor offered to the storage', () => {
    const s = setUp(Infinity);
    s.cache.writeCache({ rows: [1] });
    const value = 'x'.repeat(1 << 20);
    s.data.loadData({ columns: ['Part'], data: Array.from({ length: 64 }, () => ({ Part: value })) });
    s.service.scheduleWriteFromDataManager(s.data);
    const tries = s.storage.attempts;
    // Slices of 16 rows: the first holds 16 MiB of text, more than any storage takes.
    expect(s.idle.runAll()).toBe(1);
    expect(s.storage.attempts).toBe(tries);
    expect(s.storage.getItem(KEY)).toBeNull();
    expect(logs.find((l) => l.includes('Failed to write cache:'))).toMatch(/64 rows \(over \d+ characters\).*older cached table was removed/);
  });

  it('a one-shot write the storage refuses removes the older entry too', async () => {
    const s = setUp(500);
    expect(await s.cache.writeCache({ rows: [1] })).toBe(true);
    expect(await s.cache.writeCache({ rows: Array(500).fill('x') })).toBe(false);
    expect(s.storage.getItem(KEY)).toBeNull();
    expect(await s.cache.readCache()).toBeNull();
  });
});

describe('table engine', () => {
  const rows = (n, from = 0) => Array.from({ length: n }, (_, i) => ({ FilePath: `/p${from + i}`, Name: `Part ${from + i}` }));
  function adapter(list) {
    const engine = new PropertyTableAdapter();
    engine.setColumns([{ id: 'FilePath', accessorKey: 'FilePath', accessorFn: (r) => r.FilePath },
      { id: 'Name', accessorKey: 'Name', accessorFn: (r) => r.Name }]);
    engine.setData([...list]);
    return engine;
  }

  it('appended rows join the engine\'s rows; those made before stay', () => {
    const engine = adapter(rows(3));
    const before = engine.getInstance().getCoreRowModel().rows;
    engine.appendRows(rows(2, 3));
    const after = engine.getInstance().getCoreRowModel().rows;
    expect(after.slice(0, 3)).toEqual(before);
    expect(after[0]).toBe(before[0]);
    expect(engine.getDisplayedRows().map((r) => r.Name)).toEqual(['Part 0', 'Part 1', 'Part 2', 'Part 3', 'Part 4']);
  });

  it('a filter, the search and a sort see an edited value once its row is invalidated', () => {
    const list = rows(4);
    const engine = adapter(list);
    engine.setColumnFilterValue('Name', 'part');
    expect(engine.getDisplayedRows()).toHaveLength(4);
    engine.setGlobalFilter('part');
    expect(engine.getDisplayedRows()).toHaveLength(4);
    engine.setColumnFilterValue('Name', undefined);
    engine.setGlobalFilter('');
    list[2].Name = 'Zeta';
    engine.invalidateRows([list[2]]);
    engine.setColumnFilterValue('Name', 'zeta');
    expect(engine.getDisplayedRows()).toEqual([list[2]]);
    engine.setColumnFilterValue('Name', undefined);
    engine.setGlobalFilter('zeta');
    expect(engine.getDisplayedRows()).toEqual([list[2]]);
    engine.setGlobalFilter('');
    engine.setSorting([{ id: 'Name', desc: true }]);
    expect(engine.getDisplayedRows()[0]).toBe(list[2]);
    list[1].Name = 'Zz top';
    engine.invalidateRows([list[1]]);
    expect(engine.getDisplayedRows()[0]).toBe(list[1]);
  });

  it('keystrokes that every row passes keep the row model and the displayed list; one that drops a row makes them anew', () => {
    const list = rows(5);
    const engine = adapter(list);
    const table = engine.getInstance();
    const unfiltered = table.getRowModel();
    let shown = engine.getDisplayedRows();
    // Each step: the search, whether the row model is still the one before, and the rows shown.
    const steps = [
      ['p', true, list], ['pa', true, list], ['part', true, list], ['part ', true, list],
      ['part 3', false, [list[3]]], ['part 3', true, [list[3]]], ['part', false, list], ['', true, list],
    ];
    let model = unfiltered;
    for (const [search, kept, expected] of steps) {
      engine.setGlobalFilter(search);
      const next = table.getRowModel();
      expect(next === model, `"${search}"`).toBe(kept);
      expect(engine.getDisplayedRows()).toEqual(expected);
      // A kept model is a kept list of displayed rows.
      if (kept) expect(engine.getDisplayedRows()).toBe(shown);
      shown = engine.getDisplayedRows();
      model = next;
    }
    // Every row's search result is still there for the value lists: a search that let all through, then a filter.
    engine.setGlobalFilter('part');
    engine.setColumnFilterValue('FilePath', '/p1');
    expect(engine.getRowsFilteredExcept('FilePath').map((r) => r.Name)).toEqual(list.map((r) => r.Name));
    expect(engine.getDisplayedRows()).toEqual([list[1]]);
    engine.setGlobalFilter('part 4');
    expect(engine.getRowsFilteredExcept('FilePath')).toEqual([list[4]]);
  });

  it('the search matches value by value, never across two values', () => {
    const list = [{ A: 'ab', B: 'cd' }, { A: 'x', B: 'abc' }];
    const engine = new PropertyTableAdapter();
    engine.setColumns([{ id: 'A', accessorKey: 'A', accessorFn: (r) => r.A }, { id: 'B', accessorKey: 'B', accessorFn: (r) => r.B }]);
    engine.setData([...list]);
    engine.setGlobalFilter('bc');
    expect(engine.getDisplayedRows()).toEqual([list[1]]);
    engine.setGlobalFilter('b\u0000c');
    expect(engine.getDisplayedRows()).toEqual([]);
  });

  // The engine's own filtered row model, over the same rows, columns and state.
  function engineFiltered(engine) {
    const table = createTable({
      data: engine.data, columns: engine.columnDefs, state: engine.state, onStateChange: () => {}, renderFallbackValue: '',
      getRowId: engine.getInstance().options.getRowId,
      getCoreRowModel: getCoreRowModel(), getFilteredRowModel: getFilteredRowModel(), getFacetedRowModel: getFacetedRowModel(),
      filterFns: { smartFilter }, globalFilterFn: globalFilter,
      getColumnCanGlobalFilter: (column) => column.id === table.getAllLeafColumns()[0]?.id,
    });
    return table;
  }

  it.each([
    ['a search', { search: 'bolt' }],
    ['a search of a hidden value', { search: '/cad/n' }],
    ['a search and a value list', { search: 'a', filters: { Material: ['S235'] } }],
    ['an empty value list', { filters: { Material: [] } }],
    ['a list with the empty value', { filters: { Material: ['', 'A2'] } }],
    ['a text and a list', { filters: { Number: 'n-', Material: ['A2', 'S235'] } }],
    ['nothing matching', { search: 'zzz', filters: { Number: '7' } }],
    ['a filter of a column the table has not', { filters: { Gone: 'x' } }],
  ])('%s passes the rows the engine\'s own filter passes; value lists see the same rows', (_, { search = '', filters = {} }) => {
    const list = [
      { FilePath: '/cad/bolt.SLDPRT', Number: 'N-1', Material: 'S235', Name: 'Bolt' },
      { FilePath: '/cad/nut.SLDPRT', Number: 'N-2', Material: 'A2', Name: 'Nut' },
      { FilePath: '/cad/plate.SLDPRT', Number: 'P-7', Material: '', Name: 'Plate' },
      { FilePath: '/cad/top.SLDASM', Number: 'N-4', Name: 'Bolt frame' },
    ];
    const engine = new PropertyTableAdapter();
    engine.setColumns(['FilePath', 'Number', 'Material', 'Name'].map((id) => ({ id, accessorKey: id, accessorFn: (r) => r[id] })));
    engine.setData([...list]);
    // Other filters before, then none: what they left on the rows must not count.
    engine.setGlobalFilter('cad');
    engine.setColumnFilterValue('Material', ['A2']);
    engine.setColumnFilterValue('Name', 'bolt');
    expect(engine.getDisplayedRows()).toEqual([]);
    engine.setGlobalFilter('');
    engine.clearColumnFilters();
    expect(engine.getDisplayedRows()).toEqual(list);
    engine.setGlobalFilter(search);
    for (const [column, value] of Object.entries(filters)) engine.setColumnFilterValue(column, value);
    const oracle = engineFiltered(engine);
    const originals = (model) => model.rows.map((r) => r.original);
    expect(engine.getDisplayedRows()).toEqual(originals(oracle.getRowModel()));
    for (const column of ['Number', 'Material']) {
      expect(engine.getRowsFilteredExcept(column), column).toEqual(originals(oracle.getColumn(column).getFacetedRowModel()));
    }
    const model = engine.getInstance().getFilteredRowModel();
    expect(Object.keys(model.rowsById)).toEqual(Object.keys(oracle.getFilteredRowModel().rowsById));
  });

  // The engine's own sorted row model over the same rows, columns and sorting.
  function engineSorted(engine) {
    const table = createTable({
      data: engine.data, columns: engine.columnDefs, state: engine.state, onStateChange: () => {}, renderFallbackValue: '',
      getRowId: engine.getInstance().options.getRowId, getCoreRowModel: getCoreRowModel(), getSortedRowModel: getSortedRowModel(),
    });
    return table.getRowModel().rows.map((r) => r.original);
  }

  const mixed = ['Part 10', 'part 9', 'Part 9b', '10', '9', 'a', 'A2', 'a10', '', 'x 1 y 2', 'x 1 y 10', 7, 'Part 010',
    'Part 10', 'part 007', 'part 7', 'ab', 'abc', 'ab1', 'ab 1', 'n 99', 'Zz', 'zz', 'é 1', 'e 2', '-5', '3.5', '3.25', 'n 0', 'n 00'];
  // Texts that hold the keys' own marks, and numbers too long to be exact, as the engine compares them.
  const marks = [...mixed, 'b1', 'b\u00011', 'b\u00001', 'b\u0002', 'b\u0001'];
  const long = [...mixed, 'n 123456789012345679', 'n 123456789012345678', 'n 1234567890123456'];
  it.each([
    ['mixed text and numbers', { Name: mixed }, [{ id: 'Name', desc: false }]],
    ['mixed text and numbers, descending', { Name: mixed }, [{ id: 'Name', desc: true }]],
    ['texts holding the marks of the keys', { Name: marks }, [{ id: 'Name', desc: false }]],
    ['numbers past exact doubles', { Name: long }, [{ id: 'Name', desc: false }]],
    ['texts without digits', { Name: ['beta', 'Alpha', 'alpha', '', 'gamma', 'Beta', 'ä'] }, [{ id: 'Name', desc: false }]],
    ['texts without digits, descending', { Name: ['beta', 'Alpha', 'alpha', '', 'gamma', 'Beta', 'ä'] }, [{ id: 'Name', desc: true }]],
    ['numbers', { Name: [3, 1, 2, 1, -4, 0, 2.5, -0] }, [{ id: 'Name', desc: true }]],
    ['numbers and a text', { Name: [3, 1, 'x', 2] }, [{ id: 'Name', desc: false }]],
    ['numbers with NaN', { Name: [3, NaN, 1, 2] }, [{ id: 'Name', desc: false }]],
    ['a missing value', { Name: ['b 1', undefined, 'a 2', 'c 3'] }, [{ id: 'Name', desc: false }]],
    ['two columns', { Name: ['b', 'a', 'b', 'a', 'c'], Number: ['n 2', 'n 10', 'n 1', 'n 1', 'n 3'] },
      [{ id: 'Name', desc: true }, { id: 'Number', desc: false }]],
  ])('sorts %s in the engine\'s own order, equal keys in data order', (_, values, sorting) => {
    const names = Object.keys(values);
    const list = values[names[0]].map((_, i) => Object.fromEntries([['FilePath', `/f${i}`],
      ...names.filter((n) => values[n][i] !== undefined).map((n) => [n, values[n][i]])]));
    const engine = new PropertyTableAdapter();
    engine.setColumns(['FilePath', ...names].map((id) => ({ id, accessorKey: id, accessorFn: (r) => r[id] })));
    engine.setData([...list]);
    engine.setSorting(sorting);
    expect(engine.getDisplayedRows()).toEqual(engineSorted(engine));
    // The rows of the data model themselves, each once.
    expect(new Set(engine.getDisplayedRows())).toEqual(new Set(list));
  });

  it('a sort sees an edited value once its row is invalidated, and a filter\'s rows only', () => {
    const list = ['n 3', 'n 1', 'n 2', 'm 5'].map((Name, i) => ({ FilePath: `/f${i}`, Name }));
    const engine = adapter(list);
    engine.setSorting([{ id: 'Name', desc: false }]);
    expect(engine.getDisplayedRows().map((r) => r.Name)).toEqual(['m 5', 'n 1', 'n 2', 'n 3']);
    list[0].Name = 'a 9';
    engine.invalidateRows([list[0]]);
    expect(engine.getDisplayedRows().map((r) => r.Name)).toEqual(['a 9', 'm 5', 'n 1', 'n 2']);
    engine.setGlobalFilter('n ');
    expect(engine.getDisplayedRows().map((r) => r.Name)).toEqual(['n 1', 'n 2']);
  });
});

beforeEach(() => localStorage.clear());
