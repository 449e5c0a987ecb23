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
import { PropertyEditorExportManager } from './PropertyEditorExportManager.js';
import { PropertyTableAdapter } from './PropertyTableAdapter.js';
import { RowVirtualizer } from './RowVirtualizer.js';
import {
  DISPLAY_NAME_MAP, HIDDEN_COLUMNS, NON_EDITABLE_COLUMNS, getDisplayColumnName, isColumnEditable,
} from './columns.js';

const MIN_WIDTH = 140;
const VIRTUAL_ABOVE = 200;
const shown = (value) => (value === undefined || value === null ? '' : String(value));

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
    this.exportManager = new PropertyEditorExportManager(this.dataManager, this.rowManager, mcpManager,
      { getShownColumns: () => this.shownColumns() });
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
        this.#engineData({ valuesChanged: true });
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
    this.exportManager.setCallbacks({ onShowError: (text) => this.showError(text), onShowSuccess: (text) => this.showSuccess(text),
      onShowWarning: (text) => this.showWarning(text) });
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
    this.exportManager.setMcpManager(manager);
  }
  handleExportSTEP() { return this.exportManager.handleExportSTEP(); }
  exportJsonToMcp() { return this.exportManager.exportJsonToMcp(); }
  getDisplayColumnName(name) { return getDisplayColumnName(name); }
  isColumnEditable(name) { return isColumnEditable(name); }
  getNonEditableColumns() { return [...this.nonEditableColumns]; }

  showError(message) {
    this.logger.error(message);
    window.alert(message);
  }

  showSuccess(message) {
    this.logger.info(message);
    window.alert(message);
  }

  showWarning(message) {
    this.logger.warn(message);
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
    // A running load writes the cache once, at its end.
    if (!loading && change.changeType !== 'data-append' && change.origin !== 'preview') {
      this.writeCacheFromDataState(this.dataManager.getDataState());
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
      this.#engineData({ valuesChanged: !withColumns });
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
    this.#engineData({ valuesChanged: true });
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

  // The engine rebuilds its row models from a new list only when rows were added or replaced.
  #engineData({ valuesChanged = false } = {}) {
    const { data } = this.dataManager;
    const state = this.tableAdapter.state;
    // Changed values are filtered and sorted again only when a filter or sort could see them.
    const refilter = valuesChanged && (this.tableAdapter.activeFilterCount() > 0 || state.sorting.length > 0);
    if (!refilter && this.engineRows && this.engineRows.source === data && this.engineRows.length === data.length) {
      this.tableAdapter.setData(this.engineRows.copy);
      return;
    }
    const copy = [...data];
    if (!(this.engineRows && this.engineRows.source === data && this.engineRows.length === data.length)) this.positions = null;
    this.engineRows = { source: data, length: data.length, copy };
    this.tableAdapter.setData(copy);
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
    table.append(colgroup, el('thead', {}, titles, filters), this.#body(columns));
    const scroller = el('div', { className: 'table-container', tabindex: '0', role: 'grid' }, table);
    this.#wire(scroller, table);
    return scroller;
  }

  #body(columns) {
    this.displayedRows = this.tableAdapter.getDisplayedRows();
    const tbody = el('tbody');
    const rows = this.displayedRows;
    let start = 0;
    let end = rows.length;
    if (this.#virtual()) ({ start, end } = this.virtualizer.range(rows.length));
    const spacer = (count) => {
      const tr = el('tr', { className: 'spacer-row' }, el('td', { colspan: String(columns.length + 1) }));
      tr.firstChild.style.height = `${count * this.virtualizer.rowHeight}px`;
      return tr;
    };
    if (start > 0) tbody.append(spacer(start));
    const selected = this.tableAdapter.getRowSelectionMap();
    for (let position = start; position < end; position += 1) {
      const row = rows[position];
      const dataIndex = this.#positionOf(row);
      const tr = el('tr', { 'data-position': String(position), 'data-index': String(position) },
        el('td', { className: 'row-number-cell' }, String(dataIndex + 1)));
      tr.rowObject = row;
      for (const name of columns) {
        const value = shown(row[name]);
        tr.append(el('td', { className: 'property-cell', 'data-row': String(dataIndex), 'data-column': name, 'data-value': value,
          'data-state': 'normal', 'data-editable': String(isColumnEditable(name)) },
        el('div', { className: 'cell-content' }, value), el('div', { className: 'cell-drag-handle' })));
      }
      if (selected[this.tableAdapter.getInstance().options.getRowId(row)]) tr.classList.add('selected');
      tbody.append(tr);
    }
    if (end < rows.length) tbody.append(spacer(rows.length - end));
    return tbody;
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
    if (this.#virtual()) {
      this.virtualizer.attach(scroller, this.displayedRows.length, () => {
        this.editManager.commitCellEdit();
        this.updateTableBodyOnly();
      });
    }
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
      const body = this.#body(this.shownColumns());
      table.querySelector('tbody').replaceWith(body);
      const scroller = this.getScrollContainer();
      if (this.#virtual() && scroller) this.virtualizer.attach(scroller, this.displayedRows.length, () => {
        this.editManager.commitCellEdit();
        this.updateTableBodyOnly();
      });
      this.dragManager.initializeTableDrag(table);
      this.rowManager.updateVisualStates(table);
    } catch (error) {
      this.logger.error('Body update failed:', null, error);
      this.updateTableContentOnly();
    }
  }

  cleanup() {
    this.progressService.cleanup();
    this.exportManager.cleanup();
    this.editManager.cleanup();
    this.dragManager.cleanup();
    this.virtualizer.cleanup();
  }
}
