// The rows the property editor works on: loads, edits, fills, undo and the change log entry of
// every changed cell. Undo steps keep only the cells they changed, and the unsaved flag is kept
// per cell, so a large table is never copied per edit.
import { Logger } from '../lib/shared/Logger.js';
import { ChangelogManager } from '../changelog/ChangelogManager.js';

export const MAX_UNDO_HISTORY = 50;
const FILE_PATH_COLUMNS = ['filepath', 'filePath', 'FilePath', 'file_path', 'path', 'filename', 'fileName', 'file',
  'File Path', 'Part Path', 'PartPath'];
const NAME_KEYS = ['Part Name', 'PartName', 'part_name', 'partName', 'Name', 'name', 'ComponentName', 'Component Name',
  'Title', 'title', 'Description', 'description', 'FileName', 'File Name', 'filename', 'file_name'];
const PATH_KEYS = ['FilePath', 'File Path', 'filepath', 'file_path', 'Path', 'path'];

const has = (row, column) => Object.prototype.hasOwnProperty.call(row, column);
const sameCell = (a, b) => a.present === b.present && (!a.present || JSON.stringify(a.value) === JSON.stringify(b.value));
const isBlankText = (value) => typeof value !== 'string' || value.trim() === '';

export function formatAssemblyPartText({ assemblies = 0, parts = 0 } = {}) {
  const pieces = [];
  if (assemblies > 0) pieces.push(`${assemblies} ${assemblies === 1 ? 'assembly' : 'assemblies'}`);
  if (parts > 0) pieces.push(`${parts} ${parts === 1 ? 'part' : 'parts'}`);
  return pieces.length ? pieces.join(' and ') : '0 items';
}

// Whether a path, upper-cased, ends with ".SLDASM". The status bar counts every displayed row at
// each keystroke: an ASCII ending is compared in place, without upper-casing the whole path.
const ASSEMBLY_END = '.SLDASM';
function isAssemblyPath(value) {
  const from = value.length - ASSEMBLY_END.length;
  if (from < 0) return value.toUpperCase().endsWith(ASSEMBLY_END);
  for (let i = 0; i < ASSEMBLY_END.length; i += 1) {
    let code = value.charCodeAt(from + i);
    if (code >= 0x80) return value.toUpperCase().endsWith(ASSEMBLY_END);
    if (code >= 0x61 && code <= 0x7a) code -= 0x20;
    if (code !== ASSEMBLY_END.charCodeAt(i)) return false;
  }
  return true;
}

export class PropertyEditorDataManager {
  constructor({ changelog = new ChangelogManager(), filterView = null, onDataChange, onFilterChange, onLoadingChange } = {}) {
    this.logger = new Logger('PropertyEditorDataManager');
    this.changelog = changelog;
    this.data = [];
    this.columns = [];
    this.undoHistory = [];
    this.maxUndoHistory = MAX_UNDO_HISTORY;
    // row position -> (column -> {present, value} at the last load or save)
    this.savedCells = new Map();
    this.undoneSinceSave = false;
    this.isLoading = false;
    this.loadingMessage = 'Loading...';
    this.loadingProgress = 0;
    this.showProgress = false;
    this.setCallbacks({ onDataChange, onFilterChange, onLoadingChange });
    // The editor's: which rows pass its search and filters, and how many filters are on.
    this.filterView = filterView;
    // Counts edits, so a running load can tell whether the user changed a cell meanwhile.
    this.editGeneration = 0;
    this.counts = {};
    // Per row object: how often its values changed, so a drawn row can tell it is out of date;
    // and the rows changed since the editor last asked, so its table engine forgets their values.
    this.rowVersions = new WeakMap();
    this.changedRows = new Set();
    // Counts loads and clears: each one is another assembly's table.
    this.loadCount = 0;
  }

  rowVersion(row) { return this.rowVersions.get(row) ?? 0; }

  /** The row objects whose values changed since the last call. */
  takeChangedRows() {
    const rows = this.changedRows;
    this.changedRows = new Set();
    return rows;
  }

  setCallbacks({ onDataChange, onFilterChange, onLoadingChange } = {}) {
    this.onDataChange = onDataChange ?? null;
    this.onFilterChange = onFilterChange ?? null;
    this.onLoadingChange = onLoadingChange ?? null;
  }

  get hasUnsavedChanges() { return this.undoneSinceSave || this.savedCells.size > 0; }

  /** The rows as they were at the last load or save (a value copy). */
  get originalData() {
    const copy = JSON.parse(JSON.stringify(this.data));
    for (const [position, cells] of this.savedCells) {
      for (const [column, saved] of cells) {
        if (saved.present) copy[position][column] = saved.value === undefined ? saved.value : JSON.parse(JSON.stringify(saved.value));
        else delete copy[position][column];
      }
    }
    return copy;
  }

  loadData(table, { origin } = {}) {
    if (!table || !Array.isArray(table.columns) || !Array.isArray(table.data)) {
      throw new Error('Invalid JSON structure. Expected {columns: [], data: []}');
    }
    this.columns = [...table.columns];
    this.data = [...table.data];
    this.#resetSaved();
    this.undoHistory = [];
    this.changedRows = new Set();
    this.loadCount += 1;
    this.#notify({ changeType: 'data-load', origin });
  }

  /** Adds rows behind the current ones; edits and undo steps made so far stay. */
  appendRows(rows) {
    for (const row of rows) this.data.push(row);
    this.#notify({ changeType: 'data-append', appendedCount: rows.length });
  }

  getDataState() {
    const model = this;
    return {
      // A copy of the whole table: made only when a reader asks for it, not on every cache write.
      data: this.data, columns: this.columns, get originalData() { return model.originalData; }, allData: this.data,
      hasUnsavedChanges: this.hasUnsavedChanges, isLoading: this.isLoading, loadingMessage: this.loadingMessage,
      loadingProgress: this.loadingProgress, showProgress: this.showProgress,
    };
  }

  findRowPosition(row) {
    const position = this.data.indexOf(row);
    if (position >= 0 || !row) return position;
    const text = JSON.stringify(row);
    return this.data.findIndex((candidate) => JSON.stringify(candidate) === text);
  }

  updateCellByObject(row, column, value) {
    const position = this.findRowPosition(row);
    if (position < 0) return false;
    return this.#updateAt(position, column, value);
  }

  updateCellValue(rowIndex, column, value) {
    if (!Number.isInteger(rowIndex) || rowIndex < 0 || rowIndex >= this.data.length) {
      this.logger.error(`Failed to find row for update: ${rowIndex}`);
      return false;
    }
    return this.#updateAt(rowIndex, column, value);
  }

  #updateAt(position, column, value) {
    const row = this.data[position];
    const oldValue = row[column];
    this.#pushUndo('cell edit', `Changed ${column} in row ${position + 1}`, [this.#cellBefore(position, column)]);
    this.#write(position, column, value);
    if (oldValue !== value) this.#record(position, column, oldValue, value);
    this.editGeneration += 1;
    this.#notify({ changeType: 'cell-edit', cellEdit: { rowIndex: position, column, newValue: value, oldValue } });
    return true;
  }

  updateCellsWithFillAtRows(rowIndexes, column, values) {
    const count = Math.min(rowIndexes?.length ?? 0, values?.length ?? 0);
    if (count === 0) return 0;
    const writes = [];
    for (let i = 0; i < count; i += 1) writes.push({ rowIndex: rowIndexes[i], column, value: values[i] });
    return this.#writeCells(writes, 'fill operation', `Filled ${count} cells in ${column}`);
  }

  /**
   * Writes cells anywhere in the table ({rowIndex, column, value} each) as one undo step, with a
   * change record per changed cell; answers the number of changed cells.
   */
  updateCells(writes, { operation = 'multi-cell write', description } = {}) {
    if (!writes?.length) return 0;
    return this.#writeCells(writes, operation, description ?? `Changed ${writes.length} cells`);
  }

  #writeCells(writes, operation, description) {
    const valid = writes.filter(({ rowIndex, column }) => Number.isInteger(rowIndex) && rowIndex >= 0
      && rowIndex < this.data.length && typeof column === 'string');
    this.#pushUndo(operation, description, valid.map(({ rowIndex, column }) => this.#cellBefore(rowIndex, column)));
    const records = [];
    for (const { rowIndex, column, value } of valid) {
      const oldValue = this.data[rowIndex][column];
      this.#write(rowIndex, column, value);
      if (oldValue !== value) records.push([rowIndex, column, oldValue, value]);
    }
    for (const [rowIndex, column, oldValue, value] of records) this.#record(rowIndex, column, oldValue, value);
    this.editGeneration += 1;
    this.#notify({ changeType: 'batch-fill' });
    return records.length;
  }

  canUndo() { return this.undoHistory.length > 0; }
  clearUndoHistory() { this.undoHistory = []; }

  performUndo() {
    if (!this.undoHistory.length) {
      this.logger.debug('No undo history available');
      return false;
    }
    const step = this.undoHistory.pop();
    for (const cell of [...step.cells].reverse()) {
      if (cell.position >= this.data.length) continue;
      if (cell.present) this.#write(cell.position, cell.column, cell.value);
      else this.#remove(cell.position, cell.column);
    }
    this.undoneSinceSave = true;
    this.editGeneration += 1;
    this.onFilterChange?.(this.#filterSummary());
    this.logger.info(`Undid operation: ${step.description}`);
    this.#notify({ changeType: 'undo-operation', operation: 'undo', description: step.description });
    return { operation: step.operation, description: step.description };
  }

  /** Tells the listener that the filters changed, with the rows that now pass them. */
  notifyFilterChange() { this.onFilterChange?.(this.#filterSummary()); }

  saveChanges() {
    this.#resetSaved();
    this.logger.info('Changes saved');
    this.#notify({});
  }

  clearData() {
    this.data = [];
    this.columns = [];
    this.#resetSaved();
    this.undoHistory = [];
    this.changedRows = new Set();
    this.loadCount += 1;
    this.#notify({ changeType: 'clear', operation: 'clear' });
  }

  hideLoading() {
    this.isLoading = false;
    this.loadingMessage = 'Loading...';
    this.loadingProgress = 0;
    this.showProgress = false;
    this.onLoadingChange?.({ isLoading: false, message: '', showProgress: false, progress: 0 });
  }

  getStatistics() {
    const view = this.filterView?.() ?? null;
    const filtered = view ? view.rows : this.data;
    const all = this.#counted('all', this.data);
    const shown = this.#counted('shown', filtered);
    return {
      totalRows: this.data.length, filteredRows: filtered.length, totalColumns: this.columns.length,
      hasUnsavedChanges: this.hasUnsavedChanges, activeFilterCount: view?.activeFilterCount ?? 0,
      undoHistoryCount: this.undoHistory.length, canUndo: this.canUndo(),
      totalAssemblies: all.assemblies, totalParts: all.parts, filteredAssemblies: shown.assemblies,
      filteredParts: shown.parts, hasFilepathColumn: this.#hasFilepathColumn(),
    };
  }

  formatAssemblyPartText(counts) { return formatAssemblyPartText(counts); }

  getPartNameForRow(rowIndex) {
    const row = this.data[rowIndex];
    if (!row) return `Row ${rowIndex + 1}`;
    for (const key of NAME_KEYS) if (!isBlankText(row[key])) return row[key].trim();
    for (const key of PATH_KEYS) {
      if (isBlankText(row[key])) continue;
      const last = row[key].split(/[\\/]/).pop();
      const dot = last.lastIndexOf('.');
      const name = dot > 0 ? last.slice(0, dot) : last;
      if (name) return name;
      break;
    }
    return `Row ${rowIndex + 1}`;
  }

  #pathColumn() { return FILE_PATH_COLUMNS.find((name) => this.columns.includes(name)); }

  #hasFilepathColumn() {
    const columns = FILE_PATH_COLUMNS.filter((name) => this.columns.includes(name));
    return columns.some((name) => this.data.some((row) => typeof row[name] === 'string'));
  }

  // The status bar asks on every redraw; the rows are counted again only when they changed.
  #counted(slot, rows) {
    const key = { rows, length: rows.length, generation: this.editGeneration, columns: this.columns };
    const last = this.counts[slot];
    if (last && Object.keys(key).every((k) => last.key[k] === key[k])) return last.counts;
    const counts = this.#countAssembliesAndParts(rows);
    this.counts[slot] = { key, counts };
    return counts;
  }

  #countAssembliesAndParts(rows) {
    const column = this.#pathColumn();
    let assemblies = 0;
    let parts = 0;
    if (!column) return { assemblies, parts };
    for (const row of rows) {
      const value = row[column];
      if (typeof value !== 'string' || value === '') continue;
      if (isAssemblyPath(value)) assemblies += 1;
      else parts += 1;
    }
    return { assemblies, parts };
  }

  #filterSummary() {
    const view = this.filterView?.() ?? null;
    const rows = view ? view.rows : this.data;
    return { filteredData: rows, totalCount: this.data.length, filteredCount: rows.length,
      activeFilterCount: view?.activeFilterCount ?? 0 };
  }

  #cellBefore(position, column) {
    const row = this.data[position];
    return { position, column, present: has(row, column), value: row[column] };
  }

  #pushUndo(operation, description, cells) {
    this.undoHistory.push({ operation, description, cells, columns: [...this.columns], timestamp: Date.now() });
    if (this.undoHistory.length > this.maxUndoHistory) this.undoHistory.shift();
  }

  #write(position, column, value) {
    this.#rememberSaved(position, column);
    this.data[position][column] = value;
    this.#changed(this.data[position]);
    this.#settle(position, column);
  }

  #remove(position, column) {
    this.#rememberSaved(position, column);
    delete this.data[position][column];
    this.#changed(this.data[position]);
    this.#settle(position, column);
  }

  #changed(row) {
    this.rowVersions.set(row, this.rowVersion(row) + 1);
    this.changedRows.add(row);
  }

  #rememberSaved(position, column) {
    let cells = this.savedCells.get(position);
    if (!cells) this.savedCells.set(position, (cells = new Map()));
    if (!cells.has(column)) cells.set(column, this.#cellBefore(position, column));
  }

  // A cell back at its saved value is no longer unsaved.
  #settle(position, column) {
    const cells = this.savedCells.get(position);
    if (!cells.has(column) || !sameCell(cells.get(column), this.#cellBefore(position, column))) return;
    cells.delete(column);
    if (!cells.size) this.savedCells.delete(position);
  }

  #resetSaved() {
    this.savedCells = new Map();
    this.undoneSinceSave = false;
  }

  #record(position, column, oldValue, newValue) {
    this.changelog?.recordChange({
      partName: this.getPartNameForRow(position), property: column, oldValue, newValue,
      timestamp: new Date(), changeType: 'property_update',
    });
  }

  #notify(extra) {
    this.onDataChange?.({ data: this.data, columns: this.columns, hasUnsavedChanges: this.hasUnsavedChanges, ...extra });
  }
}
