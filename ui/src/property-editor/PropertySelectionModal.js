// "Select Properties": the properties (columns) the next fetch asks for and its scope. Each
// opening builds a new modal over the view's selection state; ticks are announced so the grid
// can preview the columns, and only Apply makes them the applied selection.
import { Disposables } from '../lib/shared/Disposables.js';
import { el } from '../lib/shared/el.js';
import { clampIntoWindow, customPropertyHint, shownPropertyName } from './propertySelection.js';

const WIDTH = 460;
const MARGIN = 8;

export class PropertySelectionModal {
  /**
   * `selection`: the view's state ({propertyNames, customNames, applied, topLevelOnly});
   * `onApply` (names) after Apply; `onClose` after every close; `opener`: the button whose
   * presses do not count as outside.
   */
  constructor({ selection, opener = null, onApply = () => {}, onClose = () => {}, win = window }) {
    this.selection = selection;
    this.opener = opener;
    this.onApply = onApply;
    this.onClose = onClose;
    this.win = win;
    this.disposables = new Disposables();
    this.root = null;
  }

  get isOpen() { return this.root !== null; }

  #listen(target, type, handler, options) { this.disposables.listen(target, type, handler, options); }

  open() {
    const { selection } = this;
    this.list = el('div', { className: 'property-selection-modal-list' });
    for (const name of selection.propertyNames) {
      this.list.append(this.#line(name, selection.applied.includes(name), selection.customNames.includes(name)));
    }
    const close = el('button', { type: 'button', className: 'property-selection-modal-close', title: 'Close', 'aria-label': 'Close' }, '✕');
    const header = el('div', { className: 'property-selection-modal-header' },
      el('span', { className: 'property-selection-modal-title' }, 'Select Properties'), close);
    const selectAll = el('button', { type: 'button', className: 'btn btn-primary btn-secondary', title: 'Select all' }, 'Select All');
    const clear = el('button', { type: 'button', className: 'btn btn-primary btn-secondary', title: 'Clear selection' }, 'Clear');
    const scope = el('input', { type: 'checkbox', className: 'property-editor-scope-checkbox' });
    scope.checked = selection.topLevelOnly;
    const scopeToggle = el('label', { className: 'property-editor-scope-toggle', title: 'Unchecked: All components; Checked: Top-level only' },
      scope, el('span', {}, 'Top-level only'), el('span', { className: 'scope-divider' }, '/'), el('span', {}, 'All components'));
    this.input = el('input', { type: 'text', className: 'property-selection-custom-input', placeholder: 'Property name' });
    const add = el('button', { type: 'button', className: 'btn btn-primary btn-accent', title: 'Add custom property' }, 'Add');
    this.hint = el('div', { className: 'property-selection-hint' });
    const body = el('div', { className: 'property-selection-modal-body' },
      el('div', { className: 'property-selection-actions' }, selectAll, clear, scopeToggle),
      this.list,
      el('div', { className: 'property-selection-custom' }, el('label', {}, 'Add custom property:'),
        el('div', { className: 'property-selection-custom-row' }, this.input, add), this.hint));
    const cancel = el('button', { type: 'button', className: 'btn btn-secondary', title: 'Cancel' }, 'Cancel');
    const apply = el('button', { type: 'button', className: 'btn btn-primary btn-accent', title: 'Apply selection' }, 'Apply');
    const footer = el('div', { className: 'property-selection-modal-footer' }, cancel, apply);
    this.root = el('div', { className: 'property-selection-modal', 'data-modal-dialog': 'property-selection', role: 'dialog',
      'aria-label': 'Select Properties' }, header, body, footer);
    const { innerWidth: width, innerHeight: height } = this.win;
    this.root.style.left = `${Math.max(MARGIN, (width - WIDTH) / 2)}px`;
    this.root.style.top = `${Math.round(height * 0.2)}px`;

    const tickAll = (on) => {
      for (const box of this.#boxes()) box.checked = on;
      this.announce();
    };
    selectAll.addEventListener('click', () => tickAll(true));
    clear.addEventListener('click', () => tickAll(false));
    scope.addEventListener('change', () => { selection.topLevelOnly = scope.checked; });
    this.list.addEventListener('change', (event) => { if (event.target.matches('input[type="checkbox"]')) this.announce(); });
    add.addEventListener('click', () => this.addCustom());
    this.input.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      this.addCustom();
    });
    this.input.addEventListener('input', () => { this.hint.textContent = ''; });
    close.addEventListener('click', () => this.close());
    cancel.addEventListener('click', () => this.close());
    apply.addEventListener('click', () => this.apply());
    this.#drag(header, close);
    // Escape belongs to the modal while it is open, before any other listener of the page.
    this.#listen(this.win, 'keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      this.close();
    }, true);
    this.#listen(this.win.document, 'mousedown', (event) => {
      if (this.root.contains(event.target) || this.opener?.contains(event.target)) return;
      this.close();
    }, true);
    this.win.document.body.append(this.root);
    return this;
  }

  #line(name, ticked, custom) {
    const box = el('input', { type: 'checkbox' });
    box.value = name;
    box.checked = ticked;
    const line = el('label', { className: 'property-selection-modal-checkbox-label' }, box,
      el('span', { className: 'property-name' }, shownPropertyName(name)));
    line.dataset.property = name;
    if (custom) {
      const remove = el('button', { type: 'button', className: 'property-selection-remove', title: 'Remove custom property' }, '×');
      remove.addEventListener('click', (event) => {
        event.preventDefault();
        this.removeCustom(name, line);
      });
      line.append(remove);
    }
    return line;
  }

  #boxes() { return [...this.list.querySelectorAll('input[type="checkbox"]')]; }

  /** The ticked names, in list order. */
  tickedNames() { return this.#boxes().filter((b) => b.checked).map((b) => b.value); }

  announce() {
    this.win.dispatchEvent(new CustomEvent('property-editor:preview-columns', { detail: { columns: this.tickedNames() } }));
  }

  addCustom() {
    const name = this.input.value.trim();
    const hint = customPropertyHint(name, this.selection.propertyNames);
    if (hint !== null) {
      this.hint.textContent = hint;
      return;
    }
    this.selection.propertyNames.push(name);
    this.selection.customNames.push(name);
    this.list.append(this.#line(name, true, true));
    this.input.value = '';
    this.hint.textContent = '';
    this.announce();
  }

  removeCustom(name, line) {
    const drop = (list) => {
      const at = list.indexOf(name);
      if (at >= 0) list.splice(at, 1);
    };
    drop(this.selection.propertyNames);
    drop(this.selection.customNames);
    line.remove();
    this.announce();
  }

  apply() {
    const names = this.tickedNames();
    this.selection.applied = names;
    this.onApply(names);
    this.announce();
    this.close();
  }

  close() {
    if (!this.root) return;
    this.disposables.dispose();
    this.root.remove();
    this.root = null;
    this.onClose();
  }

  // Dragged by its header, never closer than 8 px to an edge of the window.
  #drag(header, closeButton) {
    header.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || closeButton.contains(event.target)) return;
      event.preventDefault();
      const box = this.root.getBoundingClientRect();
      const dx = event.clientX - box.left;
      const dy = event.clientY - box.top;
      const move = (e) => {
        const at = clampIntoWindow(e.clientX - dx, e.clientY - dy, box.width, box.height, this.win.innerWidth, this.win.innerHeight, MARGIN);
        this.root.style.left = `${at.left}px`;
        this.root.style.top = `${at.top}px`;
      };
      const stopMove = this.disposables.listen(this.win.document, 'mousemove', move);
      const up = () => {
        stopMove();
        stopUp();
      };
      const stopUp = this.disposables.listen(this.win.document, 'mouseup', up);
    });
  }
}
