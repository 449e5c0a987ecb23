// The title bar's window controls. Built by the entry module before anything else, so a
// frameless window can be closed and moved from its own controls from the first paint, behind
// the sign-in gate and on the failure screen too.
import { BaseManager } from '../lib/shared/BaseManager.js';
import { bridgeAvailable, loadWindowApi as loadNativeWindowApi } from '../services/desktop.js';

const BUTTONS = { minimizeBtn: 'minimize-btn', maximizeBtn: 'maximize-btn', closeBtn: 'close-btn' };

export class WindowManager extends BaseManager {
  constructor(dependencies = {}, { loadWindowApi = loadNativeWindowApi } = {}) {
    super('WindowManager', dependencies);
    this.loadWindowApi = loadWindowApi;
    this.minimizeBtn = this.maximizeBtn = this.closeBtn = null;
    this.isMaximized = false;
    this.appWindow = null;
  }

  async onInit() {
    await this.#takeWindow();
    this.#wireButtons();
    await this.#monitor();
    this.logger.info('Window manager initialized successfully');
  }

  async #takeWindow() {
    if (!bridgeAvailable()) {
      this.logger.warn('The window bridge is missing: the window controls will not work');
      return;
    }
    try {
      const { getCurrentWindow } = await this.loadWindowApi();
      this.appWindow = getCurrentWindow();
      this.isMaximized = !!(await this.appWindow.isMaximized());
    } catch (error) {
      this.logger.warn('Failed to import webviewWindow:', null, error);
    }
    if (!this.appWindow) this.logger.warn('No window handle: the window controls will not work');
  }

  #wireButtons() {
    if (Object.values(BUTTONS).some((id) => !document.getElementById(id))) {
      this.logger.error('Title bar button elements not found - window controls will not work');
      return;
    }
    // A deep copy drops any handler attached earlier.
    for (const [field, id] of Object.entries(BUTTONS)) {
      const old = document.getElementById(id);
      old.replaceWith(old.cloneNode(true));
      this[field] = document.getElementById(id);
    }
    this.listen(this.minimizeBtn, 'click', () => this.minimizeWindow());
    this.listen(this.maximizeBtn, 'click', () => this.toggleMaximizeWindow());
    this.listen(this.closeBtn, 'click', () => this.closeWindow());
    this.updateMaximizeIcon();
    this.logger.info('Title bar button event listeners added successfully');
  }

  async #monitor() {
    if (!this.appWindow) return;
    try {
      const unlisten = await this.appWindow.onResized(async () => {
        const maximized = !!(await this.appWindow.isMaximized().catch(() => this.isMaximized));
        if (maximized !== this.isMaximized) {
          this.isMaximized = maximized;
          this.updateMaximizeIcon();
        }
      });
      this.addCleanupFunction(unlisten);
    } catch (error) {
      this.logger.warn('Failed to setup window state monitoring:', null, error);
    }
  }

  #available() {
    if (this.appWindow) return true;
    this.logger.warn('Window controls are unavailable');
    return false;
  }

  async minimizeWindow() {
    if (!this.#available()) return;
    try {
      await this.appWindow.minimize();
    } catch (error) {
      this.logger.error('Failed to minimize window:', null, error);
    }
  }

  async toggleMaximizeWindow() {
    if (!this.#available()) return;
    try {
      await this.appWindow.toggleMaximize();
      this.isMaximized = !!(await this.appWindow.isMaximized());
      this.updateMaximizeIcon();
    } catch (error) {
      this.logger.error('Failed to toggle maximize window:', null, error);
    }
  }

  async closeWindow() {
    if (!this.#available()) return;
    this.logger.info('Closing application...');
    try {
      await this.appWindow.close();
    } catch (error) {
      this.logger.error('Failed to close window:', null, error);
    }
  }

  updateMaximizeIcon() {
    if (!this.maximizeBtn) return;
    const icon = this.maximizeBtn.querySelector('i');
    if (icon) icon.className = this.isMaximized ? 'fas fa-window-restore' : 'fas fa-square';
    this.maximizeBtn.title = this.isMaximized ? 'Restore' : 'Maximize';
  }

  async getWindowState() {
    if (!this.appWindow) return null;
    try {
      const [isMaximized, isMinimized, isVisible, isFocused] = await Promise.all([
        this.appWindow.isMaximized(), this.appWindow.isMinimized(), this.appWindow.isVisible(), this.appWindow.isFocused(),
      ]);
      return { isMaximized, isMinimized, isVisible, isFocused };
    } catch (error) {
      this.logger.error('Failed to get window state:', null, error);
      return null;
    }
  }

  onCleanup() {
    this.logger.info('Window manager cleaned up');
  }
}
