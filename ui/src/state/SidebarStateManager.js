// The primary sidebar's collapsed flag, kept in local storage across restarts.
import { Emitter } from '../lib/shared/Emitter.js';
import { Logger } from '../lib/shared/Logger.js';

export class SidebarStateManager {
  constructor(options = {}) {
    this.logger = new Logger('SidebarStateManager');
    this.persistState = options.persistState ?? true;
    this.storageKey = options.storageKey ?? 'harnu-sidebar-state';
    this.events = new Emitter({ onError: (error) => this.logger.error('Subscriber notification failed:', null, error) });
    const stored = this.#load();
    this.state = { isCollapsed: typeof stored === 'boolean' ? stored : true };
    this.lastState = { ...this.state };
  }

  #storage() {
    return this.persistState && typeof localStorage !== 'undefined' ? localStorage : null;
  }

  #load() {
    const storage = this.#storage();
    if (!storage) return undefined;
    try {
      const text = storage.getItem(this.storageKey);
      return text === null ? undefined : JSON.parse(text)?.isCollapsed;
    } catch (error) {
      this.logger.warn('Failed to load persisted state:', null, error);
      return undefined;
    }
  }

  #store() {
    const storage = this.#storage();
    if (!storage) return;
    try {
      storage.setItem(this.storageKey, JSON.stringify({ isCollapsed: this.state.isCollapsed }));
    } catch (error) {
      this.logger.warn('Failed to persist state:', null, error);
    }
  }

  getState() { return { ...this.state }; }
  isCollapsed() { return this.state.isCollapsed; }
  isExpanded() { return !this.state.isCollapsed; }

  toggle(force = null) { return this.setCollapsed(force ?? !this.state.isCollapsed); }
  collapse() { return this.setCollapsed(true); }
  expand() { return this.setCollapsed(false); }
  reset() { return this.setCollapsed(true); }

  setCollapsed(flag) {
    if (typeof flag !== 'boolean') {
      this.logger.error('State validation failed:', null, 'isCollapsed must be a boolean');
      return false;
    }
    if (flag === this.state.isCollapsed) return false;
    const previous = { ...this.state };
    this.state = { ...this.state, isCollapsed: flag };
    const changes = { isCollapsed: { from: previous.isCollapsed, to: flag } };
    this.events.emit('change', this.getState(), changes, previous);
    this.#store();
    return true;
  }

  subscribe(listener) {
    if (typeof listener !== 'function') {
      this.logger.error('Subscriber must be a function');
      return () => {};
    }
    return this.events.on('change', listener);
  }

  getSubscriberCount() { return this.events.count('change'); }
  cleanup() { this.events.clear(); }
}
