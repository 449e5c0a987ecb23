// Base of the page's managers: a name, a logger, named dependencies, and the disposables on
// which every listener, subscription and timer the manager makes is registered.
import { Disposables } from './Disposables.js';
import { Logger } from './Logger.js';

export class BaseManager {
  constructor(name, dependencies = {}) {
    this.name = name;
    this.logger = new Logger(name);
    this.dependencies = { ...dependencies };
    this.isInitialized = false;
    this.disposables = new Disposables({
      onError: (error, index) => this.logger.error(`Error in cleanup function ${index}:`, null, error),
    });
  }

  async onInit() {}
  onCleanup() {}

  async init() {
    if (this.isInitialized) return;
    try {
      await this.onInit();
      this.isInitialized = true;
    } catch (error) {
      this.logger.error(`Failed to initialize ${this.name}:`, null, error);
      throw error;
    }
  }

  async cleanup() {
    if (!this.isInitialized) return;
    try {
      await this.onCleanup();
    } catch (error) {
      this.logger.error('Error during cleanup:', null, error);
      return;
    }
    this.disposables.dispose();
    this.isInitialized = false;
  }

  addCleanupFunction(fn) {
    if (typeof fn !== 'function') {
      this.logger.warn('Cleanup function must be a function');
      return;
    }
    this.disposables.add(fn);
  }

  /** Attaches a DOM listener and registers its removal. */
  listen(target, event, handler, options) { return this.disposables.listen(target, event, handler, options); }

  /** A timer whose clearing is registered. */
  setTimer(fn, ms) { return this.disposables.timeout(fn, ms); }

  getDependency(key) {
    return this.dependencies[key] ?? null;
  }

  addDependency(key, value) {
    this.dependencies[key] = value;
  }

  isReady() {
    return this.isInitialized;
  }

  getStatus() {
    return {
      name: this.name,
      isInitialized: this.isInitialized,
      dependencies: Object.keys(this.dependencies),
      cleanupFunctions: this.disposables.size,
    };
  }
}
