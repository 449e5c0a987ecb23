// The table engine (TanStack Table core) around the editor's rows. The adapter holds the whole
// state and hands it back to the engine after every change; the engine keeps none of its own.
import {
  createTable, getCoreRowModel, getExpandedRowModel, getFacetedRowModel, getFilteredRowModel, getGroupedRowModel,
  getSortedRowModel,
} from '@tanstack/table-core';
import { getRowId } from './columns.js';

const text = (value) => (value === undefined || value === null ? '' : String(value)).toLowerCase();

// A value list is looked up as a set: a list of thousands of values is checked once per row.
const allowedSets = new WeakMap();
function allowed(list) {
  let set = allowedSets.get(list);
  if (!set) allowedSets.set(list, (set = new Set(list)));
  return set;
}

export function smartFilter(row, columnId, filterValue) {
  const value = row.getValue(columnId);
  // A missing value is the list's empty entry.
  if (Array.isArray(filterValue)) return allowed(filterValue).has(value === undefined || value === null ? '' : value);
  if (filterValue === undefined || filterValue === null || filterValue === '') return true;
  return text(value).includes(text(filterValue));
}
smartFilter.autoRemove = (value) => value === undefined || value === null || value === '';

// Hidden columns are searched too: every value of the row object counts. Each row's values are
// kept as one lower-case text between keystrokes, until a value changes (`valuesChanged`).
const SEPARATOR = '\u0000';
const haystacks = new WeakMap();
let valuesVersion = 0;

function haystack(row) {
  const kept = haystacks.get(row);
  if (kept && kept.version === valuesVersion) return kept.text;
  const joined = Object.values(row).map(text).join(SEPARATOR);
  haystacks.set(row, { version: valuesVersion, text: joined });
  return joined;
}

export function globalFilter(row, _columnId, filterValue) {
  if (!filterValue) return true;
  const wanted = text(filterValue);
  if (wanted.includes(SEPARATOR)) return Object.values(row.original).some((value) => text(value).includes(wanted));
  return haystack(row.original).includes(wanted);
}

export class PropertyTableAdapter {
  constructor({ columns = [], data = [] } = {}) {
    this.state = {
      sorting: [], columnFilters: [], globalFilter: '', columnVisibility: {}, grouping: [], expanded: {},
      columnOrder: [], columnPinning: {}, rowSelection: {}, columnSizing: {}, columnSizingInfo: {},
      pagination: { pageIndex: 0, pageSize: 100 },
    };
    this.data = data;
    this.columnDefs = columns;
    this.table = createTable({
      data: this.data,
      columns: this.columnDefs,
      state: this.state,
      onStateChange: (updater) => this.#update(updater),
      renderFallbackValue: '',
      getRowId: (row) => getRowId(row),
      getCoreRowModel: getCoreRowModel(),
      getSortedRowModel: getSortedRowModel(),
      getFilteredRowModel: getFilteredRowModel(),
      getGroupedRowModel: getGroupedRowModel(),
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

  /** Cell values changed in place: the search reads the rows afresh. */
  valuesChanged() { valuesVersion += 1; }

  setData(rows) {
    this.data = rows;
    this.#sync();
  }

  setColumns(definitions) {
    this.columnDefs = definitions.map((d) => ({ filterFn: 'smartFilter', enableSorting: true, enableResizing: true, ...d }));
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
    if (this.displayed?.model !== model) this.displayed = { model, rows: model.rows.map((r) => r.original) };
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
