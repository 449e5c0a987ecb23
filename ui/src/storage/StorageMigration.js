// Versioning of the page's local storage: a backup of the versioned entries at every start,
// then the migrations up to the current storage version.
import { Logger } from '../lib/shared/Logger.js';

const PREFIX = 'harnu:';
const VERSION_KEY = 'harnu:storage_version';
const BACKUP_PREFIX = 'harnu:backup_';
const MARKER_KEY = 'harnu:migrated_2_0_0';
const KEPT_BACKUPS = 3;
export const TARGET_VERSION = '2.0.0';

/** -1, 0 or 1; a missing part counts as 0, a part that is no number compares equal. */
export function compareVersions(a, b) {
  const left = String(a).split('.');
  const right = String(b).split('.');
  for (let i = 0; i < Math.max(left.length, right.length); ++i) {
    const x = i < left.length ? Number(left[i]) : 0;
    const y = i < right.length ? Number(right[i]) : 0;
    if (Number.isNaN(x) || Number.isNaN(y)) continue;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

function keys(storage) {
  return Array.from({ length: storage.length }, (_, i) => storage.key(i)).filter((k) => k !== null);
}

export class StorageMigration {
  constructor(storage = globalThis.localStorage, now = () => Date.now()) {
    this.storage = storage;
    this.now = now;
    this.logger = new Logger('StorageMigration');
    this.migrations = new Map([
      ['0.3.0', (from) => this.#to030(from)],
      ['2.0.0', () => this.#to200()],
    ]);
  }

  backupStorage() {
    try {
      const record = {};
      for (const key of keys(this.storage)) {
        if (key.startsWith(PREFIX) && !key.startsWith(BACKUP_PREFIX)) record[key] = this.storage.getItem(key);
      }
      this.storage.setItem(BACKUP_PREFIX + this.now(), JSON.stringify(record));
      const backups = keys(this.storage).filter((k) => k.startsWith(BACKUP_PREFIX)).sort().reverse();
      for (const old of backups.slice(KEPT_BACKUPS)) this.storage.removeItem(old);
      return true;
    } catch {
      return false;
    }
  }

  getCurrentStorageVersion() {
    try {
      return this.storage.getItem(VERSION_KEY) ?? '0.0.0';
    } catch (error) {
      this.logger.error('Failed to get storage version:', null, error);
      return '0.0.0';
    }
  }

  setStorageVersion(version) {
    try {
      this.storage.setItem(VERSION_KEY, version);
    } catch (error) {
      this.logger.error('Failed to set storage version:', null, error);
    }
  }

  compareVersions(a, b) { return compareVersions(a, b); }

  getVersionsToMigrate(from, to) {
    return [...this.migrations.keys()]
      .filter((v) => compareVersions(from, v) < 0 && compareVersions(v, to) <= 0)
      .sort(compareVersions);
  }

  async migrate() {
    try {
      const current = this.getCurrentStorageVersion();
      this.logger.info(`Checking storage migration: ${current} -> ${TARGET_VERSION}`);
      if (compareVersions(current, TARGET_VERSION) >= 0) return true;
      let reached = current;
      for (const version of this.getVersionsToMigrate(current, TARGET_VERSION)) {
        this.logger.info(`Running migration to ${version}...`);
        if (!(await this.migrations.get(version)(reached))) {
          this.logger.error(`Migration to ${version} failed`);
          return false;
        }
        reached = version;
      }
      this.setStorageVersion(TARGET_VERSION);
      this.logger.success(`Storage migration completed: ${current} -> ${TARGET_VERSION}`);
      return true;
    } catch (error) {
      this.logger.error('Storage migration error:', null, error);
      return false;
    }
  }

  #to030(from) {
    this.logger.info(`Migrating storage from ${from} to 0.3.0`);
    this.logger.info('Storage migration to 0.3.0 completed');
    return true;
  }

  // The web origin changed its scheme with this version, so earlier data is out of reach.
  #to200() {
    try {
      if (this.storage.getItem(MARKER_KEY) === 'true') return true;
      if (this.storage.length <= 2) {
        this.logger.warn('No existing data found - this may be a fresh install or data was already lost');
        this.logger.info('If you had data in v1, it may have been lost due to URL scheme change');
        this.logger.info('Check for backup files or export from v1 if available');
      }
      this.storage.setItem(MARKER_KEY, 'true');
      this.logger.success('Storage migration to 2.0.0 completed');
      this.logger.info('Note: Due to URL scheme change (https->http), some v1 data may not be accessible');
      return true;
    } catch {
      return false;
    }
  }
}
