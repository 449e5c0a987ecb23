// Page-wide click handling and the store events that drive the screens.
import { BaseManager } from '../lib/shared/BaseManager.js';
import { openInBrowser } from '../services/desktop.js';

export class EventManager extends BaseManager {
  constructor(dependencies = {}, { openUrl = openInBrowser } = {}) {
    super('EventManager', dependencies);
    this.openUrl = openUrl;
  }

  async onInit() {
    try {
      this.setupGlobalEventListeners();
      this.subscribeToStateChanges();
      this.logger.success('Event manager initialized successfully');
    } catch (error) {
      this.logger.error('Failed to initialize event manager:', null, error);
      throw error;
    }
  }

  addEventListener(element, event, handler, options = {}) { return this.listen(element, event, handler, options); }

  // Its registered removal stays and is then a no-op.
  removeEventListener(element, event, handler, options = {}) { element.removeEventListener(event, handler, options); }

  addSubscription(unsubscribe) { return this.disposables.add(unsubscribe); }

  removeSubscription(unsubscribe) {
    this.disposables.forget(unsubscribe);
    unsubscribe();
  }

  setupGlobalEventListeners() {
    const state = this.getDependency('stateManager');
    this.addEventListener(document, 'click', (event) => {
      const panel = document.getElementById('secondary-sidebar');
      if (!panel || panel.classList.contains('hidden')) return;
      const sidebar = document.getElementById('primary-sidebar');
      if (panel.contains(event.target) || sidebar?.contains(event.target)) return;
      state.setSelectedTool(null);
    });
    this.addEventListener(document, 'click', (event) => {
      const link = event.target.closest?.('a[href]');
      const href = link?.getAttribute('href') ?? '';
      if (!/^https?:\/\//.test(href)) return;
      event.preventDefault();
      event.stopPropagation();
      Promise.resolve().then(() => this.openUrl(href))
        .catch((error) => this.logger.error('Failed to open link in browser:', null, error));
    });
  }

  subscribeToStateChanges() {
    const state = this.getDependency('stateManager');
    const ui = this.getDependency('uiManager');
    const userInterface = this.getDependency('userInterfaceManager');
    const on = (event, handler) => this.addSubscription(state.subscribe(event, handler));
    on('isSidebarCollapsedChanged', (collapsed) => ui?.updateSidebarState(collapsed));
    on('selectedToolChanged', (tool) => (tool ? ui?.showSecondarySidebar(tool) : ui?.hideSecondarySidebar()));
    on('tabsChanged', () => ui?.renderMainContent());
    on('activeTabIdChanged', () => ui?.renderMainContent());
    on('authStateChanged', (authState) => {
      if (!userInterface?.userMenu) return;
      userInterface.updateUserDisplay(authState);
      userInterface.updateUserMenuContent(authState);
    });
    on('userChanged', () => this.#rebuildGreeting(ui));
    const mcp = this.getDependency('mcpManager');
    if (mcp) {
      this.addSubscription(mcp.onConnectionChange(({ isConnected }) => {
        if (userInterface?.connectionIndicator) userInterface.updateConnectionStatus(isConnected);
      }));
    }
  }

  // The chat view draws its greeting itself: the user's name goes in as text.
  #rebuildGreeting(ui) {
    ui?.assistantInterface?.showGreeting?.();
  }

  onCleanup() { this.logger.info('Event manager cleaned up'); }
}
