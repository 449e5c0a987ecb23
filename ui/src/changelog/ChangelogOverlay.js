// The change log's modal: the recorded changes in a sortable table with a note per change,
// exported as CSV or cleared. Long lists are drawn 200 rows per animation frame, each row a copy
// of one built row and each batch a table body of its own, whose rows far from the view wait
// hidden until scrolling brings them near (ChangelogBatches), and get their description editor
// when first shown; the table itself listens for the rows' pointer and typing.
import './changelog.css';
import { Logger } from '../lib/shared/Logger.js';
import { el, icon } from '../lib/shared/el.js';
import { ChangelogBatches } from './ChangelogBatches.js';
import { ChangelogManager, localDateTime, localDateTimeFormat } from './ChangelogManager.js';

const BATCH = 200;
const DESCRIPTION_PAUSE_MS = 500;
const COLUMNS = [
  ['timestamp', 'Date/Time'], ['partName', 'Part Name'], ['property', 'Property changed'],
  ['oldValue', 'Old Value'], ['newValue', 'New Value'], ['description', 'Description'],
];
const FOCUSABLE = 'a[href], area[href], input, select, textarea, button, iframe, [tabindex]:not([tabindex="-1"])';
const EMPTY_TEXT = 'No changes recorded yet. Start making modifications to see them here.';
const CLEAR_QUESTION = 'Are you sure you want to clear the changelog, data can not be restored';

function compare(a, b, key) {
  if (key === 'timestamp') return new Date(a) - new Date(b);
  if (typeof a === 'string' && typeof b === 'string') {
    const [x, y] = [a.toLowerCase(), b.toLowerCase()];
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

export const csvFileName = (now = new Date()) => `Change_Logg_${now.toISOString().slice(0, 10)}.csv`;

export class ChangelogOverlay {
  constructor({ manager = new ChangelogManager(), doc = globalThis.document, win = globalThis.window } = {}) {
    this.logger = new Logger('ChangelogOverlay');
    this.manager = manager;
    this.doc = doc;
    this.win = win;
    this.isShown = false;
    this.overlay = null;
    this.table = null;
    this.stats = null;
    this.changes = [];
    this.sort = { key: 'timestamp', direction: 'desc' };
    this.previousActive = null;
    this.drawing = 0;
    // Each description editor's record, and the editors whose typing waits for its pause.
    this.changeOf = new WeakMap();
    // Each row's change, for its editor, which a row gets when it is first shown: a text area is
    // the costliest part of a row, and most rows of a long list wait hidden, many never shown.
    this.rowChange = new WeakMap();
    this.noteTemplate = null;
    this.pending = new Map();
    this.onKey = (event) => this.#key(event);
    this.batches = null;
    this.onResize = () => this.batches?.revealNear();
    // A copy holds the selected rows that still wait hidden.
    this.onCopy = () => {
      const selection = this.doc.getSelection?.();
      if (selection?.rangeCount && !selection.isCollapsed) this.batches?.revealRange(selection.getRangeAt(0));
    };
  }

  show() {
    if (this.isShown) return;
    this.previousActive = this.doc.querySelector('.tool-btn.active');
    this.#build();
    this.loadChanges();
    this.isShown = true;
    this.doc.body.style.overflow = 'hidden';
    this.doc.addEventListener('keydown', this.onKey, true);
    this.win.addEventListener?.('resize', this.onResize);
    this.doc.addEventListener('copy', this.onCopy, true);
  }

  hide() {
    if (!this.isShown) return;
    this.#flushDescriptions();
    this.#teardown();
    this.doc.querySelector('.tool-btn[data-tool-id="changelog"]')?.classList.remove('active');
    this.previousActive?.classList.add('active');
  }

  #build() {
    const close = el('button', { className: 'changelog-close-btn', type: 'button', title: 'Close', 'aria-label': 'Close' },
      icon('fas fa-times'));
    close.addEventListener('click', () => this.hide());
    const headRow = el('tr', {}, COLUMNS.map(([key, label]) => {
      const th = el('th', { className: 'changelog-th sortable', dataset: { sort: key } },
        el('span', {}, label), icon('fas fa-sort sort-icon'));
      th.addEventListener('click', () => this.sortTable(key));
      return th;
    }));
    this.table = el('table', { className: 'changelog-table' }, el('thead', {}, headRow));
    this.table.addEventListener('input', (event) => this.#typed(event.target));
    this.table.addEventListener('focusout', (event) => { if (this.pending.has(event.target)) this.#store(event.target); });
    this.table.addEventListener('mouseover', (event) => this.#hover(event, true));
    this.table.addEventListener('mouseout', (event) => this.#hover(event, false));
    const wrap = el('div', { className: 'changelog-table-wrap' }, this.table);
    this.batches = new ChangelogBatches(wrap, this.win, (row) => this.#addNote(row));
    wrap.addEventListener('scroll', () => this.batches.revealNear(), { passive: true });
    this.stats = el('div', { className: 'changelog-stats' });
    const exportButton = el('button', { className: 'btn btn-accent', type: 'button' }, icon('fas fa-download'), ' Export CSV');
    exportButton.addEventListener('click', () => this.exportCSV());
    const clearButton = el('button', { className: 'btn btn-danger', type: 'button' }, icon('fas fa-trash'), ' Clear All');
    clearButton.addEventListener('click', () => this.clearAllChanges());
    this.modal = el('div', { className: 'changelog-modal', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Changelog overlay' },
      el('div', { className: 'changelog-header' },
        el('div', { className: 'changelog-title-group' }, icon('fas fa-clipboard-list'),
          el('div', {}, el('h2', { className: 'changelog-title' }, 'Change Logg'),
            el('p', { className: 'changelog-subtitle' }, 'Track and manage part modifications and changes'))),
        close),
      wrap,
      el('div', { className: 'changelog-footer' }, this.stats,
        el('div', { className: 'changelog-actions' }, exportButton, clearButton)));
    // Marked as a dialog: the grid's shortcuts stay quiet while it is open.
    this.overlay = el('div', { className: 'changelog-overlay', dataset: { modalDialog: '' } }, this.modal);
    this.overlay.addEventListener('click', (event) => { if (event.target === this.overlay) this.hide(); });
    this.doc.body.append(this.overlay);
  }

  #key(event) {
    if (!this.isShown) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      this.hide();
      return;
    }
    if (event.key !== 'Tab') return;
    const active = this.doc.activeElement;
    const row = active?.closest('.changelog-row');
    if (row) this.batches?.revealBeside(row, event.shiftKey ? -1 : 1);
    const focusable = [...this.modal.querySelectorAll(FOCUSABLE)].filter((node) => !node.disabled);
    if (!focusable.length) return;
    const [first, last] = [focusable[0], focusable.at(-1)];
    if (event.shiftKey && (active === first || !this.modal.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !this.modal.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  }

  loadChanges() {
    this.changes = this.manager.getAllChanges();
    this.renderTable();
    this.updateStats();
  }

  updateStats() {
    if (this.stats) this.stats.textContent = `Showing ${this.changes.length} of ${this.manager.getAllChanges().length} changes`;
  }

  renderTable() {
    if (!this.table) return;
    const drawing = ++this.drawing;
    for (const body of this.table.querySelectorAll(':scope > tbody')) body.remove();
    this.batches.reset();
    if (!this.changes.length) {
      this.table.append(el('tbody', {}, el('tr', {}, el('td', { className: 'changelog-empty-cell', colspan: COLUMNS.length }, EMPTY_TEXT))));
      return;
    }
    const rows = [...this.changes];
    // A built row for either shading of the rows: a copy needs no class of its own.
    const templates = [this.#template('changelog-row changelog-row-alt'), this.#template('changelog-row')];
    const format = localDateTimeFormat();
    // Changes recorded together (a fill, a paste) share their time: it is formatted once.
    const dates = { timestamp: null, text: '' };
    const timeText = (timestamp) => {
      if (timestamp !== dates.timestamp) [dates.timestamp, dates.text] = [timestamp, localDateTime(timestamp, format)];
      return dates.text;
    };
    const batch = (start) => {
      this.win.requestAnimationFrame(() => {
        if (drawing !== this.drawing || !this.table) return;
        const end = Math.min(start + BATCH, rows.length);
        if (start > 0) this.batches.look();
        const body = el('tbody', { className: 'changelog-batch' });
        const built = [];
        for (let i = start; i < end; i++) built.push(this.#row(templates[i % 2], timeText, rows[i]));
        this.batches.add(body, built);
        body.append(...built);
        this.table.append(body);
        // The first batch is shown as far as a window's height goes, the other rows as scrolling
        // brings them near; a later body is laid out here only when it may stand near the view,
        // which was read before the body came.
        if (start > 0 && this.batches.mayReachLast()) this.batches.revealNear();
        if (end < rows.length) batch(end);
        else if (start === 0) this.win.requestAnimationFrame(() => { if (drawing === this.drawing) this.batches?.revealNear(); });
      });
    };
    batch(0);
  }

  // Each text cell holds one text node, whose text is set in a copy.
  #template(rowClass) {
    const cell = (className = '') => el('td', { className: `changelog-td ${className}`.trim() }, this.doc.createTextNode(''));
    return el('tr', { className: rowClass }, cell(), cell(), cell(), cell('text-danger'), cell('text-success'),
      el('td', { className: 'changelog-td' }));
  }

  // A shown row's description editor, made once.
  #addNote(row) {
    const change = this.rowChange.get(row);
    if (!change) return;
    this.rowChange.delete(row);
    this.noteTemplate ??= el('textarea', { className: 'changelog-textarea', placeholder: 'Add description...', rows: 1 });
    const area = this.noteTemplate.cloneNode(false);
    const description = String(change.description ?? '');
    if (description) area.value = description;
    this.changeOf.set(area, change);
    row.lastChild.append(area);
  }

  #row(template, timeText, change) {
    const row = template.cloneNode(true);
    // The cells by their siblings: a row's list of children is a live list, slow to walk.
    const time = row.firstChild;
    const part = time.nextSibling;
    const property = part.nextSibling;
    const before = property.nextSibling;
    const after = before.nextSibling;
    time.firstChild.data = timeText(change.timestamp);
    part.firstChild.data = String(change.partName ?? '');
    property.firstChild.data = String(change.property ?? '');
    before.firstChild.data = String(change.oldValue ?? '');
    after.firstChild.data = String(change.newValue ?? '');
    this.rowChange.set(row, change);
    return row;
  }

  // A row is marked while the pointer is over it; moves between its own cells change nothing.
  #hover(event, over) {
    const row = event.target.closest?.('.changelog-row');
    if (row && !row.contains(event.relatedTarget)) row.classList.toggle('hover', over);
  }

  #typed(area) {
    if (!this.changeOf.has(area)) return;
    clearTimeout(this.pending.get(area));
    this.pending.set(area, setTimeout(() => this.#store(area), DESCRIPTION_PAUSE_MS));
  }

  #store(area) {
    clearTimeout(this.pending.get(area));
    this.pending.delete(area);
    const change = this.changeOf.get(area);
    change.description = area.value;
    try { this.manager.updateDescription(change.id, area.value); } catch { /* the row keeps the text */ }
  }

  // Notes still waiting for their pause are kept when the modal goes.
  #flushDescriptions() {
    for (const area of [...this.pending.keys()]) this.#store(area);
  }

  sortTable(key) {
    if (this.sort.key === key) this.sort.direction = this.sort.direction === 'asc' ? 'desc' : 'asc';
    else this.sort = { key, direction: 'asc' };
    const sign = this.sort.direction === 'asc' ? 1 : -1;
    this.changes.sort((a, b) => sign * compare(a[key], b[key], key));
    for (const th of this.modal?.querySelectorAll('th[data-sort]') ?? []) {
      const sorted = th.dataset.sort === key;
      th.classList.toggle('sorted-asc', sorted && sign > 0);
      th.classList.toggle('sorted-desc', sorted && sign < 0);
    }
    this.renderTable();
  }

  exportCSV() {
    const text = this.manager.exportToCSV(this.changes);
    const blob = new this.win.Blob([text], { type: 'text/csv' });
    const url = this.win.URL.createObjectURL(blob);
    const link = el('a', { href: url, download: csvFileName() });
    link.style.display = 'none';
    this.doc.body.append(link);
    link.click();
    link.remove();
    // The address stays valid for the page's life: the window's save dialog may read the
    // file long after the click.
    this.logger.info(`Exported ${this.changes.length} changes to CSV`);
    return text;
  }

  clearAllChanges() {
    if (!this.win.confirm(CLEAR_QUESTION)) return false;
    this.manager.clearChanges();
    this.loadChanges();
    return true;
  }

  #teardown() {
    this.drawing++;
    this.overlay?.remove();
    this.overlay = null;
    this.table = null;
    this.isShown = false;
    this.doc.body.style.overflow = '';
    this.doc.removeEventListener('keydown', this.onKey, true);
    this.win.removeEventListener?.('resize', this.onResize);
    this.doc.removeEventListener('copy', this.onCopy, true);
  }

  cleanup() {
    this.#flushDescriptions();
    this.#teardown();
  }
}
