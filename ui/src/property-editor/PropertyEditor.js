// One property-editor tab: the data model, its fetch and cache services, the table engine and
// the grid drawn from them, with the toolbar and filters, inline editing and fill, selection,
// keyboard and clipboard.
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
import { PropertyEditorToolbarManager } from './PropertyEditorToolbarManager.js';
import { PropertyEditorPreferencesManager } from './PropertyEditorPreferencesManager.js';
import { formatClipboardTable, parseClipboardTable, planPaste } from './clipboardTable.js';
import { isModalDialogOpen } from './modalDialogs.js';
import { PropertyEditorExportManager } from './PropertyEditorExportManager.js';
import { PropertyTableAdapter } from './PropertyTableAdapter.js';
import { RowVirtualizer } from './RowVirtualizer.js';
import { CellFit, FITS_CLASS } from './cellFit.js';
import {
  DISPLAY_NAME_MAP, HIDDEN_COLUMNS, NON_EDITABLE_COLUMNS, getDisplayColumnName, getRowId, isColumnEditable,
} from './columns.js';

const MIN_WIDTH = 140;
const VIRTUAL_ABOVE = 200;
const NUMBER_WIDTH = 60;
// Columns laid out beyond the ones in view, on either side.
const COLUMN_OVERSCAN = 2;
// A row's children: its number, the spacer before the column window, then its cells.
const FIRST_CELL = 2;
const shown = (value) => (value === undefined || value === null ? '' : String(value));
const isTextField = (node) => !!node && (node.tagName === 'INPUT' || node.tagName === 'TEXTAREA');
const isEditable = (node) => isTextField(node) || !!node?.isContentEditable;
const isControl = (node) => isEditable(node) || node?.tagName === 'BUTTON' || node?.tagName === 'SELECT';
// The letter of a Ctrl shortcut, also on keyboard layouts whose keys give other characters.
function shortcutLetter(event) {
  if (/^[a-z]$/i.test(event.key)) return event.key.toLowerCase();
  return /^Key[A-Z]$/.test(event.code ?? '') ? event.code.slice(3).toLowerCase() : '';
}
const hasKeys = (object) => {
  for (const key in object) if (Object.prototype.hasOwnProperty.call(object, key)) return true;
  return false;
};
const FITTING_CONTENT = `cell-content ${FITS_CLASS}`;
// Writes an attribute of a drawn cell only when it changes, so an unchanged cell costs the page
// no style work; a cell out of the page is written without reading. By name: the dataset map's
// lookups cost several times more, in every cell of every row drawn.
const setData = (element, name, value, drawn) => {
  if (!drawn || element.getAttribute(name) !== value) element.setAttribute(name, value);
};

// The longest run of `items` (not necessarily adjacent) whose keys increase: the elements that
// need not move to stand in the items' order.
function inOrder(items, key) {
  const tails = [];
  const before = new Array(items.length);
  for (let i = 0; i < items.length; i += 1) {
    const k = key(items[i]);
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (key(items[tails[mid]]) < k) low = mid + 1;
      else high = mid;
    }
    before[i] = low > 0 ? tails[low - 1] : -1;
    tails[low] = i;
  }
  const kept = new Set();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) kept.add(items[i]);
  return kept;
}

export class PropertyEditor {
  constructor(container, mcpManager, { storage } = {}) {
    this.logger = new Logger('PropertyEditor');
    this.container = container;
    this.mcpManager = mcpManager;
    this.nonEditableColumns = NON_EDITABLE_COLUMNS;
    this.displayNameMap = DISPLAY_NAME_MAP;
    this.copySource = null;
    this.dataManager = new PropertyEditorDataManager();
    this.editManager = new PropertyEditorEditManager(this);
    this.toolbarManager = new PropertyEditorToolbarManager(null, this.dataManager);
    this.rowManager = new PropertyEditorRowManager({
      getDisplayedRows: () => this.displayedRows, getShownColumns: () => this.shownColumns(), getRowId,
      getDataRows: () => this.dataManager.data, isEditing: () => !!this.editManager.editingCell,
      openCellEditor: (row, col) => this.#openEditorAt(row, col), getCopySource: () => this.copySource,
      getFallbackFocusedCell: () => this.#selectedCellElement(),
    });
    this.dragManager = new PropertyEditorDragManager(this);
    this.preferencesManager = new PropertyEditorPreferencesManager(storage ? { storage } : {});
    this.preferences = {
      hiddenColumns: this.preferencesManager.getHiddenColumns(),
      data: { virtualScrolling: this.preferencesManager.isVirtualScrollingEnabled() },
    };
    this.progressService = new PropertyEditorProgressService();
    this.dataService = new PropertyEditorDataService(mcpManager, container, this.progressService);
    this.cacheService = new PropertyEditorCacheService();
    this.exportManager = new PropertyEditorExportManager(this.dataManager, this.rowManager, mcpManager,
      { getShownColumns: () => this.shownColumns() });
    this.tableAdapter = new PropertyTableAdapter({ columns: [], data: [] });
    this.#applyStoredPreferences();
    this.virtualizer = new RowVirtualizer();
    this.displayedRows = [];
    this.bodyPending = false;
    this.scrollGeometry = { left: 0, width: 0 };
    this.cellFit = new CellFit();
    this.editManager.setRowManager(this.rowManager);
    this.dataManager.filterView = () => ({ rows: this.tableAdapter.getDisplayedRows(),
      activeFilterCount: this.tableAdapter.activeFilterCount() });
    this.dataManager.setCallbacks({
      onDataChange: (change) => this.#onDataChange(change),
      onFilterChange: () => {
        // The data model keeps no filters of its own: its (empty) state is stored first.
        this.preferencesManager.saveFilterState({});
        this.saveViewState();
        this.#engineData();
        this.updateTableContentOnly();
      },
      onLoadingChange: () => this.#onLoadingChange(),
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
      if (cell) {
        if (cell.classList.contains('offscreen-column')) this.#revealColumn(column);
        cell.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
        this.editManager.selectCell(cell, row, this.shownColumns()[column]);
      } else {
        this.#scrollToRow(row);
        this.rowManager.updateVisualStates(this.getTable());
      }
    };
    this.rowManager.onSelectionChange = () => {
      this.tableAdapter.setRowSelectionMap(Object.fromEntries(this.rowManager.getSelectedRowIds().map((id) => [id, true])));
      this.rowManager.updateVisualStates(this.getTable());
    };
    this.dragManager.setCallbacks({ onCellFill: (fill) => this.#onCellFill(fill) });
    Object.assign(this.toolbarManager, {
      getTableAdapter: () => this.tableAdapter,
      requestTableBodyRefresh: () => {
        this.updateTableBodyOnly();
        this.updateStatusBarOnly();
      },
      requestAdapterResync: () => this.#engineData(),
      commitActiveEdit: () => this.editManager.commitCellEdit(),
      getSearchInput: () => this.getSearchInput(),
    });
    this.onKeyDown = (event) => this.#onKeyDown(event);
    document.addEventListener('keydown', this.onKeyDown);
    // A font that loads changes the widths of the texts: the drawn rows are fitted again.
    this.onFontsLoaded = () => {
      this.cellFit.forget();
      const tbody = this.getTable()?.querySelector('tbody');
      if (tbody?.drawn && !this.editManager.editingCell) this.#syncBody(tbody);
    };
    document.fonts?.addEventListener?.('loadingdone', this.onFontsLoaded);
    // A press anywhere outside the cell being edited commits it: the toolbar's Send and Export
    // then act on the typed text too.
    this.onPress = (event) => {
      if (event.button === 0 || event.button === 1) this.editManager.notePress(event.target);
    };
    document.addEventListener('mousedown', this.onPress, true);
    this.exportManager.setCallbacks({ onShowError: (text) => this.showError(text), onShowSuccess: (text) => this.showSuccess(text),
      onShowWarning: (text) => this.showWarning(text) });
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
      const content = cell.querySelector('.cell-content');
      content.textContent = fillValues[i];
      content.classList.remove(FITS_CLASS);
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
    this.columnWidths = widths;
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
    const tbody = this.#emptyBody(columns);
    table.append(el('thead', {}, titles, filters), tbody);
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

  // A row holds a cell per column, and on each side of the column window one cell spanning the
  // columns whose cells are left out of the layout there.
  #newRow(columns) {
    const spacer = () => {
      const td = el('td', { className: 'column-spacer' });
      td.hidden = true;
      return td;
    };
    const tr = el('tr', {}, el('td', { className: 'row-number-cell' }), spacer());
    for (const name of columns) {
      tr.append(el('td', { className: 'property-cell', 'data-column': name, 'data-state': 'normal',
        'data-editable': String(isColumnEditable(name)) }, el('div', { className: 'cell-content' }, ''),
      el('div', { className: 'cell-drag-handle' })));
    }
    tr.append(spacer());
    return tr;
  }

  #placeSpacers(tr, count) {
    const range = this.shownColumnWindow;
    const span = (td, columns) => {
      if (td.hidden !== (columns === 0)) td.hidden = columns === 0;
      const place = `span ${columns}`;
      if (columns > 0 && td.style.gridColumn !== place) td.style.gridColumn = place;
    };
    span(tr.children[1], range ? range.first : 0);
    span(tr.lastChild, range ? count - 1 - range.last : 0);
  }

  // Puts a row object into a row element; marks of the row it showed before go (the row
  // manager draws the marks again after each body change).
  #fillRow(tr, position, row, columns) {
    const index = this.#positionOf(row);
    const dataIndex = String(index);
    this.#placeRow(tr, position);
    tr.rowObject = row;
    tr.rowVersion = this.dataManager.rowVersion(row);
    tr.fitGeneration = this.cellFit.generation;
    const cells = tr.children;
    const number = String(index + 1);
    if (cells[0].textContent !== number) cells[0].textContent = number;
    const widths = this.columnWidths;
    const drawn = tr.isConnected;
    this.#placeSpacers(tr, columns.length);
    for (let i = 0; i < columns.length; i += 1) {
      const td = cells[i + FIRST_CELL];
      const value = shown(row[columns[i]]);
      const className = this.#cellClass(i);
      if (td.className !== className) td.className = className;
      setData(td, 'data-row', dataIndex, drawn);
      setData(td, 'data-value', value, drawn);
      // Only an edited cell leaves another state behind: a read costs less than a write.
      if (td.getAttribute('data-state') !== 'normal') td.setAttribute('data-state', 'normal');
      // The text node is changed in place: a new node would cost the page a new layout object.
      const content = td.firstChild;
      const contentClass = this.cellFit.fits(value, widths?.[i] ?? MIN_WIDTH) ? FITTING_CONTENT : 'cell-content';
      if (content.className !== contentClass) content.className = contentClass;
      const textNode = content.firstChild;
      if (textNode?.nodeType === Node.TEXT_NODE && !textNode.nextSibling) {
        if (textNode.data !== value) textNode.data = value;
      } else if (content.textContent !== value) content.textContent = value;
    }
  }

  // Draws the window of displayed rows. A row still displayed keeps its element wherever it moved
  // (a search keeps many); the elements of rows that left are written again where they stand, and
  // only the rows beyond them are inserted or removed: an element put into the page costs it the
  // style and layout of all its cells.
  #syncBody(tbody) {
    const { drawn } = tbody;
    const rows = this.tableAdapter.getDisplayedRows();
    this.displayedRows = rows;
    let start = 0;
    let end = rows.length;
    if (this.#virtual()) ({ start, end } = this.virtualizer.range(rows.length));
    if (!this.cellFit.font) this.cellFit.learnFont(drawn.rows.values().next().value?.querySelector('.cell-content'));
    this.#syncColumns(tbody);
    const byRow = new Map();
    for (const tr of drawn.rows.values()) byRow.set(tr.rowObject, tr);
    const placed = new Map();
    for (let position = start; position < end; position += 1) {
      const tr = byRow.get(rows[position]);
      if (tr) {
        placed.set(position, tr);
        byRow.delete(rows[position]);
      }
    }
    // In the order they stand in the body, so refilling them moves none.
    const spare = [...byRow.values()].sort((a, b) => a.position - b.position);
    let nextSpare = 0;
    for (let position = start; position < end; position += 1) {
      if (placed.has(position)) continue;
      placed.set(position, spare[nextSpare++] ?? drawn.free.pop() ?? this.#newRow(drawn.columns));
    }
    for (let i = nextSpare; i < spare.length; i += 1) {
      spare[i].remove();
      drawn.free.push(spare[i]);
    }
    // The elements in the body that stand in their new order stay; only the others are moved.
    const standing = [];
    for (let position = start; position < end; position += 1) {
      const tr = placed.get(position);
      if (tr.isConnected) standing.push(tr);
    }
    const staying = inOrder(standing, (tr) => tr.position);
    for (const tr of standing) if (!staying.has(tr)) tr.remove();
    const selected = this.tableAdapter.getRowSelectionMap();
    const anySelected = hasKeys(selected);
    const generation = this.cellFit.generation;
    let previous = drawn.top;
    for (let position = start; position < end; position += 1) {
      const row = rows[position];
      const tr = placed.get(position);
      if (tr.rowObject !== row || tr.rowVersion !== this.dataManager.rowVersion(row) || tr.fitGeneration !== generation) {
        this.#fillRow(tr, position, row, drawn.columns);
      } else if (tr.position !== position) {
        this.#placeRow(tr, position);
      }
      const isSelected = anySelected && !!selected[getRowId(row)];
      if (tr.classList.contains('selected') !== isSelected) tr.classList.toggle('selected', isSelected);
      if (previous.nextSibling !== tr) previous.after(tr);
      previous = tr;
    }
    drawn.rows = placed;
    const height = this.virtualizer.rowHeight;
    this.#spacerHeight(drawn.top, start * height);
    this.#spacerHeight(drawn.bottom, (rows.length - end) * height);
  }

  #placeRow(tr, position) {
    const text = String(position);
    tr.position = position;
    tr.setAttribute('data-position', text);
    tr.setAttribute('data-index', text);
  }

  // Only the columns in view (and a few beside them) lay out their cells' content: the cells of
  // the others stay, with their text, but draw nothing. Short tables too: a search that leaves a
  // hundred rows would otherwise lay out every cell of all of them.
  #columnWindow() {
    const widths = this.columnWidths;
    if (!widths?.length) return null;
    // Read when the scroller scrolled or resized: a read here, after the body's writes, would
    // make the page lay out in the middle of drawing it.
    const { left, width } = this.scrollGeometry;
    const right = left + (width || window.innerWidth);
    let first = -1;
    let last = widths.length - 1;
    let x = NUMBER_WIDTH;
    for (let i = 0; i < widths.length; i += 1) {
      if (first < 0 && x + widths[i] > left) first = i;
      if (x >= right) {
        last = i - 1;
        break;
      }
      x += widths[i];
    }
    if (first < 0) first = widths.length - 1;
    return { first: Math.max(0, first - COLUMN_OVERSCAN), last: Math.min(widths.length - 1, last + COLUMN_OVERSCAN) };
  }

  #cellClass(column) {
    const shownColumns = this.shownColumnWindow;
    return !shownColumns || (column >= shownColumns.first && column <= shownColumns.last) ? 'property-cell'
      : 'property-cell offscreen-column';
  }

  // Moves the drawn rows' cells to the column window of the scroll position.
  #syncColumns(tbody) {
    const next = this.#columnWindow();
    const before = this.shownColumnWindow;
    this.shownColumnWindow = next;
    const { drawn } = tbody;
    const key = next ? `${next.first}:${next.last}` : '';
    if (drawn.columnWindow === key) return;
    drawn.columnWindow = key;
    const inside = (range, i) => !range || (i >= range.first && i <= range.last);
    for (const tr of drawn.rows.values()) {
      const cells = tr.children;
      for (let i = 0; i < drawn.columns.length; i += 1) {
        const shownNow = inside(next, i);
        if (drawn.columnWindowSet && inside(before, i) === shownNow) continue;
        cells[i + FIRST_CELL].classList.toggle('offscreen-column', !shownNow);
      }
      this.#placeSpacers(tr, drawn.columns.length);
    }
    drawn.columnWindowSet = true;
  }

  // Scrolls a column left out of the layout into view and draws its cells, which scrolling to
  // a cell needs.
  #revealColumn(column) {
    const scroller = this.getScrollContainer();
    const tbody = this.getTable()?.querySelector('tbody');
    const widths = this.columnWidths;
    if (!scroller || !tbody?.drawn || !widths?.[column]) return;
    let x = NUMBER_WIDTH;
    for (let i = 0; i < column; i += 1) x += widths[i];
    const width = scroller.clientWidth;
    if (x < scroller.scrollLeft) scroller.scrollLeft = x;
    else if (x + widths[column] > scroller.scrollLeft + width) scroller.scrollLeft = x + widths[column] - width;
    this.scrollGeometry = { left: scroller.scrollLeft, width };
    this.#syncColumns(tbody);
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
    this.scrollGeometry = { left: 0, width: 0 };
    const measure = () => {
      this.scrollGeometry = { left: scroller.scrollLeft, width: scroller.clientWidth };
    };
    const columnsMoved = () => {
      const tbody = table.querySelector('tbody');
      if (tbody?.drawn) this.#syncColumns(tbody);
    };
    // Measured before the row window's listener draws, the columns moved after it.
    scroller.addEventListener('scroll', measure, { capture: true, passive: true });
    scroller.addEventListener('scroll', columnsMoved, { passive: true });
    this.columnObserver?.disconnect();
    this.columnObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(() => {
      measure();
      columnsMoved();
    }) : null;
    this.columnObserver?.observe(scroller);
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
    const tbody = table.querySelector('tbody');
    if (!this.cellFit.font && first && tbody?.drawn && !this.editManager.editingCell) this.#syncBody(tbody);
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
    document.removeEventListener('keydown', this.onKeyDown);
    document.fonts?.removeEventListener?.('loadingdone', this.onFontsLoaded);
    document.removeEventListener('mousedown', this.onPress, true);
    this.toolbarManager.cleanup();
    this.rowManager.cleanup();
    this.preferencesManager.cleanup();
    this.progressService.cleanup();
    this.exportManager.cleanup();
    this.editManager.cleanup();
    this.dragManager.cleanup();
    this.virtualizer.cleanup();
    this.columnObserver?.disconnect();
    this.cacheService.cleanup();
  }
}
