// The column filter buttons, their value lists, and clearing every filter. The filters live in
// the table engine; they narrow the displayed rows only.
import { Logger } from '../lib/shared/Logger.js';
import { el, icon } from '../lib/shared/el.js';
import { getDisplayColumnName } from './columns.js';
import { MODAL_DIALOG_ATTRIBUTE } from './modalDialogs.js';

// The press that opened a list must not close it again.
const OUTSIDE_PRESS_DELAY_MS = 100;
const EDGE = 8;
const OPTION_HEIGHT = 24;
const OPTIONS_VIEW = 200;
const OPTIONS_OVERSCAN = 10;
const PANEL_MIN_WIDTH = 200;
const PANEL_MAX_WIDTH = 300;
const collator = new Intl.Collator();

// A missing value and an empty one are the same "(empty)" entry.
export const filterValueOf = (value) => (value === undefined || value === null ? '' : value);
const valueText = (value) => String(filterValueOf(value));

/** Distinct values of `column` among `rows`, sorted by their text in the locale's order. */
export function distinctColumnValues(rows, column) {
  const seen = new Set();
  for (const row of rows) seen.add(filterValueOf(row?.[column]));
  return [...seen].sort((a, b) => collator.compare(valueText(a), valueText(b)));
}

/** The list filter after one value was ticked or unticked; undefined when every value is let through. */
export function toggledFilterList(current, allValues, value, ticked) {
  const next = Array.isArray(current) ? [...current] : [...allValues];
  const at = next.indexOf(value);
  if (ticked && at < 0) next.push(value);
  if (!ticked && at >= 0) next.splice(at, 1);
  return next.length === allValues.length ? undefined : next;
}

export class PropertyEditorToolbarManager {
  /**
   * `getTableAdapter` and `getSearchInput` reach the editor's engine and search box; the
   * requests redraw the body, give the engine the rows again and commit an edit in progress.
   */
  constructor({ dataManager, getTableAdapter = null, getSearchInput = null, requestTableBodyRefresh = null,
    requestAdapterResync = null, commitActiveEdit = null } = {}) {
    this.logger = new Logger('PropertyEditorToolbarManager');
    this.dataManager = dataManager;
    this.filterButtons = new Map();
    this.dropdowns = new Map();
    this.getTableAdapter = getTableAdapter;
    this.getSearchInput = getSearchInput;
    this.requestTableBodyRefresh = requestTableBodyRefresh;
    this.requestAdapterResync = requestAdapterResync;
    this.commitActiveEdit = commitActiveEdit;
  }

  #adapter() { return this.getTableAdapter?.() ?? null; }

  /** The values a column's list offers: those of the rows that every other filter lets through. */
  getColumnValues(column) {
    let rows = null;
    try {
      rows = this.#adapter()?.getRowsFilteredExcept(column) ?? null;
    } catch (error) {
      this.logger.debug('Filter values unavailable from the table engine', null, error);
    }
    return distinctColumnValues(rows ?? this.dataManager.data, column);
  }

  isFilterActive(column) {
    const value = this.#adapter()?.getColumnFilterValue(column);
    // An empty list lets no row through: that is a filter too.
    if (Array.isArray(value)) return value.length < (this.dropdowns.get(column)?.values ?? this.getColumnValues(column)).length;
    return typeof value === 'string' && value.trim() !== '';
  }

  createFilterButton(column) {
    const label = getDisplayColumnName(column);
    const button = el('button', { className: 'column-filter-btn', type: 'button', 'data-column': column, title: `Filter ${label}` },
      icon('fas fa-filter'));
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      this.toggleFilterDropdown(column, button);
    });
    this.filterButtons.set(column, button);
    if (this.#adapter()?.getColumnFilterValue(column) !== undefined) button.classList.toggle('active', this.isFilterActive(column));
    return button;
  }

  updateFilterButton(column) {
    const button = this.filterButtons.get(column);
    if (!button) return;
    button.classList.toggle('active', this.isFilterActive(column));
    // The column's text input shows a typed filter only; a value list replaced it.
    const input = button.closest('table')?.querySelector(`.column-filter-input[data-column="${CSS.escape(column)}"]`);
    const value = this.#adapter()?.getColumnFilterValue(column);
    if (input && input !== document.activeElement) input.value = typeof value === 'string' ? value : '';
  }

  updateAllFilterButtons() {
    for (const column of this.filterButtons.keys()) this.updateFilterButton(column);
  }

  toggleFilterDropdown(column, button) {
    const wasOpen = this.dropdowns.has(column);
    this.closeAllDropdowns();
    if (wasOpen) return;
    this.logger.debug(`Opening filter dropdown for column: ${column}`);
    this.#open(column, button);
  }

  // A list of thousands of values draws only the options in view; the ticks come from the filter.
  #optionList(column, values) {
    const options = el('div', { className: 'filter-options' });
    const inner = el('div', { className: 'filter-options-inner' });
    inner.style.height = `${values.length * OPTION_HEIGHT}px`;
    options.append(inner);
    let allowedList = null;
    let allowed = null;
    const ticked = (value) => {
      const filter = this.#adapter()?.getColumnFilterValue(column);
      if (!Array.isArray(filter) || filter.length === values.length) return true;
      if (allowedList !== filter) {
        allowedList = filter;
        allowed = new Set(filter);
      }
      return allowed.has(value);
    };
    let drawn = '';
    const draw = () => {
      const top = options.scrollTop;
      const height = options.clientHeight || OPTIONS_VIEW;
      const first = Math.max(0, Math.floor(top / OPTION_HEIGHT) - OPTIONS_OVERSCAN);
      const last = Math.min(values.length, Math.ceil((top + height) / OPTION_HEIGHT) + OPTIONS_OVERSCAN);
      if (drawn === `${first}:${last}`) return;
      drawn = `${first}:${last}`;
      const fragment = document.createDocumentFragment();
      for (let i = first; i < last; i += 1) {
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.className = 'filter-checkbox';
        box.dataset.index = String(i);
        box.checked = ticked(values[i]);
        const text = document.createElement('span');
        text.className = 'filter-option-text';
        text.textContent = values[i] === '' ? '(empty)' : valueText(values[i]);
        const option = document.createElement('label');
        option.className = 'filter-option';
        option.style.top = `${i * OPTION_HEIGHT}px`;
        option.append(box, text);
        fragment.append(option);
      }
      inner.replaceChildren(fragment);
    };
    draw();
    options.addEventListener('scroll', draw, { passive: true });
    options.addEventListener('change', (event) => {
      const box = event.target.closest?.('.filter-checkbox');
      if (box) this.updateColumnFilter(column, values[Number(box.dataset.index)], box.checked);
    });
    return options;
  }

  #open(column, button) {
    const values = this.getColumnValues(column);
    const options = this.#optionList(column, values);
    const clear = el('button', { className: 'filter-clear-btn', type: 'button' }, 'Clear Filter');
    clear.addEventListener('click', () => this.#clearColumn(column));
    const panel = el('div', { className: 'column-filter-dropdown', 'data-column': column, role: 'dialog',
      [MODAL_DIALOG_ATTRIBUTE]: true, 'aria-label': `Filter ${column}` },
    el('div', { className: 'filter-dropdown-title' }, `Filter ${column}`), clear, options);
    const at = button.getBoundingClientRect();
    panel.style.top = `${at.bottom + 5}px`;
    panel.style.left = `${at.left}px`;
    // Wide enough for the longest value, within the panel's limits.
    let longest = 0;
    for (const value of values) longest = Math.max(longest, valueText(value).length);
    panel.style.width = `${Math.min(PANEL_MAX_WIDTH, Math.max(PANEL_MIN_WIDTH, 64 + longest * 7))}px`;
    document.body.append(panel);
    // Aligned with the button, but never past the window's right edge.
    const width = panel.getBoundingClientRect().width;
    if (at.left + width > window.innerWidth - EDGE) panel.style.left = `${Math.max(EDGE, window.innerWidth - EDGE - width)}px`;

    const onPress = (event) => {
      if (!panel.contains(event.target) && !button.contains(event.target)) this.closeFilterDropdown(column);
    };
    // The list takes Escape before the editor's shortcuts see it.
    const onKey = (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      this.closeFilterDropdown(column);
    };
    document.addEventListener('keydown', onKey, true);
    const timer = setTimeout(() => {
      document.addEventListener('mousedown', onPress, true);
      panel.dataset.armed = 'true';
    }, OUTSIDE_PRESS_DELAY_MS);
    this.dropdowns.set(column, {
      panel, values, button,
      close: () => {
        clearTimeout(timer);
        document.removeEventListener('mousedown', onPress, true);
        document.removeEventListener('keydown', onKey, true);
        panel.remove();
      },
    });
  }

  closeFilterDropdown(column) {
    const open = this.dropdowns.get(column);
    if (!open) return;
    this.dropdowns.delete(column);
    open.close();
  }

  closeAllDropdowns() {
    for (const column of [...this.dropdowns.keys()]) this.closeFilterDropdown(column);
  }

  updateColumnFilter(column, value, ticked) {
    try {
      const adapter = this.#adapter();
      const values = this.dropdowns.get(column)?.values ?? this.getColumnValues(column);
      const next = toggledFilterList(adapter.getColumnFilterValue(column), values, filterValueOf(value), ticked);
      adapter.setColumnFilterValue(column, next);
      this.updateFilterButton(column);
      this.requestTableBodyRefresh?.();
    } catch (error) {
      this.logger.debug('Failed to update TenStack checkbox filter', null, error);
    }
  }

  #clearColumn(column) {
    this.commitActiveEdit?.();
    this.#adapter()?.setColumnFilterValue(column, undefined);
    this.closeFilterDropdown(column);
    this.updateFilterButton(column);
    this.requestTableBodyRefresh?.();
  }

  handleClearAllFilters() {
    this.commitActiveEdit?.();
    const adapter = this.#adapter();
    adapter?.clearColumnFilters();
    adapter?.setGlobalFilter('');
    const search = this.getSearchInput?.();
    if (search) search.value = '';
    // The data model's filter notification saves the view and redraws the content area.
    this.dataManager.notifyFilterChange();
    this.requestAdapterResync?.();
    this.updateAllFilterButtons();
    this.closeAllDropdowns();
    this.requestTableBodyRefresh?.();
    this.logger.info('All filters cleared');
  }

  cleanup() {
    this.closeAllDropdowns();
    this.filterButtons.clear();
  }
}
