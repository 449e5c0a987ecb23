// The primary sidebar's tool list.
import { Logger } from '../lib/shared/Logger.js';
import { el } from '../lib/shared/el.js';
import { markActiveToolButton } from './toolButtons.js';

export class SidebarManager {
  constructor(stateManager) {
    this.logger = new Logger('sidebarManager');
    this.stateManager = stateManager;
    this.sidebar = null;
  }

  init() {
    this.sidebar = document.getElementById('primary-sidebar');
    if (!this.sidebar) this.logger.warn('Sidebar element not found');
  }

  populateToolCategories({ createToolButton, logger = this.logger }) {
    const list = document.getElementById('tool-categories');
    if (!list) return;
    const tools = Object.values(this.stateManager.getToolsByCategory()).flat();
    list.replaceChildren(el('div', { className: 'all-tools-container' }, tools.map((tool) => createToolButton(tool))));
    logger.debug(`Sidebar filled with ${tools.length} tools`);
  }

  updateActiveToolButton(name) { markActiveToolButton(name); }
}
