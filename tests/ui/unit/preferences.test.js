import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PreferencesManager, defaultPreferences } from '../../../ui/src/settings/PreferencesManager.js';

// A local storage of our own, so a failing write can be staged.
function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  };
}
const systemScheme = (dark) => ({ matchMedia: (query) => ({ matches: dark && query === '(prefers-color-scheme: dark)' }) });

beforeEach(() => {
  document.body.className = 'theme-light';
  document.body.innerHTML = `<select id="theme-select"><option value="light">Light</option>
    <option value="dark">Dark</option><option value="auto">Auto (System)</option></select>
    <span id="app-version">Loading...</span>`;
  ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {}));
});
afterEach(() => vi.restoreAllMocks());

function make(stored, { dark = false, readVersion = async () => '0.1.0' } = {}) {
  const storage = memoryStorage(stored);
  const manager = new PreferencesManager({ storage, doc: document, win: systemScheme(dark), readVersion });
  return { storage, manager };
}
const logged = (text) => console.error.mock.calls.some((call) => call.some((part) => String(part).includes(text)));

describe('stored preferences at start', () => {
  it.each([
    ['nothing stored', {}, false, 'theme-light', 'light', false],
    ['only "dark" under "theme"', { theme: 'dark' }, false, 'theme-dark', 'dark', false],
    ['unreadable JSON falls back to the defaults', { userPreferences: '{"theme": "dark"', theme: 'dark' }, false, 'theme-dark', 'dark', true],
    ['JSON that is no object', { userPreferences: 'null' }, false, 'theme-light', 'light', true],
    ['stored "dark"', { userPreferences: '{"theme":"dark"}' }, false, 'theme-dark', 'dark', false],
    ['auto on a dark system', { userPreferences: '{"theme":"auto"}' }, true, 'theme-dark', 'auto', false],
    ['auto on a light system', { userPreferences: '{"theme":"auto"}', theme: 'dark' }, false, 'theme-light', 'auto', false],
    ['an unknown theme is light', { userPreferences: '{"theme":"purple"}', theme: 'dark' }, false, 'theme-light', 'purple', false],
  ])('%s', (_, stored, dark, bodyClass, theme, failed) => {
    const { manager, storage } = make(stored, { dark });
    manager.init();
    expect(document.body.className).toBe(bodyClass);
    expect(manager.getPreference('theme')).toBe(theme);
    expect(storage.getItem('theme')).toBe(bodyClass === 'theme-dark' ? 'dark' : 'light');
    expect(logged('Failed to load preferences:')).toBe(failed);
  });

  it('a stored object is used as stored: missing keys stay missing and the body keeps its theme', () => {
    document.body.className = 'theme-dark';
    const { manager, storage } = make({ userPreferences: '{"animations":false}', theme: 'light' });
    manager.init();
    expect(manager.preferences).toEqual({ animations: false });
    expect(document.body.classList.contains('no-animations')).toBe(true);
    expect(document.body.className).toBe('theme-dark no-animations');
    expect(storage.getItem('theme')).toBe('light');
  });
});

describe('changing preferences', () => {
  it('the theme choice switches classes, never both, and saves the whole object', () => {
    const { manager, storage } = make({}, { dark: true });
    manager.init();
    const select = document.getElementById('theme-select');
    expect(select.value).toBe('light');
    for (const [choice, bodyClass, resolved] of [['dark', 'theme-dark', 'dark'], ['light', 'theme-light', 'light'],
      ['auto', 'theme-dark', 'dark']]) {
      select.value = choice;
      select.dispatchEvent(new Event('change'));
      expect(document.body.className).toBe(bodyClass);
      expect(storage.getItem('theme')).toBe(resolved);
      expect(JSON.parse(storage.getItem('userPreferences'))).toEqual({ ...defaultPreferences(), theme: choice });
    }
  });

  it('a failing save is logged and the theme still applies', () => {
    const { manager, storage } = make({});
    manager.init();
    storage.setItem = (key) => { if (key === 'userPreferences') throw new Error('quota'); };
    manager.setPreference('theme', 'dark');
    expect(logged('Failed to save preferences:')).toBe(true);
    expect(document.body.className).toBe('theme-dark');
  });

  it('animations and hardware acceleration toggle their body classes; reset brings the light defaults', () => {
    const { manager, storage } = make({ userPreferences: '{"theme":"dark"}' });
    manager.init();
    manager.setPreference('animations', false);
    manager.setPreference('hardwareAcceleration', false);
    expect([...document.body.classList].sort()).toEqual(['no-animations', 'no-hw-accel', 'theme-dark']);
    manager.resetToDefaults();
    expect(document.body.className).toBe('theme-light');
    expect(document.getElementById('theme-select').value).toBe('light');
    expect(JSON.parse(storage.getItem('userPreferences'))).toEqual(defaultPreferences('light'));
  });

  it('init runs once', () => {
    const { manager } = make({});
    manager.init();
    manager.init();
    const select = document.getElementById('theme-select');
    select.value = 'dark';
    const spy = vi.spyOn(manager, 'setPreference');
    select.dispatchEvent(new Event('change'));
    expect(spy).toHaveBeenCalledTimes(1);
  });
});

describe('version', () => {
  it.each([
    ['the package version with a leading v', async () => '0.1.0', 'v0.1.0'],
    ['"Unknown" when it cannot be read', async () => { throw 'Command plugin:app|version not found'; }, 'Unknown'],
  ])('%s', async (_, readVersion, shown) => {
    const { manager } = make({}, { readVersion });
    await manager.displayAppVersion();
    expect(document.getElementById('app-version').textContent).toBe(shown);
    expect(logged('Failed to get app version:')).toBe(shown === 'Unknown');
  });
});
