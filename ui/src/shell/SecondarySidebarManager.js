// The options panel of a tool with options.
import { Logger } from '../lib/shared/Logger.js';
import { panelLeft } from './selectors.js';

export class SecondarySidebarManager {
  constructor(stateManager) {
    this.logger = new Logger('secondarySidebarManager');
    this.stateManager = stateManager;
    this.panel = null;
    this.shownTool = null;
    this.keyHandler = null;
    this.removeClose = null;
  }

  init() {
    this.panel = document.getElementById('secondary-sidebar');
    this.closeButton = document.getElementById('secondary-sidebar-close');
    if (!this.panel || !this.closeButton) {
      this.logger.warn('Secondary sidebar elements not found');
      this.panel = null;
      return;
    }
    this.title = document.getElementById('secondary-sidebar-tool-name');
    this.description = document.getElementById('secondary-sidebar-tool-description');
    this.options = document.getElementById('tool-options-container');
    const close = () => this.stateManager.setSelectedTool(null);
    this.closeButton.addEventListener('click', close);
    this.removeClose = () => this.closeButton.removeEventListener('click', close);
  }

  show(tool, makeOptionButton) {
    if (!this.panel || this.shownTool === tool) return;
    this.shownTool = tool;
    requestAnimationFrame(() => {
      if (this.shownTool !== tool) return;
      if (this.title) this.title.textContent = tool.name;
      if (this.description) this.description.textContent = tool.description ?? '';
      this.options?.replaceChildren(...(tool.options ?? []).map((option) => makeOptionButton(tool, option)));
      this.panel.classList.remove('hidden');
      this.panel.setAttribute('role', 'dialog');
      this.panel.setAttribute('aria-modal', 'true');
      this.panel.style.left = panelLeft(this.stateManager.getSidebarStateManager().isCollapsed());
      this.#setKeyHandler((event) => { if (event.key === 'Escape') this.hide(); });
    });
  }

  hide() {
    if (!this.panel) return;
    this.panel.classList.add('hidden');
    this.shownTool = null;
    this.#setKeyHandler(null);
  }

  #setKeyHandler(handler) {
    if (this.keyHandler) document.removeEventListener('keydown', this.keyHandler);
    this.keyHandler = handler;
    if (handler) document.addEventListener('keydown', handler);
  }

  cleanup() {
    this.hide();
    this.removeClose?.();
  }
}
