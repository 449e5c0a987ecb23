// The table engine (TanStack Table core) around the editor's rows. The adapter holds the whole
// state and hands it back to the engine after every change; the engine keeps none of its own.
// Rows that arrive during a load are appended to the engine's row model instead of rebuilding it,
// and an edited row only drops the values the engine cached for it. Each row's search text is
// made in idle time as its row arrives, so the first search finds it ready.
import {
  createRow, createTable, getExpandedRowModel, getFacetedRowModel, getGroupedRowModel, getMemoOptions,
  getSortedRowModel, memo, sortingFns,
} from '@tanstack/table-core';
import { getRowId } from './columns.js';
import { nextIdle } from './idleTime.js';

const text = (value) => (value === undefined || value === null ? '' : String(value)).toLowerCase();

// A value list is looked up as a set: a list of thousands of values is checked once per row.
const allowedSets = new WeakMap();
function allowed(list) {
  let set = allowedSets.get(list);
  if (!set) allowedSets.set(list, (set = new Set(list)));
  return set;
}

// Kept beside the engine's cached values of a row (symbol keys, so no column id can meet them),
// and dropped with them when the row changes.
const SEARCH_TEXT = Symbol('search text');
const SORT_KEYS = Symbol('sort keys');
const FILTER_TEXT = Symbol('filter text');
// Joins a row's values for the search; a filter text holding it is matched value by value.
const SEPARATOR = '\u0000';

// The filter texts in lower case, made once per filter pass rather than once per row.
let lastWanted = { raw: undefined, text: '' };
const wantedText = (raw) => {
  if (lastWanted.raw !== raw) lastWanted = { raw, text: text(raw) };
  return lastWanted.text;
};

export function smartFilter(row, columnId, filterValue) {
  // A missing value is the list's empty entry.
  if (Array.isArray(filterValue)) {
    const value = row.getValue(columnId);
    return allowed(filterValue).has(value === undefined || value === null ? '' : value);
  }
  if (filterValue === undefined || filterValue === null || filterValue === '') return true;
  const cache = row._valuesCache;
  const own = cache ? (cache[FILTER_TEXT] ??= {}) : {};
  if (!Object.prototype.hasOwnProperty.call(own, columnId)) own[columnId] = text(row.getValue(columnId));
  return own[columnId].includes(wantedText(filterValue));
}
smartFilter.autoRemove = (value) => value === undefined || value === null || value === '';

// Hidden columns are searched too: every value of the row object counts. Each row's values are
// kept as one lower-case text between keystrokes, dropped with the row's cached values when it changes.
// Kept on the row itself, which every row has in the same place, rather than among its cached
// values, whose many keys make each look-up slow: a search reads it for every row.
const searchText = (row) => {
  let kept = row[SEARCH_TEXT];
  if (kept === undefined) kept = row[SEARCH_TEXT] = Object.values(row.original).map(text).join(SEPARATOR);
  return kept;
};

export function globalFilter(row, _columnId, filterValue) {
  if (!filterValue) return true;
  const wanted = wantedText(filterValue);
  if (wanted.includes(SEPARATOR) || !row._valuesCache) return Object.values(row.original).some((value) => text(value).includes(wanted));
  return searchText(row).includes(wanted);
}
// The same function, under a name the filtered row model's own `globalFilter` does not hide.
const editorSearch = globalFilter;

// The engine's own mixed text-and-number order, with each value split once per row instead of
// once per comparison.
const DIGITS = /([0-9]+)/gm;
const toText = (value) => {
  if (typeof value === 'number') return Number.isNaN(value) || !Number.isFinite(value) ? '' : String(value);
  return typeof value === 'string' ? value : '';
};

function sortKey(row, columnId, make) {
  const cache = row._valuesCache;
  const keys = cache[SORT_KEYS] ?? (cache[SORT_KEYS] = {});
  if (!Object.prototype.hasOwnProperty.call(keys, columnId)) keys[columnId] = make(row.getValue(columnId));
  return keys[columnId];
}

const alphanumericKey = (value) => toText(value).toLowerCase().split(DIGITS).filter(Boolean)
  .map((chunk) => [chunk, parseInt(chunk, 10)]);

export function compareAlphanumericKeys(a, b) {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i += 1) {
    const [as, an] = a[i];
    const [bs, bn] = b[i];
    const aText = Number.isNaN(an);
    const bText = Number.isNaN(bn);
    if (aText && bText) {
      if (as > bs) return 1;
      if (bs > as) return -1;
    } else if (aText || bText) {
      return aText ? -1 : 1;
    } else {
      if (an > bn) return 1;
      if (bn > an) return -1;
    }
  }
  return a.length - b.length;
}

export const fastSortingFns = {
  alphanumeric: (rowA, rowB, columnId) => compareAlphanumericKeys(sortKey(rowA, columnId, alphanumericKey),
    sortKey(rowB, columnId, alphanumericKey)),
  text: (rowA, rowB, columnId) => {
    const a = sortKey(rowA, columnId, (v) => toText(v).toLowerCase());
    const b = sortKey(rowB, columnId, (v) => toText(v).toLowerCase());
    return a === b ? 0 : a > b ? 1 : -1;
  },
};

// Each value as one text whose plain text order is the engine's mixed text-and-number order:
// a text chunk is tagged 1 and ends in 0 (so a shorter text before a longer one), a number chunk
// is tagged 2 (texts before numbers) and carries its digit count before its digits without
// leading zeros (so numbers compare by size). A shorter chunk list is a prefix, so it comes
// first, as in the engine. Null where that does not hold: a text holding the tags themselves, or a
// number too long to be exact as the engine reads it; the engine's comparison then sorts.
const TAGS = /[\u0000-\u0002]/;
const alphanumericText = (value) => {
  const chunks = toText(value).toLowerCase().split(DIGITS);
  let key = '';
  for (let i = 0; i < chunks.length; i += 1) {
    const chunk = chunks[i];
    if (chunk === '') continue;
    if (i % 2 === 1) {
      let zeros = 0;
      while (zeros < chunk.length && chunk.charCodeAt(zeros) === 48) zeros += 1;
      const digits = chunk.length - zeros;
      if (digits > 15) return null;
      key += `\u0002${String.fromCharCode(48 + digits)}${zeros ? chunk.slice(zeros) : chunk}`;
    } else {
      if (TAGS.test(chunk)) return null;
      key += `\u0001${chunk}\u0000`;
    }
  }
  return key;
};
const lowerText = (value) => toText(value).toLowerCase();
// The engine's basic order compares the values themselves: the same when a column's keys are all
// numbers or all texts (NaN, mixed kinds: the engine's comparison).
const basicValue = (value) => (typeof value === 'string' || (typeof value === 'number' && !Number.isNaN(value)) ? value : null);
// Each kind of key kept beside the engine's cached values of a row, per column.
const ALPHANUMERIC = { make: alphanumericText, slot: Symbol('alphanumeric keys') };
const TEXT = { make: lowerText, slot: Symbol('text keys') };
const BASIC = { make: basicValue, slot: Symbol('basic keys') };
const KEYED = new Map([
  [sortingFns.alphanumeric, ALPHANUMERIC], [fastSortingFns.alphanumeric, ALPHANUMERIC],
  [sortingFns.text, TEXT], [fastSortingFns.text, TEXT], [sortingFns.basic, BASIC],
]);

// The keys of one sort column for `rows`, each made once per row until its values change; null
// when some value has none, or the keys are of mixed kinds.
function columnKeys(rows, columnId, { make, slot }) {
  const keys = new Array(rows.length);
  let kind = null;
  for (let i = 0; i < rows.length; i += 1) {
    const row = rows[i];
    const cache = row._valuesCache;
    const byColumn = cache[slot] ?? (cache[slot] = {});
    let key = byColumn[columnId];
    if (key === undefined) {
      const value = row.getValue(columnId);
      key = value === undefined ? null : make(value);
      byColumn[columnId] = key;
    }
    if (key === null) return null;
    const type = typeof key;
    if (kind !== type) {
      if (kind !== null) return null;
      kind = type;
    }
    keys[i] = key;
  }
  return keys;
}

// The engine's sorted row model for rows without sub-rows, ordering by keys made once per row
// rather than by its comparison functions called twice per comparison, and without copying each
// row: equal keys keep the rows' order in the data, as in the engine. Whatever else (sub-rows,
// inverted or undefined-first sorting, a column's own function) goes to the engine's model.
function sortedRowModel() {
  const engineModel = getSortedRowModel();
  return (table) => {
    const fallback = engineModel(table);
    return memo(() => [table.getState().sorting, table.getPreSortedRowModel()], (sorting, rowModel) => {
      if (!rowModel.rows.length || !sorting?.length) return rowModel;
      const { rows } = rowModel;
      if (rows.some((row) => row.subRows?.length)) return fallback();
      const plans = [];
      for (const entry of sorting) {
        const column = table.getColumn(entry.id);
        if (!column?.getCanSort()) continue;
        const kind = KEYED.get(column.getSortingFn());
        if (!kind || column.columnDef.invertSorting) return fallback();
        const keys = columnKeys(rows, entry.id, kind);
        if (!keys) return fallback();
        plans.push({ keys, after: entry.desc ? -1 : 1 });
      }
      if (!plans.length) return fallback();
      const index = rows.map((row) => row.index);
      const order = rows.map((_, i) => i);
      if (plans.length === 1) {
        const [{ keys, after }] = plans;
        order.sort((a, b) => {
          const ka = keys[a];
          const kb = keys[b];
          if (ka === kb) return index[a] - index[b];
          return ka > kb ? after : -after;
        });
      } else {
        order.sort((a, b) => {
          for (const { keys, after } of plans) {
            const ka = keys[a];
            const kb = keys[b];
            if (ka !== kb) return ka > kb ? after : -after;
          }
          return index[a] - index[b];
        });
      }
      const sorted = order.map((i) => rows[i]);
      return { rows: sorted, flatRows: sorted, rowsById: rowModel.rowsById };
    }, getMemoOptions(table.options, 'debugTable', 'getSortedRowModel', () => table._autoResetPageIndex()));
  };
}

// The engine's grouped row model, which without a grouping sets every row's depth and parent
// afresh after each change of the rows (each keystroke of a search walks all rows for it). Rows
// never grouped are as they were made, at depth 0 without a parent: they pass as they are.
function groupedRowModel() {
  const engineModel = getGroupedRowModel();
  return (table) => {
    const fallback = engineModel(table);
    let grouped = false;
    return memo(() => [table.getState().grouping, table.getPreGroupedRowModel()], (grouping, rowModel) => {
      if (grouping?.length) grouped = true;
      return grouped ? fallback() : rowModel;
    }, getMemoOptions(table.options, 'debugTable', 'getGroupedRowModel', () => {
      table._queue(() => {
        table._autoResetExpanded();
        table._autoResetPageIndex();
      });
    }));
  };
}

// The engine picks a column's order from its values; the same choice, served by the functions above.
const FastSorting = {
  createColumn(column) {
    const pick = column.getAutoSortingFn;
    column.getAutoSortingFn = () => {
      const chosen = pick();
      if (chosen === sortingFns.alphanumeric) return fastSortingFns.alphanumeric;
      if (chosen === sortingFns.text) return fastSortingFns.text;
      return chosen;
    };
  },
};

// The engine's filtered row model for rows without sub-rows: each row's result per filter is
// kept for the value lists as the engine keeps it, but without a callback made per row and
// filter, and the map of the passing rows by id is made only when something asks for it.
// A search that only grew (a keystroke more) over the same rows can only drop rows: it looks at
// the rows the shorter one let through; every other row failed the shorter one, so fails this
// one too. Not under a column filter, now or then: a row one stopped keeps a search result the
// value lists read, and the rows let through are not all the search's.
function filteredRowModel() {
  let last = null;
  return (table) => memo(() => [table.getPreFilteredRowModel(), table.getState().columnFilters, table.getState().globalFilter],
    (rowModel, columnFilters, globalFilter) => {
      const previous = last;
      last = null;
      // Without filters nothing reads a row's results (the value lists then take all rows).
      if (!rowModel.rows.length || (!columnFilters?.length && !globalFilter)) return rowModel;
      const grown = previous && previous.rowModel === rowModel && !columnFilters?.length && !previous.columnFilters?.length
        && typeof globalFilter === 'string' && typeof previous.globalFilter === 'string' && previous.globalFilter !== ''
        && text(globalFilter).includes(text(previous.globalFilter));
      const rows = grown ? previous.passed : rowModel.flatRows;
      const filters = [];
      for (const { id, value } of columnFilters ?? []) {
        const filterFn = table.getColumn(id)?.getFilterFn();
        if (filterFn) filters.push({ id, filterFn, value: filterFn.resolveFilterValue?.(value) ?? value });
      }
      const ids = (columnFilters ?? []).map((f) => f.id);
      const globalFn = table.getGlobalFilterFn();
      const globalColumns = globalFilter && globalFn ? table.getAllLeafColumns().filter((c) => c.getCanGlobalFilter()) : [];
      const globalValue = globalColumns.length ? globalFn.resolveFilterValue?.(globalFilter) ?? globalFilter : undefined;
      if (globalColumns.length) ids.push('__global__');
      // The editor's own search on its one column is made here, row by row, without a call per row.
      const wanted = globalColumns.length === 1 && globalFn === editorSearch && typeof globalValue === 'string' ? text(globalValue) : '';
      const direct = wanted !== '' && !wanted.includes(SEPARATOR);
      let row = null;
      let metaId = null;
      const addMeta = (meta) => { row.columnFiltersMeta[metaId] = meta; };
      const passed = [];
      for (let j = 0; j < rows.length; j += 1) {
        row = rows[j];
        // Each row has its own results object from the engine; only the filters in force are read.
        const results = row.columnFilters;
        for (const filter of filters) {
          metaId = filter.id;
          results[filter.id] = filter.filterFn(row, filter.id, filter.value, addMeta);
        }
        if (direct && row._valuesCache) {
          results.__global__ = searchText(row).includes(wanted);
        } else if (globalColumns.length) {
          results.__global__ = false;
          for (const column of globalColumns) {
            metaId = column.id;
            if (globalFn(row, column.id, globalValue, addMeta)) {
              results.__global__ = true;
              break;
            }
          }
        }
        let pass = true;
        for (const id of ids) {
          if (results[id] === false) {
            pass = false;
            break;
          }
        }
        if (pass) passed.push(row);
      }
      // Every row looked at passed: the model is the one these rows came from (the engine's rows,
      // or the shorter search's), and the row models made from it stand, as does the list of
      // displayed rows; most keystrokes of a search that every row holds change nothing else.
      let result;
      if (passed.length === rows.length && (grown || rowModel.rows.length === rows.length)) result = grown ? previous.result : rowModel;
      else {
        let byId = null;
        result = {
          rows: passed,
          flatRows: passed,
          get rowsById() {
            if (!byId) {
              byId = {};
              for (const r of passed) byId[r.id] = r;
            }
            return byId;
          },
        };
      }
      last = { rowModel, columnFilters, globalFilter, passed, result };
      return result;
    }, getMemoOptions(table.options, 'debugTable', 'getFilteredRowModel', () => table._autoResetPageIndex()));
}

function clearRowCaches(row) {
  for (const cache of [row._valuesCache, row._uniqueValuesCache]) {
    for (const key of Reflect.ownKeys(cache)) delete cache[key];
  }
  row[SEARCH_TEXT] = undefined;
}

export class PropertyTableAdapter {
  constructor({ columns = [], data = [], idle = nextIdle } = {}) {
    this.idle = idle;
    // Rows whose search text is still to be made: {rows, next, cancel}.
    this.searchQueue = { rows: [], next: 0, cancel: null };
    this.state = {
      sorting: [], columnFilters: [], globalFilter: '', columnVisibility: {}, grouping: [], expanded: {},
      columnOrder: [], columnPinning: {}, rowSelection: {}, columnSizing: {}, columnSizingInfo: {},
      pagination: { pageIndex: 0, pageSize: 100 },
    };
    this.data = data;
    this.columnDefs = columns;
    // The engine's rows of `data`: {data, length, rows, rowsById, byOriginal, value}.
    this.core = null;
    this.table = createTable({
      _features: [FastSorting],
      data: this.data,
      columns: this.columnDefs,
      state: this.state,
      onStateChange: (updater) => this.#update(updater),
      renderFallbackValue: '',
      getRowId: (row) => getRowId(row),
      getCoreRowModel: () => () => this.#coreRowModel(),
      getSortedRowModel: sortedRowModel(),
      getFilteredRowModel: filteredRowModel(),
      getGroupedRowModel: groupedRowModel(),
      getExpandedRowModel: getExpandedRowModel(),
      getFacetedRowModel: getFacetedRowModel(),
      filterFns: { smartFilter },
      globalFilterFn: globalFilter,
      // The search reads the whole row object, so one column carrying it is enough: on every
      // column the engine would run it once per column for each row that does not match.
      getColumnCanGlobalFilter: (column) => column.id === this.table.getAllLeafColumns()[0]?.id,
      enableSorting: true,
      enableColumnResizing: true,
    });
    this.#sync();
  }

  // The engine's base row model. A longer `data` (rows appended in place) keeps the rows made
  // so far and makes only the new ones; another list starts over.
  #coreRowModel() {
    const { data } = this;
    let core = this.core;
    if (core && core.data === data && core.length === data.length) return core.value;
    if (!core || core.data !== data || core.length > data.length) {
      core = { data, length: 0, rows: [], rowsById: {}, byOriginal: new Map(), value: null };
      this.#queueSearchText(null);
    }
    const added = [];
    for (let i = core.length; i < data.length; i += 1) {
      const row = createRow(this.table, this.table._getRowId(data[i], i), data[i], i, 0);
      row[SEARCH_TEXT] = undefined;
      core.rowsById[row.id] = row;
      core.byOriginal.set(data[i], row);
      added.push(row);
    }
    core.rows = added.length === data.length ? added : core.rows.concat(added);
    core.length = data.length;
    core.value = { rows: core.rows, flatRows: core.rows, rowsById: core.rowsById };
    this.core = core;
    this.#queueSearchText(added);
    return core.value;
  }

  // New rows join the queue (null empties it: their list was replaced); the text is made a
  // slice at a time between frames. A search before the queue is done makes the rest itself.
  #queueSearchText(rows) {
    const queue = this.searchQueue;
    if (rows === null) {
      queue.cancel?.();
      this.searchQueue = { rows: [], next: 0, cancel: null };
      return;
    }
    if (!rows.length) return;
    if (queue.next > 0 && queue.next === queue.rows.length) {
      queue.rows = [];
      queue.next = 0;
    }
    for (const row of rows) queue.rows.push(row);
    if (!queue.cancel) queue.cancel = this.idle((budget) => this.#makeSearchText(queue, budget));
  }

  #makeSearchText(queue, budget) {
    queue.cancel = null;
    if (this.searchQueue !== queue) return;
    const until = performance.now() + budget;
    const { rows } = queue;
    while (queue.next < rows.length) {
      searchText(rows[queue.next]);
      queue.next += 1;
      if ((queue.next & 31) === 0 && performance.now() >= until) break;
    }
    if (queue.next < rows.length) queue.cancel = this.idle((next) => this.#makeSearchText(queue, next));
  }

  /** Whether every row's search text is made (the idle work is done). */
  get searchTextReady() { return this.searchQueue.next >= this.searchQueue.rows.length; }

  #update(updater) {
    this.state = typeof updater === 'function' ? updater(this.state) : updater;
    this.#sync();
  }

  #sync() {
    this.table.setOptions((previous) => ({ ...previous, data: this.data, columns: this.columnDefs, state: this.state,
      onStateChange: (updater) => this.#update(updater) }));
  }

  #set(key, value) {
    this.state = { ...this.state, [key]: value };
    this.#sync();
  }

  setData(rows) {
    this.data = rows;
    this.#sync();
  }

  /** Adds rows behind the engine's list (the list handed to `setData`, which the adapter then owns). */
  appendRows(rows) {
    if (!rows.length) return;
    for (const row of rows) this.data.push(row);
    this.#sync();
  }

  /**
   * The values of these row objects changed: the engine forgets what it cached of them, and
   * when a filter or sort could see the change its row models are made again.
   */
  invalidateRows(originals) {
    const core = this.core;
    if (!core) return;
    const changed = [];
    for (const original of originals) {
      const row = core.byOriginal.get(original);
      if (row) {
        clearRowCaches(row);
        changed.push(row);
      }
    }
    this.#queueSearchText(changed);
    if (this.activeFilterCount() > 0 || this.state.sorting.length > 0) {
      core.value = { rows: core.rows, flatRows: core.rows, rowsById: core.rowsById };
    }
  }

  setColumns(definitions) {
    this.columnDefs = definitions.map((d) => ({ filterFn: 'smartFilter', enableSorting: true, enableResizing: true, ...d }));
    // Cached values belong to the old columns.
    if (this.core) {
      for (const row of this.core.rows) clearRowCaches(row);
      this.#queueSearchText(null);
      this.#queueSearchText(this.core.rows);
    }
    this.#sync();
  }

  setColumnVisibility(map) { this.#set('columnVisibility', { ...map }); }
  setColumnOrder(ids) { this.#set('columnOrder', [...ids]); }
  setColumnSizing(map) { this.#set('columnSizing', { ...map }); }
  setSorting(sorting) { this.#set('sorting', [...sorting]); }
  getVisibleLeafColumnIds() { return this.table.getVisibleLeafColumns().map((c) => c.id); }
  setGlobalFilter(value) { this.#set('globalFilter', value ?? ''); }
  getGlobalFilter() { return this.state.globalFilter; }

  setColumnFilterValue(column, value) {
    const others = this.state.columnFilters.filter((f) => f.id !== column);
    this.#set('columnFilters', value === undefined ? others : [...others, { id: column, value }]);
  }

  clearColumnFilters() { this.#set('columnFilters', []); }

  getColumnFilterValue(column) { return this.state.columnFilters.find((f) => f.id === column)?.value; }
  setRowSelectionMap(map) { this.#set('rowSelection', { ...map }); }
  getRowSelectionMap() { return this.state.rowSelection; }
  getInstance() { return this.table; }

  /** The row objects that pass the search and filters, in the engine's order. */
  getDisplayedRows() {
    // The engine keeps its row model until its data or state changes; so does this list.
    const model = this.table.getRowModel();
    if (this.displayed?.model !== model) {
      // The same rows again (a keystroke that let every row through) keep the same list, so that
      // what is worked out from it (the status bar's counts) need not be worked out again.
      const before = this.displayed?.rows;
      const { rows } = model;
      let same = !!before && before.length === rows.length;
      for (let i = 0; same && i < rows.length; i += 1) same = before[i] === rows[i].original;
      this.displayed = { model, rows: same ? before : rows.map((r) => r.original) };
    }
    return this.displayed.rows;
  }

  /** The row objects that pass the search and every column filter but `column`'s own; null without that column. */
  getRowsFilteredExcept(column) {
    const engineColumn = this.table.getAllLeafColumns().find((c) => c.id === column);
    if (!engineColumn) return null;
    if (this.getColumnFilterValue(column) === undefined) return this.getDisplayedRows();
    return engineColumn.getFacetedRowModel().rows.map((r) => r.original);
  }

  activeFilterCount() {
    return (this.state.globalFilter ? 1 : 0) + this.state.columnFilters.length;
  }
}
