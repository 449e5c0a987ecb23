// The grid's settings in local storage: widths, order, hidden columns, the saved search and
// filters. Every setter writes the whole record at once; several editors share the key.
import { Logger } from '../lib/shared/Logger.js';
import { HIDDEN_COLUMNS } from './columns.js';

export const PREFERENCES_KEY = 'property-editor-prefs';

export function getDefaultPreferences() {
  return {
    columnWidths: {},
    columnOrder: [],
    hiddenColumns: [...HIDDEN_COLUMNS],
    export: { defaultFormat: 'json', includeMetadata: true, includeFiltered: false, customFilenames: true },
    ui: { autoRefresh: false, refreshInterval: 30000, showRowNumbers: true, compactMode: false, theme: 'default' },
    filters: { rememberFilters: true, savedFilters: {}, defaultFilterMode: 'exclusion' },
    data: { defaultSort: null, rowsPerPage: 50, virtualScrolling: false },
  };
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export class PropertyEditorPreferencesManager {
  constructor({ storage = globalThis.localStorage } = {}) {
    this.logger = new Logger('PropertyEditorPreferencesManager');
    this.storage = storage;
    this.preferences = this.loadPreferences();
  }

  getDefaultPreferences() { return getDefaultPreferences(); }

  /** The stored record laid over the defaults, one top-level key at a time. */
  loadPreferences() {
    const defaults = getDefaultPreferences();
    try {
      const text = this.storage?.getItem(PREFERENCES_KEY);
      if (text === null || text === undefined) return defaults;
      const stored = JSON.parse(text);
      this.logger.debug('Preferences loaded from storage');
      return isRecord(stored) ? { ...defaults, ...stored } : defaults;
    } catch (error) {
      this.logger.error('Failed to load preferences:', null, error);
      return defaults;
    }
  }

  savePreferences() {
    try {
      this.storage.setItem(PREFERENCES_KEY, JSON.stringify(this.preferences));
      this.logger.debug('Preferences saved to storage');
      return true;
    } catch (error) {
      this.logger.error('Failed to save preferences:', null, error);
      return false;
    }
  }

  #group(key) {
    if (!isRecord(this.preferences[key])) this.preferences[key] = {};
    return this.preferences[key];
  }

  getColumnWidth(name) {
    const width = this.preferences.columnWidths?.[name];
    return typeof width === 'number' && Number.isFinite(width) ? width : null;
  }

  setColumnWidth(name, px) {
    this.#group('columnWidths')[name] = px;
    this.logger.debug(`Column width set: ${name} = ${px}px`);
    return this.savePreferences();
  }

  getColumnOrder() { return Array.isArray(this.preferences.columnOrder) ? [...this.preferences.columnOrder] : []; }

  setColumnOrder(names) {
    this.preferences.columnOrder = [...names];
    this.logger.debug(`Column order updated: [${names.join(', ')}]`);
    return this.savePreferences();
  }

  resetColumnOrder() { return this.setColumnOrder([]); }

  getHiddenColumns() {
    const stored = Array.isArray(this.preferences.hiddenColumns) ? this.preferences.hiddenColumns : [];
    return [...new Set([...stored, ...HIDDEN_COLUMNS])];
  }

  #remembers() { return this.preferences.filters?.rememberFilters === true; }

  saveFilterState(filters) {
    if (!this.#remembers()) return false;
    this.#group('filters').savedFilters = { ...filters };
    this.logger.debug('Filter state saved');
    return this.savePreferences();
  }

  getSavedFilterState() {
    return this.#remembers() && isRecord(this.preferences.filters.savedFilters) ? { ...this.preferences.filters.savedFilters } : {};
  }

  setTenStackSavedFilters(map) {
    this.#group('filters').savedFilters = { ...map };
    this.logger.debug('TenStack filters saved');
    return this.savePreferences();
  }

  getTenStackSavedFilters() {
    const saved = this.preferences.filters?.savedFilters;
    return isRecord(saved) ? { ...saved } : {};
  }

  setTenStackGlobalFilter(text) {
    this.#group('filters').globalFilter = text ?? '';
    this.logger.debug('TenStack globalFilter saved');
    return this.savePreferences();
  }

  getTenStackGlobalFilter() {
    const text = this.preferences.filters?.globalFilter;
    return typeof text === 'string' ? text : '';
  }

  isVirtualScrollingEnabled() { return this.preferences.data?.virtualScrolling === true; }

  /**
   * What the grid shows becomes the stored view: visible columns, sizes, column filters (only
   * when some are set) and the search text, written once.
   */
  saveViewState({ visibleColumnIds = [], columnSizing = {}, columnFilters = [], globalFilter = '' } = {}) {
    if (visibleColumnIds.length) this.preferences.columnOrder = [...visibleColumnIds];
    const widths = this.#group('columnWidths');
    for (const [name, size] of Object.entries(columnSizing)) widths[name] = size;
    if (columnFilters.length) this.#group('filters').savedFilters = Object.fromEntries(columnFilters.map((f) => [f.id, f.value]));
    this.#group('filters').globalFilter = globalFilter ?? '';
    return this.savePreferences();
  }

  cleanup() { this.savePreferences(); }
}
