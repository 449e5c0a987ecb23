// The focused cell of the grid and its moves. Positions are among the displayed rows and the
// shown columns.
export class PropertyEditorRowManager {
  constructor({ getDisplayedRowCount, getShownColumns }) {
    this.getDisplayedRowCount = getDisplayedRowCount;
    this.getShownColumns = getShownColumns;
    this.currentRow = -1;
    this.currentColumn = 0;
    this.focusedCell = null;
    this.onNavigationChange = null;
  }

  getVisibleColumnCount() { return this.getShownColumns().length; }
  getVisibleColumnIndex(name) { return this.getShownColumns().indexOf(name); }
  getCurrentPosition() { return { row: this.currentRow, column: this.currentColumn }; }

  navigateToCell(row, column) {
    const columns = this.getShownColumns();
    if (!Number.isInteger(row) || !Number.isInteger(column) || row < 0 || row >= this.getDisplayedRowCount()
      || column < 0 || column >= columns.length) return false;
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

  /** Puts "cell-focused" on the cell at the focus position, removing it elsewhere. */
  updateVisualStates(table) {
    if (!table) return;
    for (const cell of table.querySelectorAll('.property-cell.cell-focused')) cell.classList.remove('cell-focused');
    if (!this.focusedCell) return;
    const row = table.querySelector(`tbody tr[data-position="${this.currentRow}"]`);
    const cell = row?.querySelectorAll('.property-cell')[this.currentColumn];
    cell?.classList.add('cell-focused');
  }

  cleanup() {
    this.currentRow = -1;
    this.currentColumn = 0;
    this.focusedCell = null;
  }
}
