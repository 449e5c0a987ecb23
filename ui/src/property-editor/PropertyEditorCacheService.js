// The property editor's access to the assembly cache. The editor's writes are made off the
// edit's path: the text is made in idle time, a slice per frame, and only the latest table is
// written; a page being hidden writes at once.
import { Disposables } from '../lib/shared/Disposables.js';
import { Logger } from '../lib/shared/Logger.js';
import { CacheManager } from '../services/cacheManager.js';
import { SlicedCacheText, cacheValue, editedCacheSource, rawCacheSource } from './cacheText.js';
import { nextIdle } from './idleTime.js';

export function editedCacheForm(columns, data) {
  return { Headers: [...columns], Rows: data.map((row) => columns.map((column) => cacheValue(row[column]))) };
}

export class PropertyEditorCacheService {
  constructor(cache = new CacheManager(), { idle = nextIdle } = {}) {
    this.cache = cache;
    this.idle = idle;
    this.logger = new Logger('PropertyEditorCacheService');
    // The deferred write: {makeSource, assembly, text, cancelIdle, flush, drop}, or null.
    this.job = null;
    // The assembly whose table the storage refused last: logged once, and not written again.
    this.refusedAssembly = undefined;
    this.listeners = new Disposables();
    this.listeners.listen(window, 'pagehide', () => this.flush());
    this.listeners.listen(document, 'visibilitychange', () => {
      if (document.visibilityState === 'hidden') this.flush();
    });
  }

  get hasPendingWrite() { return this.job !== null; }

  /** Writes the editor's rows ({Headers, Rows}) later; `assembly` names the loaded table. */
  scheduleWriteFromDataManager(dataManager) {
    const { columns, data } = dataManager;
    this.scheduleWrite(() => editedCacheSource(columns, data), { assembly: dataManager.loadCount, rows: data.length });
  }

  /** Writes the tool's table as received ({headers, rows}) later. */
  scheduleRawWrite(headers, rows, { assembly } = {}) {
    this.scheduleWrite(() => rawCacheSource(headers, rows), { assembly, rows: rows.length });
  }

  /**
   * Replaces any write not yet done with this one; `makeSource` is asked for the table when the
   * text is begun, so the write holds the table as it is then.
   */
  scheduleWrite(makeSource, { assembly, rows } = {}) {
    // The storage refused this table already: its text is long to make, and a larger one after
    // more edits would be refused again. The next table loaded is tried afresh.
    if (assembly !== undefined && assembly === this.refusedAssembly) return;
    this.#endJob();
    const job = { makeSource, assembly, rows, text: null, cancelIdle: null };
    job.flush = () => this.#finish(job);
    job.drop = () => this.#drop(job);
    this.job = job;
    this.cache.setPendingWrite(job);
    job.cancelIdle = this.idle((budget) => this.#slice(job, budget));
  }

  /** Writes a pending table now (the page is being hidden or left). */
  flush() {
    if (this.job) this.#finish(this.job);
  }

  #slice(job, budget) {
    if (this.job !== job) return;
    job.cancelIdle = null;
    let done = false;
    try {
      job.text ??= new SlicedCacheText(job.makeSource());
      // A text already longer than the storage can hold is not made further. The room is read
      // once: after a refusal it sums the other entries, and the store checks it again anyway.
      job.room ??= this.cache.room();
      done = job.text.step(budget) || job.text.length > job.room;
    } catch {
      done = true; // the store below meets the error again and reports it
    }
    if (done) this.#store(job);
    else job.cancelIdle = this.idle((next) => this.#slice(job, next));
  }

  #finish(job) {
    if (this.job !== job) return;
    this.#store(job);
  }

  #store(job) {
    this.#endJob();
    let length = job.text?.length;
    const result = this.cache.storeText(() => {
      job.text ??= new SlicedCacheText(job.makeSource());
      const text = job.text.text();
      length = text.length;
      return text;
    }, { length });
    if (result.ok) return;
    if (this.refusedAssembly === job.assembly) return;
    this.refusedAssembly = job.assembly;
    const removal = result.removed ? 'the older cached table was removed, so it cannot come back out of date'
      : 'the older cached table could not be removed either';
    const size = job.text?.done ? `${length} characters` : `over ${length} characters`;
    this.logger.error(`Failed to write cache: the table of ${job.rows} rows (${size}) could not be stored; `
      + `${removal}. This table is not written again.`, null, result.error);
  }

  #drop(job) {
    if (this.job === job) this.#endJob();
  }

  #endJob() {
    const job = this.job;
    if (!job) return;
    this.job = null;
    job.cancelIdle?.();
    job.cancelIdle = null;
    this.cache.settlePendingWrite(job);
  }

  cleanup() {
    this.flush();
    this.listeners.dispose();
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
