import { describe, expect, it, vi } from 'vitest';
import { StorageMigration, compareVersions } from '../../../ui/src/storage/StorageMigration.js';

vi.spyOn(console, 'log').mockImplementation(() => {});
vi.spyOn(console, 'warn').mockImplementation(() => {});

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    get length() { return map.size; },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    map,
  };
}

const boot = async (storage, now) => {
  const migration = new StorageMigration(storage, () => now);
  migration.backupStorage();
  return migration.migrate();
};

describe('storage migration', () => {
  it('four boots keep the newest three backups, none holding a backup', async () => {
    const storage = memoryStorage();
    for (const now of [1000, 2000, 3000, 4000]) expect(await boot(storage, now)).toBe(true);
    const backups = [...storage.map.keys()].filter((k) => k.startsWith('harnu:backup_')).sort();
    expect(backups).toEqual(['harnu:backup_2000', 'harnu:backup_3000', 'harnu:backup_4000']);
    for (const key of backups) {
      expect(Object.keys(JSON.parse(storage.getItem(key))).every((k) => !k.startsWith('harnu:backup_'))).toBe(true);
    }
    expect(JSON.parse(storage.getItem('harnu:backup_4000'))).toEqual({
      'harnu:storage_version': '2.0.0', 'harnu:migrated_2_0_0': 'true',
    });
  });

  it.each([
    ['a fresh profile', null, ['0.3.0', '2.0.0'], '2.0.0'],
    ['version 1.5', '1.5', ['2.0.0'], '2.0.0'],
    ['version 2.0.0', '2.0.0', [], '2.0.0'],
    ['a newer version 3.0.0', '3.0.0', [], '3.0.0'],
  ])('from %s', async (_, stored, runs, after) => {
    const storage = memoryStorage(stored ? { 'harnu:storage_version': stored } : {});
    const migration = new StorageMigration(storage);
    const ran = [];
    for (const [version, run] of migration.migrations) migration.migrations.set(version, (from) => { ran.push(version); return run(from); });
    expect(await migration.migrate()).toBe(true);
    expect(ran).toEqual(runs);
    expect(storage.getItem('harnu:storage_version')).toBe(after);
  });

  it('a failed migration stores no version, so it runs again', async () => {
    const storage = memoryStorage({ 'harnu:storage_version': '1.0.0' });
    const migration = new StorageMigration(storage);
    migration.migrations.set('2.0.0', () => false);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await migration.migrate()).toBe(false);
    expect(storage.getItem('harnu:storage_version')).toBe('1.0.0');
  });

  it('a storage that refuses writes answers false from the backup', () => {
    const storage = memoryStorage();
    storage.setItem = () => { throw new Error('quota'); };
    expect(new StorageMigration(storage).backupStorage()).toBe(false);
  });

  it.each([
    ['2.0', '2.0.0', 0], ['0.10.0', '0.9.0', 1], ['1.2.3', '1.3', -1], ['1.x.0', '1.7.0', 0], ['3', '2.9.9', 1],
  ])('compareVersions(%s, %s) = %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});
