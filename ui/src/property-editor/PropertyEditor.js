// One property-editor tab: the data model, its fetch and cache services, the table engine and
// the grid drawn from them, with the toolbar and filters, inline editing and fill, selection,
// keyboard and clipboard.
import './property-editor.css';
import { Disposables } from '../lib/shared/Disposables.js';
import { Logger } from '../lib/shared/Logger.js';
import { el, icon } from '../lib/shared/el.js';
import { PropertyEditorDataManager } from './PropertyEditorDataManager.js';
import { PropertyEditorProgressService } from './PropertyEditorProgressService.js';
import { PropertyEditorDataService } from './PropertyEditorDataService.js';
import { FetchPropertiesService } from './FetchPropertiesService.js';
import { PropertyEditorCacheService } from './PropertyEditorCacheService.js';
import { PropertyEditorEditManager } from './PropertyEditorEditManager.js';
import { PropertyEditorRowManager } from './PropertyEditorRowManager.js';
import { PropertyEditorDragManager } from './PropertyEditorDragManager.js';
import { PropertyEditorToolbarManager } from './PropertyEditorToolbarManager.js';
import { PropertyEditorPreferencesManager } from './PropertyEditorPreferencesManager.js';
import { formatClipboardTable, parseClipboardTable, planPaste } from './clipboardTable.js';
import { isModalDialogOpen } from './modalDialogs.js';
import { PropertyEditorExportManager } from './PropertyEditorExportManager.js';
import { PropertyTableAdapter } from './PropertyTableAdapter.js';
import { RowVirtualizer } from './RowVirtualizer.js';
import { GridBody, MIN_WIDTH, NUMBER_WIDTH, showCellValue } from './GridBody.js';
import {
  DISPLAY_NAME_MAP, NON_EDITABLE_COLUMNS, getDisplayColumnName, getRowId, isColumnEditable,
} from './columns.js';

const VIRTUAL_ABOVE = 200;
const isTextField = (node) => !!node && (node.tagName === 'INPUT' || node.tagName === 'TEXTAREA');
const isEditable = (node) => isTextField(node) || !!node?.isContentEditable;
const isControl = (node) => isEditable(node) || node?.tagName === 'BUTTON' || node?.tagName === 'SELECT';
// The letter of a Ctrl shortcut, also on keyboard layouts whose keys give other characters.
function shortcutLetter(event) {
  if (/^[a-z]$/i.test(event.key)) return event.key.toLowerCase();
  return /^Key[A-Z]$/.test(event.code ?? '') ? event.code.slice(3).toLowerCase() : '';
}

export class PropertyEditor {
  /**
   * The page's shared services, each made once by the main object: `fetchService` (the property
   * overview's fetch), `cache` (the assembly cache) and `changelog` (the record of changes).
   */
  constructor(container, mcpManager, { storage, fetchService = new FetchPropertiesService(), cache = fetchService.cache,
    changelog } = {}) {
    this.logger = new Logger('PropertyEditor');
    this.container = container;
    this.mcpManager = mcpManager;
    this.nonEditableColumns = NON_EDITABLE_COLUMNS;
    this.displayNameMap = DISPLAY_NAME_MAP;
    this.copySource = null;
    this.displayedRows = [];
    this.bodyPending = false;
    this.listeners = new Disposables();
    // Each helper gets at its construction all it uses of the editor: what it reads, what it
    // asks the editor to do and the editor's reactions to what it tells.
    this.tableAdapter = new PropertyTableAdapter({ columns: [], data: [] });
    this.dataManager = new PropertyEditorDataManager({
      changelog,
      filterView: () => ({ rows: this.tableAdapter.getDisplayedRows(), activeFilterCount: this.tableAdapter.activeFilterCount() }),
      onDataChange: (change) => this.#onDataChange(change),
      onFilterChange: () => this.#onFilterChange(),
      onLoadingChange: () => this.#onLoadingChange(),
    });
    this.rowManager = new PropertyEditorRowManager({
      getDisplayedRows: () => this.displayedRows, getShownColumns: () => this.shownColumns(), getRowId,
      getDataRows: () => this.dataManager.data, isEditing: () => !!this.editManager.editingCell,
      openCellEditor: (row, col) => this.#openEditorAt(row, col), getCopySource: () => this.copySource,
      getFallbackFocusedCell: () => this.#selectedCellElement(),
      getSelectedCellElement: () => this.editManager.selectedCell?.cellElement ?? null,
      onNavigationChange: (position) => this.#onNavigationChange(position),
      onSelectionChange: () => this.#onSelectionChange(),
    });
    this.editManager = new PropertyEditorEditManager({
      dataManager: this.dataManager, rowManager: this.rowManager, focusGrid: () => this.focusGrid(),
      onEditComplete: ({ success }) => this.#onEditComplete(success),
    });
    this.dragManager = new PropertyEditorDragManager({
      editManager: this.editManager, getScrollContainer: () => this.getScrollContainer(),
      findCell: (row, column) => this.findCell(row, column), onCellFill: (fill) => this.#onCellFill(fill),
    });
    this.toolbarManager = new PropertyEditorToolbarManager({
      dataManager: this.dataManager, getTableAdapter: () => this.tableAdapter, getSearchInput: () => this.getSearchInput(),
      commitActiveEdit: () => this.editManager.commitCellEdit(), requestAdapterResync: () => this.#engineData(),
      requestTableBodyRefresh: () => {
        this.updateTableBodyOnly();
        this.updateStatusBarOnly();
      },
    });
    this.preferencesManager = new PropertyEditorPreferencesManager(storage ? { storage } : {});
    this.preferences = {
      hiddenColumns: this.preferencesManager.getHiddenColumns(),
      data: { virtualScrolling: this.preferencesManager.isVirtualScrollingEnabled() },
    };
    this.progressService = new PropertyEditorProgressService();
    this.dataService = new PropertyEditorDataService(mcpManager, container, this.progressService, { fetchService, cache });
    this.cacheService = new PropertyEditorCacheService(cache);
    this.exportManager = new PropertyEditorExportManager(this.dataManager, this.rowManager, mcpManager, {
      getShownColumns: () => this.shownColumns(), onShowError: (text) => this.showError(text),
      onShowSuccess: (text) => this.showSuccess(text), onShowWarning: (text) => this.showWarning(text),
    });
    this.#applyStoredPreferences();
    this.virtualizer = new RowVirtualizer();
    this.gridBody = new GridBody({ virtualizer: this.virtualizer, positionOf: (row) => this.#positionOf(row),
      rowVersion: (row) => this.dataManager.rowVersion(row) });
    this.listeners.listen(document, 'keydown', (event) => this.#onKeyDown(event));
    // A font that loads changes the widths of the texts: the drawn rows are fitted again.
    if (document.fonts?.addEventListener) {
      this.listeners.listen(document.fonts, 'loadingdone', () => {
        this.gridBody.forgetFont();
        if (this.gridBody.current && !this.editManager.editingCell) this.#drawBody();
      });
    }
    // A press anywhere outside the cell being edited commits it: the toolbar's Send and Export
    // then act on the typed text too.
    this.listeners.listen(document, 'mousedown', (event) => {
      if (event.button === 0 || event.button === 1) this.editManager.notePress(event.target);
    }, true);
  }

  #onFilterChange() {
    // The data model keeps no filters of its own: its (empty) state is stored first.
    this.preferencesManager.saveFilterState({});
    this.saveViewState();
    this.#engineData();
    this.updateTableContentOnly();
  }

  #onEditComplete(success) {
    this.logger.debug(`Cell edit completed: ${success ? 'success' : 'failed'}`);
    this.updateStatusBarOnly();
    if (this.bodyPending) this.updateTableBodyOnly();
  }

  #onNavigationChange({ row, column }) {
    const cell = this.findCellAt(row, column);
    if (cell) {
      if (GridBody.isOffscreen(cell)) this.gridBody.revealColumn(this.getScrollContainer(), column);
      cell.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
      this.editManager.selectCell(cell, row, this.shownColumns()[column]);
    } else {
      this.#scrollToRow(row);
      this.rowManager.updateVisualStates(this.getTable());
    }
  }

  #onSelectionChange() {
    this.tableAdapter.setRowSelectionMap(Object.fromEntries(this.rowManager.getSelectedRowIds().map((id) => [id, true])));
    this.rowManager.updateVisualStates(this.getTable());
  }

  // Only the stored search finds something to act on: an editor starts without columns.
  #applyStoredPreferences() {
    const prefs = this.preferencesManager;
    const current = new Set(this.dataManager.columns);
    const ours = (map) => Object.fromEntries(Object.entries(map).filter(([name]) => current.has(name)));
    try {
      const order = prefs.getColumnOrder().filter((name) => current.has(name));
      if (order.length) this.tableAdapter.setColumnOrder(order);
      const hidden = new Set(this.preferences.hiddenColumns);
      this.tableAdapter.setColumnVisibility(Object.fromEntries([...current].map((c) => [c, !hidden.has(c)])));
      this.tableAdapter.setColumnSizing(ours(prefs.preferences.columnWidths ?? {}));
      for (const [column, value] of Object.entries(ours(prefs.getTenStackSavedFilters()))) {
        this.tableAdapter.setColumnFilterValue(column, value);
      }
      this.tableAdapter.setGlobalFilter(prefs.getTenStackGlobalFilter());
    } catch (error) {
      this.logger.debug('Stored preferences not applied:', null, error);
    }
  }

  /** What the grid shows becomes the stored view: columns, sizes, filters and the search. */
  saveViewState() {
    try {
      const { state } = this.tableAdapter;
      this.preferencesManager.saveViewState({ visibleColumnIds: this.tableAdapter.getVisibleLeafColumnIds(),
        columnSizing: state.columnSizing, columnFilters: state.columnFilters, globalFilter: state.globalFilter });
    } catch (error) {
      this.logger.debug('View state not saved:', null, error);
    }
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
    this.container.replaceChildren(el('div', { className: 'property-editor-wrapper' }, this.renderToolbar(),
      el('div', { className: 'property-editor-failure' }, icon('fas fa-exclamation-triangle'),
        el('div', { className: 'failure-message' }, message),
        el('div', { className: 'failure-hint' }, 'Click "Fetch Properties" to try again'))));
  }

  // ---- reactions ----
  // The end of a load redraws the grid; an editor still open then holds the user's typing and
  // stays, and the body follows once the edit is done.
  #onLoadingChange() {
    if (this.editManager.editingCell) {
      this.bodyPending = true;
      this.updateStatusBarOnly();
      return;
    }
    this.render();
  }

  #onDataChange(change) {
    const loading = this.progressService.isLoading;
    // A running load writes the cache once, at its end. The write is made in idle time, so an
    // edit costs the table's text only once the user pauses.
    if (!loading && change.changeType !== 'data-append' && change.origin !== 'preview') {
      this.cacheService.scheduleWriteFromDataManager(this.dataManager);
    }
    this.#syncEngine(!['data-append', 'cell-edit', 'batch-fill', 'undo-operation'].includes(change.changeType));
    this.saveViewState();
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
      showCellValue(cell, fillValues[i]);
      const input = cell.querySelector('.cell-input');
      if (input) input.value = fillValues[i];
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

  // The edit manager's selected cell, while its row element still shows that position: a row
  // element reused for another row must not carry the mark.
  #selectedCellElement() {
    const selected = this.editManager.selectedCell;
    const tr = selected?.cellElement?.parentElement;
    return tr && Number(tr.dataset.position) === selected.rowIndex ? selected.cellElement : null;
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
  // A drawn cell, holding its row's values even where the column window has not reached it.
  findCellAt(row, columnIndex) {
    const cell = this.getTable()?.querySelector(`tbody tr[data-position="${row}"]`)?.querySelectorAll('.property-cell')[columnIndex];
    return cell ? this.gridBody.written(cell) : null;
  }
  findCell(row, column) {
    const cell = this.getTable()?.querySelector(`tbody tr[data-position="${row}"] .property-cell[data-column="${CSS.escape(column)}"]`);
    return cell ? this.gridBody.written(cell) : null;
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
        this.renderToolbar(), this.renderContentArea(), this.renderStatusBar()));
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

  renderToolbar() {
    const search = el('input', { className: 'property-search-input', type: 'text', placeholder: 'Search properties...',
      'aria-label': 'Search properties' });
    search.value = this.tableAdapter.getGlobalFilter();
    search.addEventListener('input', () => {
      this.tableAdapter.setGlobalFilter(search.value);
      this.logger.debug(`Search term updated: "${search.value}"`);
      this.updateTableBodyOnly();
      this.updateStatusBarOnly();
    });
    const button = (className, title, iconClass, text, action) => {
      const b = el('button', { className: `property-editor-btn ${className}`, type: 'button', title }, icon(iconClass), text);
      b.addEventListener('click', action);
      return b;
    };
    // Sending and export belong to their own module; the buttons only call into it.
    return el('div', { className: 'property-editor-toolbar' },
      el('div', { className: 'property-editor-toolbar-group' },
        el('div', { className: 'property-search-box' }, icon('fas fa-search'), search),
        button('clear-filters-btn', 'Clear Filters', 'fas fa-times-circle', null, () => this.toolbarManager.handleClearAllFilters())),
      el('div', { className: 'property-editor-toolbar-group' },
        button('export-btn', 'Send Properties to SolidWorks', 'fas fa-paper-plane', null, () => this.exportJsonToMcp()),
        button('export-step-btn', 'Export STEP', 'fas fa-file-export', 'Export', () => this.handleExportSTEP())));
  }

  getSearchInput() { return this.container.querySelector('.property-search-input'); }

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
    const stored = (c) => (typeof sizing[c] === 'number' ? sizing[c] : this.preferencesManager.getColumnWidth(c));
    const widths = columns.map((c) => Math.max(MIN_WIDTH, stored(c) ?? MIN_WIDTH));
    const table = el('table', { className: 'property-table', tabindex: '0' });
    table.style.width = `${NUMBER_WIDTH + widths.reduce((a, b) => a + b, 0)}px`;
    this.gridBody.columnWidths = widths;
    // The columns' tracks of every row.
    table.style.setProperty('--columns', [NUMBER_WIDTH, ...widths].map((w) => `${w}px`).join(' '));
    const titles = el('tr', { className: 'header-row' }, el('th', { className: 'row-number-header' }, '#'));
    const filters = el('tr', { className: 'filter-row' }, el('th'));
    columns.forEach((name) => {
      const label = getDisplayColumnName(name);
      titles.append(el('th', { 'data-column': name }, el('span', { className: 'column-title' }, label),
        this.toolbarManager.createFilterButton(name)));
      const input = el('input', { className: 'column-filter-input', type: 'text', placeholder: 'Filter…', 'data-column': name });
      const filter = this.tableAdapter.getColumnFilterValue(name);
      input.value = typeof filter === 'string' ? filter : '';
      // A typed filter replaces a value list of the column.
      input.addEventListener('input', () => {
        this.tableAdapter.setColumnFilterValue(name, input.value === '' ? undefined : input.value);
        this.toolbarManager.updateFilterButton(name);
        this.updateTableBodyOnly();
        this.updateStatusBarOnly();
      });
      filters.append(el('th', {}, input));
    });
    titles.lastChild.style.borderRight = 'none';
    const tbody = this.gridBody.newBody(columns);
    table.append(el('thead', {}, titles, filters), tbody);
    const scroller = el('div', { className: 'table-container', tabindex: '0', role: 'grid' }, table);
    this.#wire(scroller, table);
    this.#drawBody();
    return scroller;
  }

  // The displayed rows into the body, with their selection.
  #drawBody() {
    const rows = this.tableAdapter.getDisplayedRows();
    this.displayedRows = rows;
    this.gridBody.draw(rows, { selected: this.tableAdapter.getRowSelectionMap(), virtual: this.#virtual() });
  }

  // The virtual window moved: only the rows entering it are drawn.
  #windowMoved() {
    this.editManager.commitCellEdit();
    if (!this.gridBody.current || this.editManager.editingCell) {
      this.updateTableBodyOnly();
      return;
    }
    this.#drawBody();
    this.rowManager.updateVisualStates(this.getTable());
  }

  #attachVirtualizer(scroller) {
    this.virtualizer.attach(scroller, this.tableAdapter.getDisplayedRows().length, () => this.#windowMoved());
  }

  #wire(scroller, table) {
    table.addEventListener('click', (event) => {
      if (event.target.closest('.cell-drag-handle')) return;
      const number = event.target.closest('tbody .row-number-cell');
      if (number?.parentElement.rowObject) {
        this.rowManager.handleRowClickById(getRowId(number.parentElement.rowObject), event);
        return;
      }
      const cell = event.target.closest('.property-cell');
      if (!cell || cell.dataset.state === 'editing') return;
      this.#onCellClick(cell, event);
    });
    table.addEventListener('dblclick', (event) => {
      if (event.target.closest('.cell-drag-handle')) return;
      const cell = event.target.closest('.property-cell');
      if (!cell) return;
      this.editManager.handleCellDoubleClick(cell, Number(cell.parentElement.dataset.position), cell.dataset.column, cell.dataset.value, event);
    });
    this.displayedRows = this.tableAdapter.getDisplayedRows();
    if (this.#virtual()) this.#attachVirtualizer(scroller);
    this.gridBody.follow(scroller);
  }

  #onCellClick(cell, event) {
    const rm = this.rowManager;
    const position = Number(cell.parentElement.dataset.position);
    const column = cell.dataset.column;
    const col = rm.getVisibleColumnIndex(column);
    const rowId = getRowId(cell.parentElement.rowObject);
    if (event.shiftKey) {
      event.stopPropagation();
      this.focusGrid();
      rm.extendSelectionTo(position, col);
      rm.navigateToCell(position, col);
      rm.updateVisualStates(this.getTable());
      return;
    }
    if (event.ctrlKey || event.metaKey) {
      event.stopPropagation();
      rm.handleRowClickById(rowId, event);
      return;
    }
    const hadRange = !!rm.selectionRange;
    const hadRows = rm.clearSelection();
    rm.lastClickedRowId = rowId;
    rm.setAnchorCell(position, col);
    if (!this.dragManager.isDraggingCell) this.editManager.handleCellClick(cell, position, column, cell.dataset.value, event);
    else if (hadRange || hadRows) rm.updateVisualStates(this.getTable());
  }

  // A row outside the drawn window: scroll it into view, the window follows.
  #scrollToRow(row) {
    const scroller = this.getScrollContainer();
    if (!scroller || row < 0) return;
    const height = this.virtualizer.rowHeight;
    const top = row * height;
    const header = this.getTable()?.querySelector('thead')?.getBoundingClientRect().height ?? 0;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (top + height + header > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = top + height + header - scroller.clientHeight;
  }

  #openEditorAt(row, col, text) {
    const column = this.shownColumns()[col];
    const cell = this.findCellAt(row, col);
    if (!cell || !column || !isColumnEditable(column)) return false;
    this.editManager.makeCellEditable(cell, row, column, cell.querySelector('.cell-content')?.textContent ?? '');
    const input = this.editManager.editingElement;
    if (input && text !== undefined) {
      input.value = text;
      input.setSelectionRange(text.length, text.length);
    }
    return true;
  }

  // ---- keyboard shortcuts: only while this editor's view is shown and no dialog is open ----
  #shortcutsLive() {
    return this.container.isConnected && this.container.getClientRects().length > 0 && !isModalDialogOpen();
  }

  #onKeyDown(event) {
    if (event.defaultPrevented || !this.#shortcutsLive()) return;
    const active = document.activeElement;
    const editing = !!this.editManager.editingCell;
    const rm = this.rowManager;
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === 'Escape') {
      handled();
      this.#escape(active);
      return;
    }
    const printable = !event.ctrlKey && !event.metaKey && !event.altKey && [...event.key].length === 1;
    if ((printable || event.key === 'Backspace' || event.key === 'Delete') && !editing && !event.isComposing
      && event.keyCode !== 229 && !isControl(active) && rm.focusedCell && isColumnEditable(rm.focusedCell.columnName)) {
      rm.clearRangeSelection();
      if (this.#openEditorAt(rm.focusedCell.row, rm.focusedCell.col, printable ? event.key : '')) {
        handled();
        return;
      }
    }
    if (this.getTable() && !isControl(active) && (this.container.contains(active) || rm.focusedCell)
      && rm.handleKeyboardNavigation(event)) {
      handled();
      return;
    }
    if (!event.ctrlKey || event.altKey) return;
    const letter = shortcutLetter(event);
    if (letter === 's') {
      event.preventDefault();
      if (this.dataManager.hasUnsavedChanges) {
        this.dataManager.saveChanges();
        this.logger.info('Changes saved via Ctrl+S');
      }
      return;
    }
    // The text fields keep their own copy, paste, undo and redo.
    if (isTextField(active)) return;
    if (letter === 'c' && !event.shiftKey && !editing) this.#copy(event);
    else if (letter === 'v' && !event.shiftKey && !editing && rm.focusedCell) {
      event.preventDefault();
      this.#pasteFromClipboard();
    } else if (letter === 'z' && !event.shiftKey) {
      event.preventDefault();
      const undone = this.dataManager.performUndo();
      if (undone) this.logger.info(`Undid: ${undone.description}`);
    } else if (letter === 'y' || (letter === 'z' && event.shiftKey)) {
      // No redo: the data model keeps an undo history only.
      event.preventDefault();
    }
  }

  #escape(active) {
    const search = this.getSearchInput();
    if (search && active === search) {
      search.value = '';
      this.tableAdapter.setGlobalFilter('');
      this.updateTableBodyOnly();
      this.updateStatusBarOnly();
      this.logger.info('Search cleared via Escape');
      return;
    }
    const hadRows = this.rowManager.clearSelection();
    this.rowManager.cleanup();
    this.editManager.clearSelection();
    this.copySource = null;
    this.rowManager.updateVisualStates(this.getTable());
    if (hadRows) this.logger.info('Selection cleared via Escape');
  }

  #copy(event) {
    const rm = this.rowManager;
    const values = rm.getSelectedValues();
    if (!values.length) return;
    event.preventDefault();
    const text = formatClipboardTable(values);
    try {
      navigator.clipboard.writeText(text).then(() => this.logger.debug('Copied to clipboard'),
        (error) => this.logger.error('Clipboard write failed:', null, error));
    } catch (error) {
      this.logger.error('Clipboard write failed:', null, error);
    }
    const { row, col } = rm.focusedCell ?? { row: rm.currentRow, col: rm.currentColumn };
    const range = rm.selectionRange ? { ...rm.selectionRange } : { startRow: row, startCol: col, endRow: row, endCol: col };
    this.copySource = { range, values };
    rm.updateVisualStates(this.getTable());
  }

  async #pasteFromClipboard() {
    let text;
    try {
      text = await navigator.clipboard.readText();
    } catch (error) {
      this.logger.error('Clipboard read failed:', null, error);
      return;
    }
    this.pasteText(text);
  }

  /** Writes a tab-separated block at the focused cell as one undo step; answers the cells written. */
  pasteText(text) {
    const focus = this.rowManager.focusedCell;
    if (!focus || this.editManager.editingCell) return 0;
    const rows = this.displayedRows;
    const planned = planPaste(parseClipboardTable(text), { row: focus.row, col: focus.col, rowCount: rows.length,
      columns: this.shownColumns(), isEditable: isColumnEditable });
    const writes = [];
    for (const { row, column, value } of planned) {
      const rowIndex = this.#positionOf(rows[row]);
      if (rowIndex >= 0) writes.push({ rowIndex, column, value });
    }
    if (!writes.length) return 0;
    this.dataManager.updateCells(writes, { operation: 'paste', description: `Pasted ${writes.length} cells` });
    this.logger.debug(`Pasted ${writes.length} cells`);
    this.updateTableBodyOnly();
    this.updateStatusBarOnly();
    return writes.length;
  }

  #afterDraw() {
    const table = this.getTable();
    if (!table) return;
    this.dragManager.initializeTableDrag(table);
    const first = table.querySelector('tbody tr[data-position]');
    if (first && this.#virtual()) this.virtualizer.setRowHeight(first.getBoundingClientRect().height);
    // The first rows were drawn before the cells' font could be read: they are fitted now.
    if (this.gridBody.needsFont && first && this.gridBody.current && !this.editManager.editingCell) this.#drawBody();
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
      const tbody = table.querySelector('tbody');
      if (!this.gridBody.current || tbody !== this.gridBody.current || !this.gridBody.showsColumns(columns)) {
        const fresh = this.gridBody.newBody(columns);
        if (tbody) tbody.replaceWith(fresh);
        else table.append(fresh);
      }
      this.displayedRows = this.tableAdapter.getDisplayedRows();
      const scroller = this.getScrollContainer();
      if (this.#virtual() && scroller) this.#attachVirtualizer(scroller);
      this.#drawBody();
      this.dragManager.initializeTableDrag(table);
      this.rowManager.updateVisualStates(table);
    } catch (error) {
      this.logger.error('Body update failed:', null, error);
      this.updateTableContentOnly();
    }
  }

  cleanup() {
    this.listeners.dispose();
    this.toolbarManager.cleanup();
    this.rowManager.cleanup();
    this.preferencesManager.cleanup();
    this.progressService.cleanup();
    this.exportManager.cleanup();
    this.editManager.cleanup();
    this.dragManager.cleanup();
    this.virtualizer.cleanup();
    this.gridBody.dispose();
    this.cacheService.cleanup();
  }
}
