// The property grid's body, its hottest code: the row elements of the rows in the row window,
// kept per row object and rewritten in place, and the column window, which lays out only the
// cells of the columns in view. Work here is per drawn row and per frame, so every write that
// would change nothing is skipped: an element put into the page, or a changed attribute, costs
// the page the style and layout of its cells.
//
// What the body wrote into a cell is kept on the element (shownRow, shownValue; a row's
// shownNumber) and compared with, rather than read back from the page: each text the page hands
// to script gets a cached engine string with a weak handle of its own, and every full garbage
// collection went through the handles of every value a long scroll had read. Writers outside the
// body show a value through showCellValue, which keeps the mark in step.
//
// Only the cells in the column window are written when a row is filled: with fifty columns, most
// of a row's cells are out of it, drawing nothing. A cell still holding an earlier fill's values
// is written when the window reaches it, or when code outside the body takes it (written(cell)).
//
// Each editor keeps one GridBody and calls:
//   newBody(columns)          a fresh, empty <tbody> for these columns, the current one from then on
//   showsColumns(columns)     whether the current body was made for exactly these columns
//   draw(rows, {selected, virtual})
//                             draws the displayed rows (only the row window's, when virtual)
//   syncColumns()             moves the column window to the scroll position
//   follow(scroller)          measures the scroller whenever it scrolls or resizes
//   revealColumn(scroller, i) scrolls a column that is left out of the layout into view
//   written(cell)             the drawn cell, its row's values written into it
import { el } from '../lib/shared/el.js';
import { CellFit, FITS_CLASS } from './cellFit.js';
import { getRowId, isColumnEditable } from './columns.js';

export const MIN_WIDTH = 140;
export const NUMBER_WIDTH = 60;
// Columns laid out beyond the ones in view, on either side.
const COLUMN_OVERSCAN = 2;
// A row's children: its number, the spacer before the column window, then its cells.
const FIRST_CELL = 2;
const OFFSCREEN = 'offscreen-column';
const WINDOWED = 'windowed';
const FITTING_CONTENT = `cell-content ${FITS_CLASS}`;

const shown = (value) => (value === undefined || value === null ? '' : String(value));
const hasKeys = (object) => {
  for (const key in object) if (Object.prototype.hasOwnProperty.call(object, key)) return true;
  return false;
};

// The value's text in the cell's content, its text node changed in place (a new node would cost
// the page a new layout object), and in its data-value attribute. The text node the body made
// is kept beside the cell; only the body writes a cell's content, so it is still the content's
// only child, and is not read back from the page.
function writeValue(td, value) {
  td.textNode.data = value;
  td.setAttribute('data-value', value);
  td.shownValue = value;
}

/**
 * Shows `value` in a drawn cell, for a writer outside the body (an edit, a fill); the text is
 * clipped until the row is drawn again, which measures it.
 */
export function showCellValue(td, value) {
  if (td.shownValue !== value) writeValue(td, value);
  td.content.classList.remove(FITS_CLASS);
  td.content.shownClass = td.content.className;
}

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

function placeRow(tr, position) {
  const text = String(position);
  tr.position = position;
  tr.setAttribute('data-position', text);
  tr.setAttribute('data-index', text);
}

function setSpacerHeight(spacer, height) {
  const text = `${height}px`;
  if (spacer.firstChild.style.height !== text) spacer.firstChild.style.height = text;
  if (spacer.hidden !== (height === 0)) spacer.hidden = height === 0;
}

export class GridBody {
  /**
   * `virtualizer`: the row window; `positionOf(row)`: the row's position in the data model;
   * `rowVersion(row)`: how often its values changed.
   */
  constructor({ virtualizer, positionOf, rowVersion }) {
    this.virtualizer = virtualizer;
    this.positionOf = positionOf;
    this.rowVersion = rowVersion;
    this.cellFit = new CellFit();
    // The drawn widths of the shown columns, set with the header that shows them.
    this.columnWidths = null;
    // Read when the scroller scrolls or resizes: a read while drawing, after the body's writes,
    // would make the page lay out in the middle of drawing it.
    this.scrollGeometry = { left: 0, width: 0 };
    this.columnWindow = null;
    this.tbody = null;
    // What the current body drew: the row element of each displayed position in the window, and
    // row elements that left the window, for rows that enter it.
    this.drawn = null;
    this.resizeObserver = null;
    // Counts the fills of rows: a cell holds its row's values when it was written for the
    // row's last fill.
    this.fills = 0;
  }

  newBody(columns) {
    const spacer = () => {
      const tr = el('tr', { className: 'spacer-row' }, el('td', { colspan: String(columns.length + 1) }));
      tr.hidden = true;
      return tr;
    };
    const tbody = el('tbody');
    this.drawn = { columns, top: spacer(), bottom: spacer(), rows: new Map(), free: [], columnWindow: null, windowed: false, template: null };
    tbody.append(this.drawn.top, this.drawn.bottom);
    this.tbody = tbody;
    return tbody;
  }

  showsColumns(columns) {
    const drawn = this.drawn;
    return !!drawn && drawn.columns.length === columns.length && drawn.columns.every((c, i) => c === columns[i]);
  }

  /** The current body, while it is in the page. */
  get current() { return this.tbody?.isConnected ? this.tbody : null; }

  /** Whether the cells' font is still to be read (from a drawn cell). */
  get needsFont() { return !this.cellFit.font; }

  /** A font loaded: texts are measured afresh at the next draw. */
  forgetFont() { this.cellFit.forget(); }

  /**
   * Draws the displayed rows. A row still displayed keeps its element wherever it moved (a
   * search keeps many); the elements of rows that left are written again where they stand, and
   * only the rows beyond them are inserted or removed.
   */
  draw(rows, { selected = {}, virtual = false } = {}) {
    const { drawn } = this;
    let start = 0;
    let end = rows.length;
    if (virtual) ({ start, end } = this.virtualizer.range(rows.length));
    if (!this.cellFit.font) this.cellFit.learnFont(drawn.rows.values().next().value?.cellList[FIRST_CELL]?.content);
    this.syncColumns();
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
    const anySelected = hasKeys(selected);
    const generation = this.cellFit.generation;
    let previous = drawn.top;
    for (let position = start; position < end; position += 1) {
      const row = rows[position];
      const tr = placed.get(position);
      if (tr.rowObject !== row || tr.rowVersion !== this.rowVersion(row) || tr.fitGeneration !== generation) {
        this.#fillRow(tr, position, row, drawn.columns);
      } else if (tr.position !== position) {
        placeRow(tr, position);
      }
      const isSelected = anySelected && !!selected[getRowId(row)];
      if (tr.classList.contains('selected') !== isSelected) tr.classList.toggle('selected', isSelected);
      if (previous.nextSibling !== tr) previous.after(tr);
      previous = tr;
    }
    drawn.rows = placed;
    // A class, not an inherited custom property: changing one restyles the rows alone, where a
    // custom property on the body restyled every drawn cell below it.
    if (drawn.windowed !== virtual) {
      drawn.windowed = virtual;
      this.tbody.classList.toggle(WINDOWED, virtual);
    }
    const height = this.virtualizer.rowHeight;
    setSpacerHeight(drawn.top, start * height);
    setSpacerHeight(drawn.bottom, (rows.length - end) * height);
  }

  // A row holds a cell per column, and on each side of the column window one cell spanning the
  // columns whose cells are left out of the layout there.
  // Each row a copy of one made per body: a copy is made natively, in one call.
  #newRow(columns) {
    const { drawn } = this;
    if (!drawn.template) {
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
      drawn.template = tr;
    }
    const tr = drawn.template.cloneNode(true);
    // A row's cells stay the same elements for its life: an array of them is read faster than
    // the row's live list of children, which every change in the row may send to be walked again.
    tr.cellList = Array.from(tr.children);
    for (let i = 0; i < columns.length; i += 1) {
      const td = tr.cellList[i + FIRST_CELL];
      td.content = td.firstChild;
      td.textNode = td.content.firstChild;
      // What the body set as the content's class, kept so that it is not read back per cell.
      td.content.shownClass = td.content.className;
      td.columnIndex = i;
    }
    return tr;
  }

  #placeSpacers(tr, count) {
    const range = this.columnWindow;
    const span = (td, columns) => {
      if (td.hidden !== (columns === 0)) td.hidden = columns === 0;
      const place = `span ${columns}`;
      if (columns > 0 && td.style.gridColumn !== place) td.style.gridColumn = place;
    };
    const cells = tr.cellList;
    span(cells[1], range ? range.first : 0);
    span(cells[cells.length - 1], range ? count - 1 - range.last : 0);
  }

  // Puts a row object into a row element, writing the cells in the column window; marks of the
  // row it showed before go (the row manager draws the marks again after each body change).
  #fillRow(tr, position, row, columns) {
    const index = this.positionOf(row);
    placeRow(tr, position);
    tr.rowObject = row;
    tr.rowVersion = this.rowVersion(row);
    tr.fitGeneration = this.cellFit.generation;
    tr.dataIndex = String(index);
    tr.fill = ++this.fills;
    const cells = tr.cellList;
    const number = String(index + 1);
    if (tr.shownNumber !== number) {
      // Its text node changed in place: a new one is a change of the row's tree.
      const numberText = cells[0].firstChild;
      if (numberText && numberText.nodeType === Node.TEXT_NODE && !numberText.nextSibling) numberText.data = number;
      else cells[0].textContent = number;
      tr.shownNumber = number;
    }
    this.#placeSpacers(tr, columns.length);
    // A row that was out of the body while the window moved has its cells' classes set afresh.
    if (tr.windowKey !== this.drawn.columnWindow) {
      for (let i = 0; i < columns.length; i += 1) {
        const td = cells[i + FIRST_CELL];
        const className = this.#cellClass(i);
        if (td.className !== className) td.className = className;
      }
      tr.windowKey = this.drawn.columnWindow;
    }
    const range = this.columnWindow;
    const last = range ? range.last : columns.length - 1;
    for (let i = range ? range.first : 0; i <= last; i += 1) this.#fillCell(tr, cells[i + FIRST_CELL], i);
  }

  // Writes the row's value of column `i` into its cell, and what goes with it.
  #fillCell(tr, td, i) {
    const value = shown(tr.rowObject[this.drawn.columns[i]]);
    // An unchanged attribute is not written: it would cost the page the cell's style work.
    if (td.shownRow !== tr.dataIndex) {
      td.setAttribute('data-row', tr.dataIndex);
      td.shownRow = tr.dataIndex;
    }
    // Only an edited cell leaves another state behind: a read costs less than a write. The
    // states are a few fixed texts, which the engine hands out once.
    if (td.getAttribute('data-state') !== 'normal') td.setAttribute('data-state', 'normal');
    const { content } = td;
    const contentClass = this.cellFit.fits(value, this.columnWidths?.[i] ?? MIN_WIDTH) ? FITTING_CONTENT : 'cell-content';
    if (content.shownClass !== contentClass) {
      content.className = contentClass;
      content.shownClass = contentClass;
    }
    if (td.shownValue !== value) writeValue(td, value);
    td.filled = tr.fill;
  }

  /** A drawn cell, written for its row's last fill if the column window has not reached it since. */
  written(td) {
    const tr = td.parentElement;
    if (td.filled !== tr.fill && this.drawn?.rows.get(tr.position) === tr) {
      this.#fillCell(tr, td, td.columnIndex);
    }
    return td;
  }

  // Only the columns in view (and a few beside them) lay out their cells' content: the cells of
  // the others stay, with their text, but draw nothing. Short tables too: a search that leaves a
  // hundred rows would otherwise lay out every cell of all of them.
  #visibleColumns() {
    const widths = this.columnWidths;
    if (!widths?.length) return null;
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
    const range = this.columnWindow;
    return !range || (column >= range.first && column <= range.last) ? 'property-cell' : `property-cell ${OFFSCREEN}`;
  }

  /** Moves the drawn rows' cells to the column window of the scroll position. */
  syncColumns() {
    const { drawn } = this;
    if (!drawn) return;
    const next = this.#visibleColumns();
    const before = this.columnWindow;
    this.columnWindow = next;
    const key = next ? `${next.first}:${next.last}` : '';
    if (drawn.columnWindow === key) return;
    const firstTime = drawn.columnWindow === null;
    drawn.columnWindow = key;
    const inside = (range, i) => !range || (i >= range.first && i <= range.last);
    for (const tr of drawn.rows.values()) {
      const cells = tr.cellList;
      for (let i = 0; i < drawn.columns.length; i += 1) {
        const shownNow = inside(next, i);
        if (!firstTime && inside(before, i) === shownNow) continue;
        const td = cells[i + FIRST_CELL];
        if (shownNow && td.filled !== tr.fill) this.#fillCell(tr, td, i);
        td.classList.toggle(OFFSCREEN, !shownNow);
      }
      tr.windowKey = key;
      this.#placeSpacers(tr, drawn.columns.length);
    }
  }

  /** Whether a drawn cell is left out of the layout by the column window. */
  static isOffscreen(cell) { return cell.classList.contains(OFFSCREEN); }

  /**
   * Measured before the row window's listener draws, the columns moved after it; a resize of
   * the scroller moves them too.
   */
  follow(scroller) {
    this.scrollGeometry = { left: 0, width: 0 };
    const measure = () => {
      this.scrollGeometry = { left: scroller.scrollLeft, width: scroller.clientWidth };
    };
    const columnsMoved = () => {
      if (this.current) this.syncColumns();
    };
    scroller.addEventListener('scroll', measure, { capture: true, passive: true });
    scroller.addEventListener('scroll', columnsMoved, { passive: true });
    this.resizeObserver?.disconnect();
    this.resizeObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(() => {
      measure();
      columnsMoved();
    }) : null;
    this.resizeObserver?.observe(scroller);
  }

  // Scrolls a column left out of the layout into view and draws its cells, which scrolling to
  // a cell needs.
  revealColumn(scroller, column) {
    const widths = this.columnWidths;
    if (!scroller || !this.current || !widths?.[column]) return;
    let x = NUMBER_WIDTH;
    for (let i = 0; i < column; i += 1) x += widths[i];
    const width = scroller.clientWidth;
    if (x < scroller.scrollLeft) scroller.scrollLeft = x;
    else if (x + widths[column] > scroller.scrollLeft + width) scroller.scrollLeft = x + widths[column] - width;
    this.scrollGeometry = { left: scroller.scrollLeft, width };
    this.syncColumns();
  }

  dispose() {
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
  }
}
