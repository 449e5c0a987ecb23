// The focused cell, the range of cells and the selected rows, and their marks on the grid. Cell
// positions are among the displayed rows and the shown columns; rows are selected by row id, so
// a selection outlives redraws, filters and reloads of the same rows.
const RANGE_MARKS = ['in-selection', 'selection-border-top', 'selection-border-bottom', 'selection-border-left',
  'selection-border-right'];
const MARKS = ['cell-focused', 'copy-source', ...RANGE_MARKS];

const text = (value) => (value === undefined || value === null ? '' : String(value));
const within = (range, row, col) => !!range && row >= range.startRow && row <= range.endRow
  && col >= range.startCol && col <= range.endCol;

// The rows of the table's bodies, without a search of the whole table.
function* bodyRows(table) {
  for (const body of table.tBodies) yield* body.children;
}

export class PropertyEditorRowManager {
  constructor({ getDisplayedRows, getShownColumns, getRowId, getDataRows, isEditing, openCellEditor, getCopySource,
    getFallbackFocusedCell, getSelectedCellElement, onNavigationChange = null, onSelectionChange = null } = {}) {
    this.getDisplayedRows = getDisplayedRows ?? (() => []);
    this.getShownColumns = getShownColumns ?? (() => []);
    this.getRowId = getRowId ?? ((row) => JSON.stringify(row));
    this.getDataRows = getDataRows ?? (() => []);
    this.isEditing = isEditing ?? (() => false);
    this.openCellEditor = openCellEditor ?? (() => false);
    this.getCopySource = getCopySource ?? (() => null);
    this.getFallbackFocusedCell = getFallbackFocusedCell ?? (() => null);
    // The edit manager's selected cell, which it marks itself.
    this.getSelectedCellElement = getSelectedCellElement ?? (() => null);
    // The cells given a mark by the last drawing of the marks.
    this.markedCells = new Set();
    this.currentRow = -1;
    this.currentColumn = 0;
    this.focusedCell = null;
    this.anchorCell = null;
    this.selectionRange = null;
    this.selectedRowIds = new Set();
    this.lastClickedRowId = null;
    this.onNavigationChange = onNavigationChange;
    this.onSelectionChange = onSelectionChange;
  }

  getDisplayedRowCount() { return this.getDisplayedRows().length; }
  getVisibleColumnCount() { return this.getShownColumns().length; }
  getVisibleColumnIndex(name) { return this.getShownColumns().indexOf(name); }
  getCurrentPosition() { return { row: this.currentRow, column: this.currentColumn }; }

  #valid(row, column) {
    return Number.isInteger(row) && Number.isInteger(column) && row >= 0 && row < this.getDisplayedRowCount()
      && column >= 0 && column < this.getVisibleColumnCount();
  }

  navigateToCell(row, column) {
    if (!this.#valid(row, column)) return false;
    const columns = this.getShownColumns();
    this.currentRow = row;
    this.currentColumn = column;
    this.focusedCell = { row, col: column, columnName: columns[column] };
    this.onNavigationChange?.({ row, column, columnName: columns[column] });
    return true;
  }

  navigateUp() { return this.currentRow > 0 && this.navigateToCell(this.currentRow - 1, this.currentColumn); }
  navigateDown() { return this.navigateToCell(this.currentRow + 1, this.currentColumn); }
  navigateLeft() { return this.currentColumn > 0 && this.navigateToCell(this.currentRow, this.currentColumn - 1); }
  navigateRight() { return this.navigateToCell(this.currentRow, this.currentColumn + 1); }

  // ---- range ----
  setAnchorCell(row, column) {
    this.anchorCell = { row, col: column };
    this.selectionRange = null;
  }

  extendSelectionTo(row, column) {
    const from = this.anchorCell ?? { row: this.currentRow, col: this.currentColumn };
    this.selectionRange = {
      startRow: Math.min(from.row, row), startCol: Math.min(from.col, column),
      endRow: Math.max(from.row, row), endCol: Math.max(from.col, column),
    };
  }

  clearRangeSelection() { this.selectionRange = null; }
  isCellInRange(row, column) { return within(this.selectionRange, row, column); }

  getSelectedCells() {
    const columns = this.getShownColumns();
    const range = this.selectionRange;
    if (range) {
      const cells = [];
      for (let row = range.startRow; row <= range.endRow; row += 1) {
        for (let col = range.startCol; col <= range.endCol; col += 1) cells.push({ row, col, columnName: columns[col] });
      }
      return cells;
    }
    return this.focusedCell ? [{ ...this.focusedCell }] : [];
  }

  getSelectedValues() {
    const rows = this.getDisplayedRows();
    const columns = this.getShownColumns();
    const range = this.selectionRange;
    if (range) {
      const values = [];
      for (let row = range.startRow; row <= range.endRow; row += 1) {
        const line = [];
        for (let col = range.startCol; col <= range.endCol; col += 1) line.push(text(rows[row]?.[columns[col]]));
        values.push(line);
      }
      return values;
    }
    if (this.focusedCell) return [[text(rows[this.focusedCell.row]?.[this.focusedCell.columnName])]];
    return [];
  }

  // ---- row selection ----
  handleRowClickById(rowId, event = {}) {
    if (event.shiftKey) {
      const ids = this.getDisplayedRows().map((row) => this.getRowId(row));
      const from = this.lastClickedRowId === null ? -1 : ids.indexOf(this.lastClickedRowId);
      const to = ids.indexOf(rowId);
      if (from >= 0 && to >= 0) {
        this.selectedRowIds = new Set(ids.slice(Math.min(from, to), Math.max(from, to) + 1));
      } else {
        this.selectedRowIds = new Set([rowId]);
        this.lastClickedRowId = rowId;
      }
    } else if (event.ctrlKey || event.metaKey) {
      if (this.selectedRowIds.has(rowId)) this.selectedRowIds.delete(rowId);
      else this.selectedRowIds.add(rowId);
      this.lastClickedRowId = rowId;
    } else if (this.selectedRowIds.size === 1 && this.selectedRowIds.has(rowId)) {
      this.selectedRowIds = new Set();
      this.lastClickedRowId = null;
    } else {
      this.selectedRowIds = new Set([rowId]);
      this.lastClickedRowId = rowId;
    }
    this.onSelectionChange?.();
  }

  handleRowClick(rowPosition, event) {
    const row = this.getDisplayedRows()[rowPosition];
    if (row) this.handleRowClickById(this.getRowId(row), event);
  }

  clearSelection() {
    const had = this.selectedRowIds.size > 0;
    this.selectedRowIds = new Set();
    if (had) this.onSelectionChange?.();
    return had;
  }

  getSelectedRowIds() { return [...this.selectedRowIds]; }
  isRowIdSelected(id) { return this.selectedRowIds.has(id); }
  isRowObjectSelected(row) { return this.selectedRowIds.has(this.getRowId(row)); }
  getSelectedRowData() {
    if (!this.selectedRowIds.size) return [];
    return this.getDataRows().filter((row) => this.selectedRowIds.has(this.getRowId(row)));
  }

  // ---- keyboard ----
  #arrow(dRow, dCol, extend) {
    const row = this.currentRow + dRow;
    const col = this.currentColumn + dCol;
    if (!this.#valid(row, col)) return false;
    if (extend) {
      // A range grows from the focus when none is drawn yet.
      if (!this.selectionRange && this.currentRow >= 0) this.anchorCell = { row: this.currentRow, col: this.currentColumn };
      this.extendSelectionTo(row, col);
      return this.navigateToCell(row, col);
    }
    this.setAnchorCell(row, col);
    return this.navigateToCell(row, col);
  }

  #tab(backwards) {
    this.clearRangeSelection();
    const { currentRow: row } = this;
    if (!backwards) return this.navigateRight() || this.navigateToCell(row + 1, 0);
    return this.navigateLeft() || (row > 0 && this.navigateToCell(row - 1, this.getVisibleColumnCount() - 1));
  }

  /** Arrows, Tab, Enter and F2 on the grid; answers whether the key was handled. */
  handleKeyboardNavigation(event) {
    if (this.isEditing()) return false;
    const extend = event.shiftKey;
    switch (event.key) {
      case 'ArrowUp': return this.#arrow(-1, 0, extend);
      case 'ArrowDown': return this.#arrow(1, 0, extend);
      case 'ArrowLeft': return this.#arrow(0, -1, extend);
      case 'ArrowRight': return this.#arrow(0, 1, extend);
      case 'Tab': return this.#tab(extend);
      case 'Enter': {
        if (!this.#valid(this.currentRow + 1, this.currentColumn)) return false;
        this.setAnchorCell(this.currentRow + 1, this.currentColumn);
        return this.navigateDown();
      }
      case 'F2':
        return !!this.focusedCell && this.openCellEditor(this.focusedCell.row, this.focusedCell.col) === true;
      default: return false;
    }
  }

  // ---- marks ----
  updateVisualStates(table) {
    if (!table) return;
    // Only the cells marked before lose their marks, rather than every cell of the table looked
    // at: this runs whenever the body changes, on every frame of a scroll. A row written again
    // for another row has lost its marks already.
    for (const cell of this.markedCells) cell.classList.remove(...MARKS);
    this.markedCells.clear();
    const selectedCell = this.getSelectedCellElement();
    if (selectedCell?.classList.contains('cell-focused')) selectedCell.classList.remove('cell-focused');
    const marked = this.markedCells;
    const range = this.selectionRange;
    const copy = this.getCopySource()?.range ?? null;
    const focus = this.focusedCell ? { row: this.currentRow, col: this.currentColumn } : null;
    let focused = false;
    for (const tr of bodyRows(table)) {
      const positionText = tr.getAttribute('data-position');
      if (positionText === null) continue;
      const position = Number(positionText);
      const selected = this.selectedRowIds.size > 0 && !!tr.rowObject && this.selectedRowIds.has(this.getRowId(tr.rowObject));
      if (tr.classList.contains('selected') !== selected) tr.classList.toggle('selected', selected);
      const inRange = range && position >= range.startRow && position <= range.endRow;
      const inCopy = copy && position >= copy.startRow && position <= copy.endRow;
      if (!inRange && !inCopy && focus?.row !== position) continue;
      const cells = tr.querySelectorAll('.property-cell');
      if (focus?.row === position && cells[focus.col]) {
        cells[focus.col].classList.add('cell-focused');
        marked.add(cells[focus.col]);
        focused = true;
      }
      if (inRange) {
        for (let col = range.startCol; col <= range.endCol && col < cells.length; col += 1) {
          marked.add(cells[col]);
          const list = cells[col].classList;
          list.add('in-selection');
          if (position === range.startRow) list.add('selection-border-top');
          if (position === range.endRow) list.add('selection-border-bottom');
          if (col === range.startCol) list.add('selection-border-left');
          if (col === range.endCol) list.add('selection-border-right');
        }
      }
      if (inCopy) {
        for (let col = copy.startCol; col <= copy.endCol && col < cells.length; col += 1) {
          cells[col].classList.add('copy-source');
          marked.add(cells[col]);
        }
      }
    }
    if (!focused) {
      const fallback = this.getFallbackFocusedCell();
      if (fallback && table.contains(fallback)) {
        fallback.classList.add('cell-focused');
        marked.add(fallback);
      }
    }
  }

  cleanup() {
    this.currentRow = -1;
    this.currentColumn = 0;
    this.focusedCell = null;
    this.anchorCell = null;
    this.selectionRange = null;
  }
}
