// The last assembly table the property editor fetched, kept in local storage for one run of
// the page so the hierarchy view and a later opening of the editor need no new fetch.
import { Logger } from '../lib/shared/Logger.js';

export const ASSEMBLY_CACHE_KEY = 'harnu-assembly-cache';
export const CACHE_VERSION = '1.0';

export const cacheEnvelope = (data) => ({ timestamp: new Date().toISOString(), version: CACHE_VERSION, data });

// No engine the page runs in keeps more than 10 MiB of local storage for an origin, and every
// character takes a byte at least: a longer entry cannot be stored, and trying is a long task.
export const STORAGE_CHARACTERS_AT_MOST = 10 * 1024 * 1024;

const isQuotaError = (error) => error?.name === 'QuotaExceededError' || error?.code === 22;

export class CacheManager {
  constructor(storage = () => window.localStorage) {
    this.storage = storage;
    this.logger = new Logger('CacheManager');
    // A write that a writer runs later ({flush, drop}); see `setPendingWrite`.
    this.pending = null;
    // The smallest storage use (characters of this entry and of all others) the storage refused.
    this.refusedUse = Infinity;
  }

  // Characters held by the other entries: the refused use counts them, and they may have shrunk.
  #otherUse() {
    let used = 0;
    try {
      const storage = this.storage();
      for (let i = 0; i < (storage.length ?? 0); i += 1) {
        const key = storage.key(i);
        if (key !== null && key !== ASSEMBLY_CACHE_KEY) used += key.length + (storage.getItem(key)?.length ?? 0);
      }
    } catch { /* nothing known of the others */ }
    return used;
  }

  /** The most characters an entry text may have and still fit, as far as the refusals tell. */
  room() {
    const most = STORAGE_CHARACTERS_AT_MOST - ASSEMBLY_CACHE_KEY.length;
    if (this.refusedUse === Infinity) return most;
    return Math.min(most, this.refusedUse - 1 - ASSEMBLY_CACHE_KEY.length - this.#otherUse());
  }

  /** False when an entry text of `length` characters surely cannot be stored; true when it may fit. */
  mayHold(length) { return length <= this.room(); }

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
   * that is out of date, and a later read must not bring it back. A text known to be too long
   * (by `length`, when given, before it is made) is refused without asking the storage.
   */
  storeText(text, { length } = {}) {
    let value = null;
    try {
      if (length !== undefined && !this.mayHold(length)) return this.#refused(this.#tooLong(length));
      value = typeof text === 'function' ? text() : text;
      if (!this.mayHold(value.length)) return this.#refused(this.#tooLong(value.length));
      this.storage().setItem(ASSEMBLY_CACHE_KEY, value);
      return { ok: true };
    } catch (error) {
      if (value !== null && isQuotaError(error)) {
        this.refusedUse = Math.min(this.refusedUse, ASSEMBLY_CACHE_KEY.length + value.length + this.#otherUse());
      }
      return this.#refused(error);
    }
  }

  #tooLong(length) {
    return new DOMException(`The entry of ${length} characters exceeds what the storage can hold.`, 'QuotaExceededError');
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
