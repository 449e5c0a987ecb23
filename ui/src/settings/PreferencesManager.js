// The user's interface preferences in local storage, applied to the page, and the Settings
// view: the colour theme (light, dark or the system's) and the application's version.
import { Disposables } from '../lib/shared/Disposables.js';
import { Logger } from '../lib/shared/Logger.js';
import { appVersion } from '../services/desktop.js';
import './settings.css';

const STORAGE_KEY = 'userPreferences';
const THEME_KEY = 'theme';
const THEME_CLASSES = ['theme-light', 'theme-dark'];

const CONTROLS = [
  ['theme-select', 'theme', 'value'],
  ['language-select', 'language', 'value'],
  ['auto-save-toggle', 'autoSave', 'checked'],
  ['notifications-toggle', 'notifications', 'checked'],
  ['sound-toggle', 'sound', 'checked'],
  ['animation-toggle', 'animations', 'checked'],
  ['hardware-acceleration-toggle', 'hardwareAcceleration', 'checked'],
];

function storedTheme(storage) {
  try {
    return storage?.getItem(THEME_KEY) || 'light';
  } catch {
    return 'light';
  }
}

export function defaultPreferences(theme = 'light') {
  return {
    theme, language: 'en', autoSave: true, notifications: true, sound: false, animations: true,
    hardwareAcceleration: true,
  };
}

export class PreferencesManager {
  constructor({ storage = globalThis.localStorage, doc = globalThis.document, win = globalThis.window,
    readVersion = appVersion } = {}) {
    this.logger = new Logger('PreferencesManager');
    this.storage = storage;
    this.doc = doc;
    this.win = win;
    this.readVersion = readVersion;
    this.initialized = false;
    this.controls = [];
    this.listeners = new Disposables();
    this.preferences = this.loadPreferences();
  }

  // A stored object is taken as it was stored; defaults only when there is none or it is unreadable.
  loadPreferences() {
    try {
      const text = this.storage?.getItem(STORAGE_KEY);
      if (text !== null && text !== undefined) {
        const stored = JSON.parse(text);
        if (stored && typeof stored === 'object' && !Array.isArray(stored)) return stored;
        throw new Error('not an object');
      }
    } catch (error) {
      this.logger.error('Failed to load preferences:', null, error);
    }
    return defaultPreferences(storedTheme(this.storage));
  }

  savePreferences() {
    try {
      this.storage.setItem(STORAGE_KEY, JSON.stringify(this.preferences));
    } catch (error) {
      this.logger.error('Failed to save preferences:', null, error);
    }
  }

  init() {
    if (this.initialized) return;
    try {
      this.bindControls();
      this.applyPreferences();
      this.displayAppVersion();
      this.initialized = true;
      this.logger.success('PreferencesManager initialized');
    } catch (error) {
      this.logger.error('Failed to initialize PreferencesManager:', null, error);
    }
  }

  bindControls() {
    for (const [id, key, property] of CONTROLS) {
      const control = this.doc.getElementById(id);
      if (!control) continue;
      this.listeners.listen(control, 'change', () => this.setPreference(key, control[property]));
      this.controls.push({ control, key, property });
    }
    this.updateControls();
  }

  updateControls() {
    for (const { control, key, property } of this.controls) {
      const value = this.preferences?.[key];
      if (property === 'checked') control.checked = !!value;
      else if (value !== undefined) control.value = value;
    }
  }

  getPreference(key) { return this.preferences?.[key]; }

  setPreference(key, value) {
    this.preferences[key] = value;
    this.savePreferences();
    this.applyPreference(key, value);
    this.logger.info(`Preference ${key} set to ${JSON.stringify(value)}`);
  }

  applyPreferences() {
    for (const [key, value] of Object.entries(this.preferences ?? {})) this.applyPreference(key, value);
  }

  applyPreference(key, value) {
    switch (key) {
      case 'theme': this.applyTheme(value); break;
      case 'language': this.logger.info(`Language set to ${value} (not yet implemented)`); break;
      case 'animations': this.doc.body.classList.toggle('no-animations', value === false); break;
      case 'hardwareAcceleration': this.doc.body.classList.toggle('no-hw-accel', value === false); break;
      default: break;
    }
  }

  systemPrefersDark() {
    try {
      return !!this.win?.matchMedia?.('(prefers-color-scheme: dark)').matches;
    } catch {
      return false;
    }
  }

  applyTheme(theme) {
    const dark = theme === 'dark' || (theme === 'auto' && this.systemPrefersDark());
    const body = this.doc.body;
    body.classList.remove(...THEME_CLASSES);
    body.classList.add(dark ? 'theme-dark' : 'theme-light');
    const toggle = this.doc.getElementById('theme-toggle')?.querySelector('i');
    if (toggle) {
      toggle.classList.toggle('fa-sun', dark);
      toggle.classList.toggle('fa-moon', !dark);
    }
    try {
      this.storage.setItem(THEME_KEY, dark ? 'dark' : 'light');
    } catch (error) {
      this.logger.warn('Failed to store the theme:', null, error);
    }
  }

  resetToDefaults() {
    this.preferences = defaultPreferences('light');
    this.savePreferences();
    this.applyPreferences();
    this.updateControls();
  }

  async displayAppVersion() {
    const target = this.doc.getElementById('app-version');
    if (!target) return;
    try {
      const version = await this.readVersion();
      target.textContent = `v${version}`;
    } catch (error) {
      target.textContent = 'Unknown';
      this.logger.error('Failed to get app version:', null, error);
    }
  }

  cleanup() {
    this.listeners.dispose();
    this.controls = [];
    this.initialized = false;
  }
}
