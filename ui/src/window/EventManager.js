// Page-wide click handling and the store events that drive the screens.
import { BaseManager } from '../lib/shared/BaseManager.js';

export class EventManager extends BaseManager {
  constructor(dependencies = {}, { openUrl = (url) => import('../lib/framework/shell.js').then((m) => m.open(url)) } = {}) {
    super('EventManager', dependencies);
    this.openUrl = openUrl;
    this.subscriptions = [];
    this.eventListeners = [];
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

  addEventListener(element, event, handler, options = {}) {
    element.addEventListener(event, handler, options);
    const record = { element, event, handler, options };
    this.eventListeners.push(record);
    return () => this.#detach(record);
  }

  removeEventListener(element, event, handler, options = {}) {
    const record = this.eventListeners.find((r) => r.element === element && r.event === event && r.handler === handler);
    if (record) this.#detach(record);
    else element.removeEventListener(event, handler, options);
  }

  #detach(record) {
    record.element.removeEventListener(record.event, record.handler, record.options);
    this.eventListeners = this.eventListeners.filter((r) => r !== record);
  }

  addSubscription(unsubscribe) {
    this.subscriptions.push(unsubscribe);
    return unsubscribe;
  }

  removeSubscription(unsubscribe) {
    this.subscriptions = this.subscriptions.filter((u) => u !== unsubscribe);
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

  onCleanup() {
    for (const unsubscribe of this.subscriptions.splice(0)) {
      try {
        unsubscribe();
      } catch (error) {
        this.logger.error('Error during subscription cleanup:', null, error);
      }
    }
    for (const record of this.eventListeners.splice(0)) {
      try {
        record.element.removeEventListener(record.event, record.handler, record.options);
      } catch (error) {
        this.logger.error('Error during event listener cleanup:', null, error);
      }
    }
    this.logger.info('Event manager cleaned up');
  }
}
