// The last assembly table the property editor fetched, kept in local storage for one run of
// the page so the hierarchy view and a later opening of the editor need no new fetch.
import { Logger } from '../lib/shared/Logger.js';

export const ASSEMBLY_CACHE_KEY = 'harnu-assembly-cache';
const CACHE_VERSION = '1.0';

export class CacheManager {
  constructor(storage = () => window.localStorage) {
    this.storage = storage;
    this.logger = new Logger('CacheManager');
  }

  async writeCache(data) {
    try {
      const envelope = { timestamp: new Date().toISOString(), version: CACHE_VERSION, data };
      this.storage().setItem(ASSEMBLY_CACHE_KEY, JSON.stringify(envelope, null, 2));
      return true;
    } catch (error) {
      this.logger.error('Failed to write cache:', null, error);
      return false;
    }
  }

  async readCache() {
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
