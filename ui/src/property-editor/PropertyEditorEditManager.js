// The inline editor of one cell and the focused cell.
import { Logger } from '../lib/shared/Logger.js';
import { showCellValue } from './GridBody.js';

const cellText = (cell) => cell.querySelector('.cell-content')?.textContent ?? '';

export class PropertyEditorEditManager {
  /**
   * `dataManager` takes the committed values; `rowManager` moves the focus; `focusGrid` gives
   * the grid the keyboard after an edit; `onCellEdit` and `onEditComplete` hear an edit begin
   * and end.
   */
  constructor({ dataManager, rowManager = null, focusGrid = () => {}, onCellEdit = null, onEditComplete = null } = {}) {
    this.logger = new Logger('PropertyEditorEditManager');
    this.dataManager = dataManager;
    this.rowManager = rowManager;
    this.focusGrid = focusGrid;
    this.onCellEdit = onCellEdit;
    this.onEditComplete = onEditComplete;
    this.editingCell = null;
    this.editingElement = null;
    this.originalValue = null;
    this.selectedCell = null;
    this.pressedOutside = false;
  }

  makeCellEditable(cell, rowIndex, column, value) {
    if (this.editingCell) this.cancelCellEdit();
    const original = value === undefined ? cellText(cell) : String(value ?? '');
    this.editingCell = { rowIndex, column, cellElement: cell };
    this.originalValue = original;
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'cell-input';
    input.value = original;
    cell.dataset.state = 'editing';
    cell.append(input);
    this.editingElement = input;
    this.pressedOutside = false;
    const caretToEnd = () => {
      try {
        input.focus({ preventScroll: true });
        input.setSelectionRange(input.value.length, input.value.length);
      } catch { /* the input may be gone */ }
    };
    caretToEnd();
    // Placed again once the press that opened the editor is over, unless the user's own keys
    // (a select-all, typing) have already set the selection.
    let keyed = false;
    const caretUnlessKeyed = () => { if (!keyed) caretToEnd(); };
    setTimeout(caretUnlessKeyed, 0);
    requestAnimationFrame(caretUnlessKeyed);
    input.addEventListener('keydown', () => { keyed = true; });
    let firstPress = true;
    input.addEventListener('mousedown', (event) => {
      event.stopPropagation();
      if (firstPress) {
        firstPress = false;
        event.preventDefault();
        caretToEnd();
      }
    });
    input.addEventListener('keydown', (event) => this.#onKey(event));
    // The input keeps the focus unless the user pressed somewhere else.
    input.addEventListener('blur', () => {
      if (this.editingElement === input && !this.pressedOutside) setTimeout(() => this.editingElement === input && caretToEnd(), 0);
    });
    this.onCellEdit?.({ rowIndex, column, originalValue: original, isEditing: true });
  }

  /** A press outside the cell being edited commits it; inside it keeps the editor open. */
  notePress(target) {
    if (!this.editingCell) return;
    if (this.editingCell.cellElement.contains(target)) return;
    this.pressedOutside = true;
    this.commitCellEdit();
  }

  #onKey(event) {
    const moves = { Enter: 'down', Tab: event.shiftKey ? 'previous' : 'next' };
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      this.cancelCellEdit();
      return;
    }
    if (!(event.key in moves)) {
      this.pressedOutside = false;
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    const position = this.rowManager?.getCurrentPosition();
    this.commitCellEdit();
    if (!position || position.row < 0) return;
    const rm = this.rowManager;
    const last = rm.getVisibleColumnCount() - 1;
    if (moves[event.key] === 'down') rm.navigateDown();
    else if (moves[event.key] === 'next') {
      if (!rm.navigateRight() && rm.navigateToCell(position.row + 1, 0) === false) rm.navigateToCell(position.row, position.column);
    } else if (!rm.navigateLeft() && position.row > 0) rm.navigateToCell(position.row - 1, last);
    this.focusGrid();
  }

  #finish(text) {
    const { cellElement } = this.editingCell;
    this.editingElement?.remove();
    this.editingElement = null;
    this.editingCell = null;
    showCellValue(cellElement, text);
    cellElement.dataset.state = 'normal';
    return cellElement;
  }

  commitCellEdit() {
    if (!this.editingCell) return false;
    const { rowIndex, column, cellElement } = this.editingCell;
    const newValue = this.editingElement.value;
    const oldValue = this.originalValue;
    const row = cellElement.closest('tr')?.rowObject;
    const success = !!row && this.dataManager.updateCellByObject(row, column, newValue);
    this.#finish(success ? newValue : oldValue);
    if (!success) this.logger.error(`Failed to update cell: row ${rowIndex}, column ${column}`);
    this.#focusCell(cellElement, rowIndex, column);
    this.onEditComplete?.({ rowIndex, column, oldValue, newValue, success });
    return success;
  }

  cancelCellEdit() {
    if (!this.editingCell) return false;
    const { rowIndex, column } = this.editingCell;
    const oldValue = this.originalValue;
    this.#finish(oldValue);
    this.onEditComplete?.({ rowIndex, column, oldValue, newValue: oldValue, success: false, cancelled: true });
    return true;
  }

  getCurrentEdit() {
    if (!this.editingCell) return null;
    return { rowIndex: this.editingCell.rowIndex, column: this.editingCell.column, originalValue: this.originalValue,
      currentValue: this.editingElement?.value ?? '' };
  }

  isCellBeingEdited(rowIndex, column) {
    return !!this.editingCell && this.editingCell.rowIndex === rowIndex && this.editingCell.column === column;
  }

  #focusCell(cell, rowIndex, column) {
    const columnIndex = this.rowManager?.getVisibleColumnIndex(column) ?? -1;
    if (columnIndex >= 0) this.rowManager.navigateToCell(rowIndex, columnIndex);
    this.selectCell(cell, rowIndex, column);
  }

  selectCell(cell, rowIndex, column) {
    if (this.selectedCell?.cellElement && this.selectedCell.cellElement !== cell) {
      this.selectedCell.cellElement.classList.remove('cell-focused');
      if (this.selectedCell.cellElement.dataset.state !== 'editing') this.selectedCell.cellElement.dataset.state = 'normal';
    }
    this.selectedCell = { cellElement: cell, rowIndex, column };
    cell.classList.add('cell-focused');
    this.rowManager?.updateVisualStates(cell.closest('table'));
  }

  clearSelection() {
    this.selectedCell?.cellElement?.classList.remove('cell-focused');
    this.selectedCell = null;
  }

  getSelectedCell() { return this.selectedCell; }

  handleCellClick(cell, rowIndex, column, _value, event) {
    event?.stopPropagation();
    this.focusGrid();
    const columnIndex = this.rowManager?.getVisibleColumnIndex(column) ?? -1;
    if (columnIndex >= 0) this.rowManager.navigateToCell(rowIndex, columnIndex);
    this.selectCell(cell, rowIndex, column);
  }

  handleCellDoubleClick(cell, rowIndex, column, _value, event) {
    if (cell.dataset.editable === 'false') return;
    event?.stopPropagation();
    if (this.isCellBeingEdited(rowIndex, column)) return;
    this.makeCellEditable(cell, rowIndex, column, cellText(cell));
  }

  cleanup() {
    this.cancelCellEdit();
    this.clearSelection();
  }
}
