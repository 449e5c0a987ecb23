// The last assembly table the property editor fetched, kept in local storage for one run of
// the page so the hierarchy view and a later opening of the editor need no new fetch.
import { Logger } from '../lib/shared/Logger.js';

export const ASSEMBLY_CACHE_KEY = 'harnu-assembly-cache';
export const CACHE_VERSION = '1.0';

export const cacheEnvelope = (data) => ({ timestamp: new Date().toISOString(), version: CACHE_VERSION, data });

export class CacheManager {
  constructor(storage = () => window.localStorage) {
    this.storage = storage;
    this.logger = new Logger('CacheManager');
    // A write that a writer runs later ({flush, drop}); see `setPendingWrite`.
    this.pending = null;
  }

  /**
   * Registers a write that runs later: a read runs it first, so readers see the latest table; a
   * newer write or a clear drops it, so it never lands over what came after it.
   */
  setPendingWrite(pending) {
    const previous = this.pending;
    this.pending = pending ?? null;
    if (previous && previous !== pending) previous.drop();
  }

  /** Forgets `pending` once its writer is done with it. */
  settlePendingWrite(pending) {
    if (this.pending === pending) this.pending = null;
  }

  #flushPending() {
    const pending = this.pending;
    if (!pending) return;
    this.pending = null;
    pending.flush();
  }

  #dropPending() {
    const pending = this.pending;
    this.pending = null;
    pending?.drop();
  }

  /**
   * Stores an envelope text, or the text that `text` makes when it is a function; answers {ok} or
   * {ok: false, error, removed}. When the text cannot be made or the storage refuses it (a full
   * storage, or a table over its limit) the older entry is removed as well: it holds a table
   * that is out of date, and a later read must not bring it back.
   */
  storeText(text) {
    try {
      this.storage().setItem(ASSEMBLY_CACHE_KEY, typeof text === 'function' ? text() : text);
      return { ok: true };
    } catch (error) {
      return this.#refused(error);
    }
  }

  #refused(error) {
    let removed = false;
    try {
      this.storage().removeItem(ASSEMBLY_CACHE_KEY);
      removed = true;
    } catch { /* the write's error is the one reported */ }
    return { ok: false, error, removed };
  }

  async writeCache(data) {
    this.#dropPending();
    const result = this.storeText(() => JSON.stringify(cacheEnvelope(data), null, 2));
    if (!result.ok) {
      this.logger.error('Failed to write cache:', null, result.error);
      if (result.removed) this.logger.warn('Removed the older cached table: it is out of date');
    }
    return result.ok;
  }

  async readCache() {
    this.#flushPending();
    try {
      const text = this.storage().getItem(ASSEMBLY_CACHE_KEY);
      if (text === null) {
        this.logger.info('No cached data found');
        return null;
      }
      const envelope = JSON.parse(text);
      if (!envelope || typeof envelope !== 'object' || envelope.data === undefined || envelope.data === null
        || !envelope.timestamp) {
        this.logger.warn('Invalid cache structure found, ignoring cached data');
        return null;
      }
      return envelope.data;
    } catch (error) {
      this.logger.error('Failed to read cache:', null, error);
      return null;
    }
  }

  async hasValidCache() { return (await this.readCache()) !== null; }

  async clearCache() {
    this.#dropPending();
    try {
      this.storage().removeItem(ASSEMBLY_CACHE_KEY);
      this.logger.info('Cache cleared successfully');
      return true;
    } catch (error) {
      this.logger.error('Failed to clear cache:', null, error);
      return false;
    }
  }

  async getCacheInfo() {
    this.#flushPending();
    try {
      const text = this.storage().getItem(ASSEMBLY_CACHE_KEY);
      if (text === null) return null;
      const envelope = JSON.parse(text);
      return {
        timestamp: envelope?.timestamp, version: envelope?.version, size: text.length,
        hasData: envelope?.data !== undefined && envelope?.data !== null,
      };
    } catch (error) {
      this.logger.error('Failed to get cache info:', null, error);
      return null;
    }
  }
}

export const cacheManager = new CacheManager();
