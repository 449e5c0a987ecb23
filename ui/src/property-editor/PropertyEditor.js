// One property-editor tab: the data model, its fetch and cache services, the table engine and
// the grid drawn from them, with inline editing and fill.
import './property-editor.css';
import { Logger } from '../lib/shared/Logger.js';
import { el, icon } from '../lib/shared/el.js';
import { PropertyEditorDataManager } from './PropertyEditorDataManager.js';
import { PropertyEditorProgressService } from './PropertyEditorProgressService.js';
import { PropertyEditorDataService } from './PropertyEditorDataService.js';
import { PropertyEditorCacheService } from './PropertyEditorCacheService.js';
import { PropertyEditorEditManager } from './PropertyEditorEditManager.js';
import { PropertyEditorRowManager } from './PropertyEditorRowManager.js';
import { PropertyEditorDragManager } from './PropertyEditorDragManager.js';
import { PropertyTableAdapter } from './PropertyTableAdapter.js';
import { RowVirtualizer } from './RowVirtualizer.js';
import {
  DISPLAY_NAME_MAP, HIDDEN_COLUMNS, NON_EDITABLE_COLUMNS, getDisplayColumnName, getRowId, isColumnEditable,
} from './columns.js';

const MIN_WIDTH = 140;
const VIRTUAL_ABOVE = 200;
const shown = (value) => (value === undefined || value === null ? '' : String(value));
const hasKeys = (object) => {
  for (const key in object) if (Object.prototype.hasOwnProperty.call(object, key)) return true;
  return false;
};
// Writes an attribute only when it changes, so an unchanged cell costs the page no style work.
const setData = (element, key, value) => {
  if (element.dataset[key] !== value) element.dataset[key] = value;
};

export class PropertyEditor {
  constructor(container, mcpManager, { preferences = {} } = {}) {
    this.logger = new Logger('PropertyEditor');
    this.container = container;
    this.mcpManager = mcpManager;
    this.preferences = { hiddenColumns: [...HIDDEN_COLUMNS], data: { virtualScrolling: false }, ...preferences };
    this.nonEditableColumns = NON_EDITABLE_COLUMNS;
    this.displayNameMap = DISPLAY_NAME_MAP;
    this.copySource = null;
    this.dataManager = new PropertyEditorDataManager();
    this.editManager = new PropertyEditorEditManager(this);
    this.rowManager = new PropertyEditorRowManager({
      getDisplayedRowCount: () => this.displayedRows.length, getShownColumns: () => this.shownColumns(),
    });
    this.dragManager = new PropertyEditorDragManager(this);
    this.progressService = new PropertyEditorProgressService();
    this.dataService = new PropertyEditorDataService(mcpManager, container, this.progressService);
    this.cacheService = new PropertyEditorCacheService();
    this.tableAdapter = new PropertyTableAdapter({ columns: [], data: [] });
    this.virtualizer = new RowVirtualizer();
    this.displayedRows = [];
    this.bodyPending = false;
    this.editManager.setRowManager(this.rowManager);
    this.dataManager.filterView = () => ({ rows: this.tableAdapter.getDisplayedRows(),
      activeFilterCount: this.tableAdapter.activeFilterCount() });
    this.dataManager.setCallbacks({
      onDataChange: (change) => this.#onDataChange(change),
      onFilterChange: () => {
        this.#engineData();
        this.updateTableContentOnly();
      },
      onLoadingChange: () => this.render(),
    });
    this.editManager.setCallbacks({
      onEditComplete: ({ success }) => {
        this.logger.debug(`Cell edit completed: ${success ? 'success' : 'failed'}`);
        this.updateStatusBarOnly();
        if (this.bodyPending) this.updateTableBodyOnly();
      },
    });
    this.rowManager.onNavigationChange = ({ row, column }) => {
      const cell = this.findCellAt(row, column);
      if (cell) this.editManager.selectCell(cell, row, this.shownColumns()[column]);
    };
    this.dragManager.setCallbacks({ onCellFill: (fill) => this.#onCellFill(fill) });
  }

  // ---- delegation to the services ----
  loadData(table) { return this.dataService.loadData(this.dataManager, table); }
  fetchPropertiesFromSource(options = {}) {
    return this.dataService.fetchPropertiesFromSource(this.dataManager, this.cacheService, this.progressService, options);
  }
  loadFromCache() { return this.cacheService.loadFromCache(this.dataManager, (v) => this.convertMCPDataToPropertyFormat(v)); }
  convertMCPDataToPropertyFormat(value) { return this.dataService.convertMCPDataToPropertyFormat(value); }
  writeCacheFromDataState(state) { return this.cacheService.writeCacheFromDataState(state); }
  setMcpManager(manager) {
    this.mcpManager = manager;
    this.dataService.setMcpManager(manager);
  }
  getDisplayColumnName(name) { return getDisplayColumnName(name); }
  isColumnEditable(name) { return isColumnEditable(name); }
  getNonEditableColumns() { return [...this.nonEditableColumns]; }

  showError(message) {
    this.logger.error(message);
    window.alert(message);
  }

  showNoDataMessage(message) {
    this.dataManager.clearData();
    this.container.replaceChildren(el('div', { className: 'property-editor-wrapper' }, this.#toolbar(),
      el('div', { className: 'property-editor-failure' }, icon('fas fa-exclamation-triangle'),
        el('div', { className: 'failure-message' }, message),
        el('div', { className: 'failure-hint' }, 'Click "Fetch Properties" to try again'))));
  }

  // ---- reactions ----
  #onDataChange(change) {
    const loading = this.progressService.isLoading;
    // A running load writes the cache once, at its end. The write is made in idle time, so an
    // edit costs the table's text only once the user pauses.
    if (!loading && change.changeType !== 'data-append' && change.origin !== 'preview') {
      this.cacheService.scheduleWriteFromDataManager(this.dataManager);
    }
    this.#syncEngine(!['data-append', 'cell-edit', 'batch-fill', 'undo-operation'].includes(change.changeType));
    switch (change.changeType) {
      case 'cell-edit': this.updateStatusBarOnly(); break;
      case 'batch-fill': case 'undo-operation': this.updateStatusBarOnly(); break;
      case 'data-append': this.updateTableBodyOnly(); this.updateStatusBarOnly(); break;
      default: this.render();
    }
  }

  #syncEngine(withColumns = true) {
    try {
      const { columns } = this.dataManager;
      if (withColumns) {
        this.tableAdapter.setColumns(columns.map((name) => ({ id: name, header: getDisplayColumnName(name), accessorKey: name,
          accessorFn: (row) => row[name] })));
        const hidden = new Set(this.preferences.hiddenColumns);
        this.tableAdapter.setColumnVisibility(Object.fromEntries(columns.map((c) => [c, !hidden.has(c)])));
      }
      this.#engineData();
    } catch (error) {
      this.logger.debug('Table engine sync failed:', null, error);
    }
  }

  #onCellFill({ targetCells, fillValues, column }) {
    const positions = [];
    const values = [];
    targetCells.forEach((target, i) => {
      if (target.row === this.dragSourceRow(targetCells)) return;
      const row = this.displayedRows[target.row];
      const position = this.dataManager.findRowPosition(row);
      if (position >= 0) {
        positions.push(position);
        values.push(fillValues[i]);
      }
    });
    this.dataManager.updateCellsWithFillAtRows(positions, column, values);
    this.#engineData();
    targetCells.forEach((target, i) => {
      const cell = this.findCell(target.row, column);
      if (!cell) return;
      cell.querySelector('.cell-content').textContent = fillValues[i];
      const input = cell.querySelector('.cell-input');
      if (input) input.value = fillValues[i];
      cell.dataset.value = fillValues[i];
    });
  }

  dragSourceRow(targetCells) { return targetCells[0]?.row; }

  // The engine gets a copy of the rows: a new list when the data model's list was replaced, the
  // new rows only when rows were appended; and it forgets what it cached of changed rows.
  #engineData() {
    const { data } = this.dataManager;
    const engine = this.engineRows;
    if (engine && engine.source === data && engine.length <= data.length) {
      if (engine.length < data.length) {
        const added = data.slice(engine.length);
        if (this.positions) added.forEach((row, i) => this.positions.set(row, engine.length + i));
        engine.length = data.length;
        this.tableAdapter.appendRows(added);
      }
    } else {
      this.positions = null;
      this.engineRows = { source: data, length: data.length };
      this.tableAdapter.setData([...data]);
    }
    const changed = this.dataManager.takeChangedRows();
    if (changed.size) this.tableAdapter.invalidateRows(changed);
  }

  #positionOf(row) {
    if (!this.positions) {
      this.positions = new Map();
      this.dataManager.data.forEach((r, i) => this.positions.set(r, i));
    }
    return this.positions.get(row) ?? -1;
  }

  // ---- lookups ----
  shownColumns() {
    const hidden = new Set(this.preferences.hiddenColumns);
    try {
      return this.tableAdapter.getVisibleLeafColumnIds().filter((c) => !hidden.has(c));
    } catch {
      return this.dataManager.columns.filter((c) => !hidden.has(c));
    }
  }

  getScrollContainer() { return this.container.querySelector('.table-container'); }
  getTable() { return this.container.querySelector('.property-table'); }
  findCellAt(row, columnIndex) {
    return this.getTable()?.querySelector(`tbody tr[data-position="${row}"]`)?.querySelectorAll('.property-cell')[columnIndex] ?? null;
  }
  findCell(row, column) {
    return this.getTable()?.querySelector(`tbody tr[data-position="${row}"] .property-cell[data-column="${CSS.escape(column)}"]`) ?? null;
  }

  focusGrid() {
    const scroller = this.getScrollContainer();
    if (!scroller) return;
    if (!scroller.hasAttribute('tabindex')) scroller.tabIndex = 0;
    scroller.focus({ preventScroll: true });
  }

  #virtual() { return this.displayedRows.length > VIRTUAL_ABOVE || this.preferences.data?.virtualScrolling === true; }

  // ---- drawing ----
  render() {
    try {
      this.editManager.cancelCellEdit();
      this.container.replaceChildren(el('div', { className: 'property-editor-wrapper' },
        this.#toolbar(), this.renderContentArea(), this.renderStatusBar()));
      setTimeout(() => this.#afterDraw(), 0);
    } catch (error) {
      this.logger.error('Error rendering table:', null, error);
      this.container.replaceChildren(this.renderErrorState(`Failed to render table: ${error.message}`));
    }
    setTimeout(async () => {
      if (this.dataManager.data.length || !this.container.isConnected) return;
      if (await this.loadFromCacheIfRows()) this.logger.info('Property Editor loaded cached data during render');
    }, 100);
  }

  /** Loads the cache only when it holds a table with rows; an empty one would only redraw. */
  async loadFromCacheIfRows() {
    const cached = await this.cacheService.readCache();
    const table = cached ? this.convertMCPDataToPropertyFormat(cached) : null;
    if (!table || !table.data.length || this.dataManager.data.length) return false;
    this.dataManager.loadData(table, { origin: 'cache' });
    return true;
  }

  #toolbar() { return el('div', { className: 'property-editor-toolbar' }); }

  renderContentArea() {
    const area = el('div', { className: 'property-editor-content', tabindex: '-1' });
    const { data, columns } = this.dataManager;
    if (!data.length && !columns.length) area.append(this.renderEmptyState());
    else area.append(this.renderTable());
    return area;
  }

  renderEmptyState() {
    return el('div', { className: 'property-editor-empty' }, icon('fas fa-database'), el('h3', {}, 'No Data Available'),
      el('p', {}, 'Click "Fetch Properties" to load component data, or load data from a JSON file.'));
  }

  renderErrorState(message) {
    return el('div', { className: 'property-editor-error' }, icon('fas fa-exclamation-triangle'), el('h3', {}, 'Error'),
      el('p', {}, message || 'DataState not available'), el('p', {}, 'Check console for details'));
  }

  renderTable() {
    const columns = this.shownColumns();
    const sizing = this.tableAdapter.state.columnSizing;
    const widths = columns.map((c) => Math.max(MIN_WIDTH, typeof sizing[c] === 'number' ? sizing[c] : MIN_WIDTH));
    const table = el('table', { className: 'property-table', tabindex: '0' });
    table.style.width = `${60 + widths.reduce((a, b) => a + b, 0)}px`;
    const colgroup = el('colgroup', {}, el('col', { width: '60' }));
    const titles = el('tr', { className: 'header-row' }, el('th', { className: 'row-number-header' }, '#'));
    const filters = el('tr', { className: 'filter-row' }, el('th'));
    columns.forEach((name, i) => {
      const col = el('col');
      col.style.width = `${widths[i]}px`;
      colgroup.append(col);
      const label = getDisplayColumnName(name);
      titles.append(el('th', { 'data-column': name }, label,
        el('button', { className: 'column-filter-btn', type: 'button', title: `Filter ${label}` }, icon('fas fa-filter'))));
      const input = el('input', { className: 'column-filter-input', type: 'text', placeholder: 'Filter…', 'data-column': name });
      input.value = shown(this.tableAdapter.getColumnFilterValue(name));
      input.addEventListener('input', () => {
        this.tableAdapter.setColumnFilterValue(name, input.value === '' ? undefined : input.value);
        this.updateTableBodyOnly();
        this.updateStatusBarOnly();
      });
      filters.append(el('th', {}, input));
    });
    titles.lastChild.style.borderRight = 'none';
    const tbody = this.#emptyBody(columns);
    table.append(colgroup, el('thead', {}, titles, filters), tbody);
    const scroller = el('div', { className: 'table-container', tabindex: '0', role: 'grid' }, table);
    this.#wire(scroller, table);
    this.#syncBody(tbody);
    return scroller;
  }

  // The body keeps what it drew: the row element of each displayed position in the window, and
  // row elements that left the window, for rows that enter it.
  #emptyBody(columns) {
    const spacer = () => {
      const tr = el('tr', { className: 'spacer-row' }, el('td', { colspan: String(columns.length + 1) }));
      tr.hidden = true;
      return tr;
    };
    const tbody = el('tbody');
    const drawn = { columns, top: spacer(), bottom: spacer(), rows: new Map(), free: [] };
    tbody.append(drawn.top, drawn.bottom);
    tbody.drawn = drawn;
    return tbody;
  }

  #newRow(columns) {
    const tr = el('tr', {}, el('td', { className: 'row-number-cell' }));
    for (const name of columns) {
      tr.append(el('td', { className: 'property-cell', 'data-column': name, 'data-state': 'normal',
        'data-editable': String(isColumnEditable(name)) }, el('div', { className: 'cell-content' }),
      el('div', { className: 'cell-drag-handle' })));
    }
    return tr;
  }

  // Puts a row object into a row element; marks of the row it showed before go (the row
  // manager draws the marks again after each body change).
  #fillRow(tr, position, row, columns) {
    const index = this.#positionOf(row);
    const dataIndex = String(index);
    tr.dataset.position = String(position);
    tr.dataset.index = String(position);
    tr.rowObject = row;
    tr.rowVersion = this.dataManager.rowVersion(row);
    const cells = tr.children;
    const number = String(index + 1);
    if (cells[0].textContent !== number) cells[0].textContent = number;
    for (let i = 0; i < columns.length; i += 1) {
      const td = cells[i + 1];
      const value = shown(row[columns[i]]);
      if (td.className !== 'property-cell') td.className = 'property-cell';
      setData(td, 'row', dataIndex);
      setData(td, 'value', value);
      setData(td, 'state', 'normal');
      const content = td.firstChild;
      if (content.textContent !== value) content.textContent = value;
    }
  }

  // Draws the window of displayed rows: a row element that still shows the same, unchanged row
  // stays as it is; only rows entering the window are written, into the elements of rows that left.
  #syncBody(tbody) {
    const { drawn } = tbody;
    const rows = this.tableAdapter.getDisplayedRows();
    this.displayedRows = rows;
    let start = 0;
    let end = rows.length;
    if (this.#virtual()) ({ start, end } = this.virtualizer.range(rows.length));
    for (const [position, tr] of drawn.rows) {
      if (position >= start && position < end) continue;
      tr.remove();
      drawn.rows.delete(position);
      drawn.free.push(tr);
    }
    const selected = this.tableAdapter.getRowSelectionMap();
    const anySelected = hasKeys(selected);
    let previous = drawn.top;
    for (let position = start; position < end; position += 1) {
      const row = rows[position];
      let tr = drawn.rows.get(position);
      if (!tr || tr.rowObject !== row || tr.rowVersion !== this.dataManager.rowVersion(row)) {
        tr = tr ?? drawn.free.pop() ?? this.#newRow(drawn.columns);
        this.#fillRow(tr, position, row, drawn.columns);
        drawn.rows.set(position, tr);
      }
      const isSelected = anySelected && !!selected[getRowId(row)];
      if (tr.classList.contains('selected') !== isSelected) tr.classList.toggle('selected', isSelected);
      if (previous.nextSibling !== tr) previous.after(tr);
      previous = tr;
    }
    const height = this.virtualizer.rowHeight;
    this.#spacerHeight(drawn.top, start * height);
    this.#spacerHeight(drawn.bottom, (rows.length - end) * height);
  }

  #spacerHeight(spacer, height) {
    const text = `${height}px`;
    if (spacer.firstChild.style.height !== text) spacer.firstChild.style.height = text;
    if (spacer.hidden !== (height === 0)) spacer.hidden = height === 0;
  }

  // The virtual window moved: only the rows entering it are drawn.
  #windowMoved() {
    this.editManager.commitCellEdit();
    const table = this.getTable();
    const tbody = table?.querySelector('tbody');
    if (!tbody?.drawn || this.editManager.editingCell) {
      this.updateTableBodyOnly();
      return;
    }
    this.#syncBody(tbody);
    this.rowManager.updateVisualStates(table);
  }

  #attachVirtualizer(scroller) {
    this.virtualizer.attach(scroller, this.tableAdapter.getDisplayedRows().length, () => this.#windowMoved());
  }

  #wire(scroller, table) {
    table.addEventListener('click', (event) => {
      if (event.target.closest('.cell-drag-handle')) return;
      const cell = event.target.closest('.property-cell');
      if (!cell || cell.dataset.state === 'editing') return;
      this.editManager.handleCellClick(cell, Number(cell.parentElement.dataset.position), cell.dataset.column, cell.dataset.value, event);
    });
    table.addEventListener('dblclick', (event) => {
      if (event.target.closest('.cell-drag-handle')) return;
      const cell = event.target.closest('.property-cell');
      if (!cell) return;
      this.editManager.handleCellDoubleClick(cell, Number(cell.parentElement.dataset.position), cell.dataset.column, cell.dataset.value, event);
    });
    scroller.addEventListener('mousedown', (event) => {
      if (event.button === 0 || event.button === 1) this.editManager.notePress(event.target);
    }, true);
    this.displayedRows = this.tableAdapter.getDisplayedRows();
    if (this.#virtual()) this.#attachVirtualizer(scroller);
  }

  #afterDraw() {
    const table = this.getTable();
    if (!table) return;
    this.dragManager.initializeTableDrag(table);
    const first = table.querySelector('tbody tr[data-position]');
    if (first && this.#virtual()) this.virtualizer.setRowHeight(first.getBoundingClientRect().height);
    this.rowManager.updateVisualStates(table);
  }

  renderStatusBar() {
    const s = this.dataManager.getStatistics();
    const filtered = s.filteredRows !== s.totalRows || s.activeFilterCount > 0;
    let text;
    if (s.hasFilepathColumn) {
      const all = this.dataManager.formatAssemblyPartText({ assemblies: s.totalAssemblies, parts: s.totalParts });
      const some = this.dataManager.formatAssemblyPartText({ assemblies: s.filteredAssemblies, parts: s.filteredParts });
      text = filtered ? `Property Editor • ${some} of ${all} • ${s.filteredRows}/${s.totalRows} items`
        : `Property Editor • ${all} • ${s.totalRows} items`;
    } else {
      text = filtered ? `Property Editor • ${s.filteredRows} of ${s.totalRows} items` : `Property Editor • ${s.totalRows} items`;
    }
    return el('div', { className: 'property-editor-status-bar' }, el('span', { className: 'status-left' }, text), el('span'));
  }

  updateStatusBarOnly() {
    const bar = this.container.querySelector('.property-editor-status-bar');
    if (bar) bar.replaceWith(this.renderStatusBar());
  }

  updateTableContentOnly() {
    const area = this.container.querySelector('.property-editor-content');
    if (!area) {
      this.logger.warn('Content area not found, doing full re-render');
      this.render();
      return;
    }
    const scroller = this.getScrollContainer();
    const at = scroller ? { left: scroller.scrollLeft, top: scroller.scrollTop } : null;
    this.editManager.cancelCellEdit();
    area.replaceWith(this.renderContentArea());
    this.updateStatusBarOnly();
    setTimeout(() => {
      const next = this.getScrollContainer();
      if (next && at) {
        next.scrollLeft = at.left;
        next.scrollTop = at.top;
      }
      this.#afterDraw();
    }, 0);
  }

  updateTableBodyOnly() {
    if (this.editManager.editingCell) {
      this.logger.debug('⏭️ Skipping tbody update: user is actively editing');
      this.bodyPending = true;
      return;
    }
    this.bodyPending = false;
    const table = this.getTable();
    if (!table) {
      this.updateTableContentOnly();
      return;
    }
    try {
      this.#engineData();
      const columns = this.shownColumns();
      let tbody = table.querySelector('tbody');
      const drawn = tbody?.drawn;
      if (!drawn || drawn.columns.length !== columns.length || drawn.columns.some((c, i) => c !== columns[i])) {
        const fresh = this.#emptyBody(columns);
        if (tbody) tbody.replaceWith(fresh);
        else table.append(fresh);
        tbody = fresh;
      }
      this.displayedRows = this.tableAdapter.getDisplayedRows();
      const scroller = this.getScrollContainer();
      if (this.#virtual() && scroller) this.#attachVirtualizer(scroller);
      this.#syncBody(tbody);
      this.dragManager.initializeTableDrag(table);
      this.rowManager.updateVisualStates(table);
    } catch (error) {
      this.logger.error('Body update failed:', null, error);
      this.updateTableContentOnly();
    }
  }

  cleanup() {
    this.progressService.cleanup();
    this.editManager.cleanup();
    this.dragManager.cleanup();
    this.virtualizer.cleanup();
    this.cacheService.cleanup();
  }
}
