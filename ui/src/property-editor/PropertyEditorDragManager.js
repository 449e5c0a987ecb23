// The fill handle: drag one cell's value (or a numeric series) down or up its column.
import { computeFillValues } from './fillValues.js';

const PREVIEW_INTERVAL_MS = 16;

export class PropertyEditorDragManager {
  /**
   * `editManager`: an edit of the dragged cell is committed first; `getScrollContainer` and
   * `findCell` (row, column) reach the grid; `onCellFill` and `onDragStateChange` hear the fill.
   */
  constructor({ editManager, getScrollContainer, findCell, onCellFill = null, onDragStateChange = null }) {
    this.editManager = editManager;
    this.getScrollContainer = getScrollContainer;
    this.findCell = findCell;
    this.onCellFill = onCellFill;
    this.onDragStateChange = onDragStateChange;
    this.isDraggingCell = false;
    this.dragType = null;
    this.dragSourceCell = null;
    this.dragTargetCells = [];
    this.previewed = [];
    this.savedScroll = null;
    this.scrollLock = null;
    this.lastPreview = 0;
    this.boundTables = new WeakSet();
    this.onMove = (event) => this.#move(event);
    this.onUp = (event) => this.#release(event);
  }

  initializeTableDrag(table) {
    if (!table || this.boundTables.has(table)) return;
    this.boundTables.add(table);
    table.addEventListener('mousedown', (event) => {
      const handle = event.target.closest?.('.cell-drag-handle');
      if (!handle || event.button !== 0) return;
      const cell = handle.closest('.property-cell');
      if (!cell || cell.dataset.editable === 'false') return;
      this.#start(cell, event);
    });
  }

  #start(cell, event) {
    const rowElement = cell.closest('tr');
    const row = Number(rowElement.dataset.position);
    const column = cell.dataset.column;
    const edits = this.editManager;
    if (edits.isCellBeingEdited(row, column)) edits.commitCellEdit();
    const value = cell.querySelector('.cell-content')?.textContent ?? '';
    this.isDraggingCell = true;
    this.dragType = 'cell-fill';
    this.dragSourceCell = { row, column, value };
    this.dragTargetCells = [];
    const scroller = this.getScrollContainer();
    if (scroller) {
      this.savedScroll = { left: scroller.scrollLeft, top: scroller.scrollTop };
      this.scrollLock = { overflowX: scroller.style.overflowX, overscrollBehaviorX: scroller.style.overscrollBehaviorX };
      scroller.style.overflowX = 'hidden';
      scroller.style.overscrollBehaviorX = 'contain';
      scroller.classList.add('is-dragging-cell');
    }
    document.body.style.cursor = 'crosshair';
    document.body.style.userSelect = 'none';
    event.preventDefault();
    event.stopPropagation();
    document.addEventListener('mousemove', this.onMove);
    document.addEventListener('mouseup', this.onUp);
    this.onDragStateChange?.({ isDragging: true, dragType: 'cell-fill' });
  }

  #cellAt(event) {
    const under = document.elementFromPoint(event.clientX, event.clientY);
    const cell = under?.closest?.('.property-cell');
    if (!cell || !cell.closest('tbody')) return null;
    return cell;
  }

  #move(event) {
    if (!this.isDraggingCell) return;
    const cell = this.#cellAt(event);
    if (!cell || cell.dataset.column !== this.dragSourceCell.column) {
      this.dragTargetCells = [];
      this.#clearPreview();
      return;
    }
    const target = Number(cell.closest('tr').dataset.position);
    const from = this.dragSourceCell.row;
    const step = target >= from ? 1 : -1;
    this.dragTargetCells = [];
    for (let r = from; r !== target + step; r += step) this.dragTargetCells.push({ row: r, column: this.dragSourceCell.column });
    const now = performance.now();
    if (now - this.lastPreview < PREVIEW_INTERVAL_MS) return;
    this.lastPreview = now;
    this.#preview();
    const scroller = this.getScrollContainer();
    if (scroller && this.savedScroll) scroller.scrollLeft = this.savedScroll.left;
  }

  #preview() {
    this.#clearPreview();
    for (const target of this.dragTargetCells) {
      const cell = this.findCell(target.row, target.column);
      if (cell) {
        cell.classList.add('fill-preview');
        this.previewed.push(cell);
      }
    }
  }

  #clearPreview() {
    for (const cell of this.previewed) cell.classList.remove('fill-preview');
    this.previewed = [];
  }

  #release() {
    document.removeEventListener('mousemove', this.onMove);
    document.removeEventListener('mouseup', this.onUp);
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
    this.#clearPreview();
    if (this.dragTargetCells.length > 1) {
      const rows = this.dragTargetCells.map((t) => t.row);
      const fillValues = computeFillValues(this.dragSourceCell.value, this.dragSourceCell.row, rows);
      this.onCellFill?.({ sourceCell: this.dragSourceCell, targetCells: this.dragTargetCells, fillValues,
        column: this.dragSourceCell.column });
    }
    const scroller = this.getScrollContainer();
    if (scroller && this.scrollLock) {
      scroller.style.overflowX = this.scrollLock.overflowX;
      scroller.style.overscrollBehaviorX = this.scrollLock.overscrollBehaviorX;
      scroller.classList.remove('is-dragging-cell');
    }
    this.isDraggingCell = false;
    this.dragType = null;
    this.dragSourceCell = null;
    this.dragTargetCells = [];
    this.scrollLock = null;
    this.onDragStateChange?.({ isDragging: false, dragType: null });
  }

  cleanup() {
    if (this.isDraggingCell) this.#release();
  }
}
