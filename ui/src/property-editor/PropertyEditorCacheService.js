// The property editor's access to the assembly cache.
import { Logger } from '../lib/shared/Logger.js';
import { cacheManager as defaultCache } from '../services/cacheManager.js';

// Only missing values become empty text: a quantity of 0 or a false flag is data.
const cacheValue = (value) => (value === undefined || value === null ? '' : value);

export function editedCacheForm(columns, data) {
  return { Headers: [...columns], Rows: data.map((row) => columns.map((column) => cacheValue(row[column]))) };
}

export class PropertyEditorCacheService {
  constructor(cache = defaultCache) {
    this.cache = cache;
    this.logger = new Logger('PropertyEditorCacheService');
  }

  async writeCacheFromDataState(state) {
    try {
      if (!state || !Array.isArray(state.columns) || !Array.isArray(state.data)) return false;
      return await this.cache.writeCache(editedCacheForm(state.columns, state.data));
    } catch (error) {
      this.logger.error('Failed to write cache from data state:', null, error);
      return false;
    }
  }

  async #guard(what, fallback, run) {
    try {
      return await run();
    } catch (error) {
      this.logger.error(`Failed to ${what}:`, null, error);
      return fallback;
    }
  }

  writeCache(data) { return this.#guard('write cache', false, () => this.cache.writeCache(data)); }
  readCache() { return this.#guard('read cache', null, () => this.cache.readCache()); }
  clearCache() { return this.#guard('clear cache', false, () => this.cache.clearCache()); }
  getCacheInfo() { return this.#guard('get cache info', null, () => this.cache.getCacheInfo()); }
  hasValidCache() { return this.#guard('check cache', false, () => this.cache.hasValidCache()); }

  async loadFromCache(dataManager, converter) {
    try {
      const cached = await this.readCache();
      if (cached === null || cached === undefined) {
        this.logger.info('No cached data found');
        return false;
      }
      const table = converter(cached);
      if (!table || !Array.isArray(table.columns) || !Array.isArray(table.data)) {
        this.logger.warn('Cached data format is invalid');
        return false;
      }
      dataManager.loadData(table, { origin: 'cache' });
      return true;
    } catch (error) {
      this.logger.error('Failed to load from cache:', null, error);
      return false;
    }
  }
}
