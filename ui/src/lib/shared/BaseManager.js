// Base of the page's managers: a name, a logger, named dependencies, and the clean-up list on
// which every listener, subscription and timer the manager makes is registered.
import { Logger } from './Logger.js';

export class BaseManager {
  constructor(name, dependencies = {}) {
    this.name = name;
    this.logger = new Logger(name);
    this.dependencies = { ...dependencies };
    this.isInitialized = false;
    this.cleanupFunctions = [];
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
    this.cleanupFunctions.forEach((fn, index) => {
      try {
        fn();
      } catch (error) {
        this.logger.error(`Error in cleanup function ${index}:`, null, error);
      }
    });
    this.cleanupFunctions = [];
    this.isInitialized = false;
  }

  addCleanupFunction(fn) {
    if (typeof fn !== 'function') {
      this.logger.warn('Cleanup function must be a function');
      return;
    }
    this.cleanupFunctions.push(fn);
  }

  /** Attaches a DOM listener and registers its removal. */
  listen(target, event, handler, options) {
    target.addEventListener(event, handler, options);
    const remove = () => target.removeEventListener(event, handler, options);
    this.addCleanupFunction(remove);
    return remove;
  }

  /** A timer whose clearing is registered. */
  setTimer(fn, ms) {
    const id = setTimeout(fn, ms);
    this.addCleanupFunction(() => clearTimeout(id));
    return id;
  }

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
      cleanupFunctions: this.cleanupFunctions.length,
    };
  }
}
