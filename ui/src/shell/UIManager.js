// Builds the shell: the sidebar's tool buttons, the options panel, the sidebar's collapsed
// state, the home view's chat, and the view of the active tab.
import { BaseManager } from '../lib/shared/BaseManager.js';
import { validateTool } from '../lib/shared/helpers.js';
import { HomeViewManager } from './HomeViewManager.js';
import { SecondarySidebarManager } from './SecondarySidebarManager.js';
import { SidebarCoordinator } from './SidebarCoordinator.js';
import { SidebarManager } from './SidebarManager.js';
import { TabsManager } from './TabsManager.js';
import { ViewRegistry } from './ViewRegistry.js';
import { SELECTORS, panelLeft } from './selectors.js';
import { markActiveToolButton, toolButton, toolOptionButton } from './toolButtons.js';

const documentParsed = () => new Promise((resolve) => {
  if (document.readyState !== 'loading') resolve();
  else document.addEventListener('DOMContentLoaded', resolve, { once: true });
});

export class UIManager extends BaseManager {
  constructor(dependencies = {}) {
    super('UIManager', dependencies);
    this.dom = {};
    this.sidebar = null;
    this.secondarySidebar = null;
    this.sidebarManager = null;
    this.secondarySidebarManager = null;
    this.sidebarCoordinator = null;
    this.tabsManager = null;
    this.homeViewManager = null;
    this.tabSystem = null;
    this.homeView = null;
    this.assistantInterface = null;
    this.viewRegistry = null;
    this.lastRenderedTabId = null;
    this.lastAppliedCollapsed = null;
  }

  get stateManager() { return this.getDependency('stateManager'); }

  async onInit() {
    try {
      await documentParsed();
      for (const [key, selector] of Object.entries(SELECTORS)) this.dom[key] = document.querySelector(selector);
      this.dom.mainWindow ??= document.querySelector('.main-content-area');
      const container = document.getElementById('app-container');
      if (container) container.style.position = 'relative';
      this.updateSidebarState();
      this.viewRegistry = new ViewRegistry(this.dom, () => this.getDependency('toolManager'));
      this.addCleanupFunction(() => this.viewRegistry.cleanup());
      this.#setUpSidebar();
      if (this.dom.secondarySidebarClose) {
        this.listen(this.dom.secondarySidebarClose, 'click', () => this.stateManager.setSelectedTool(null));
      }
      this.#createHelpers();
      await this.#mountChat();
      this.renderMainContent();
      for (const event of ['tabChanged', 'activeTabIdChanged', 'tabsChanged']) {
        this.addCleanupFunction(this.stateManager.subscribe(event, () => this.renderMainContent()));
      }
      this.logger.success('UI manager initialized successfully');
    } catch (error) {
      this.logger.error('Failed to initialize UI manager:', null, error);
      throw error;
    }
  }

  #setUpSidebar() {
    const { primarySidebar, sidebarToggle, toolCategories } = this.dom;
    if (!primarySidebar || !sidebarToggle || !toolCategories) {
      this.logger.error('Required sidebar elements not found');
      return;
    }
    const act = (name) => () => {
      if (this.sidebarCoordinator) this.sidebarCoordinator[name]();
      else this.stateManager.toggleSidebar();
    };
    this.listen(sidebarToggle, 'click', act('toggleSidebar'));
    if (this.dom.sidebarExpandBtn) this.listen(this.dom.sidebarExpandBtn, 'click', act('expandSidebar'));
    if (this.dom.sidebarCollapseBtn) this.listen(this.dom.sidebarCollapseBtn, 'click', act('collapseSidebar'));
    this.sidebar = { element: primarySidebar, toggle: sidebarToggle, toolList: toolCategories,
      updateState: (collapsed) => this.updateSidebarState(collapsed) };
    const buttons = [];
    for (const tool of Object.values(this.stateManager.getToolsByCategory()).flat()) {
      const check = validateTool(tool);
      if (!check.isValid) {
        this.logger.warn(`Skipping invalid tool: ${check.message}`);
        continue;
      }
      buttons.push(this.createToolButton(tool));
    }
    const all = document.createElement('div');
    all.className = 'all-tools-container';
    all.append(...buttons);
    toolCategories.replaceChildren(all);
    this.setTimer(() => markActiveToolButton(null), 100);
  }

  #createHelpers() {
    const state = this.stateManager;
    this.sidebarManager = new SidebarManager(state);
    this.sidebarManager.init();
    this.secondarySidebarManager = new SecondarySidebarManager(state);
    this.secondarySidebarManager.init();
    this.secondarySidebar = {
      element: this.dom.secondarySidebar,
      show: (tool) => this.showSecondarySidebar(tool),
      hide: () => this.hideSecondarySidebar(),
    };
    this.sidebarCoordinator = new SidebarCoordinator(state, state.getSidebarStateManager(),
      this.sidebarManager, this.secondarySidebarManager);
    this.sidebarCoordinator.init();
    this.tabsManager = new TabsManager();
    this.tabsManager.init();
    this.homeViewManager = new HomeViewManager();
    this.homeViewManager.init();
    this.homeView = { element: this.dom.homeView };
    this.addCleanupFunction(() => {
      this.sidebarCoordinator.cleanup();
      this.secondarySidebarManager.cleanup();
    });
  }

  // The chat view comes with its own screen; until one is given the home view stays empty.
  async #mountChat() {
    if (!this.dom.homeView) return;
    if (!this.dom.homeAssistantInterface) {
      this.logger.warn('Home assistant interface container not found');
      return;
    }
    const createChat = this.getDependency('createAssistantInterface');
    if (!createChat) return;
    try {
      this.assistantInterface = createChat(this.getDependency('mcpManager'), this.dom.homeAssistantInterface);
      await this.assistantInterface.init();
    } catch (error) {
      this.logger.error('Failed to initialize home AssistantInterface:', null, error);
      this.assistantInterface = null;
    }
  }

  createToolButton(tool) {
    return toolButton(tool, (clicked) => this.#onToolClick(clicked));
  }

  #onToolClick(tool) {
    const state = this.stateManager;
    this.updateActiveToolButton(tool.name);
    if (tool.name === 'Harnu Assistant' || tool.id === 'harnu-assistant' || tool.category === 'AI Assistant') {
      state.setActiveTab('home');
      state.setSelectedTool(null);
    } else if (tool.id === 'changelog') {
      state.setSelectedTool(null);
      this.getDependency('openChangelog')?.();
    } else if (!tool.options || tool.options.length === 0) {
      state.openTool(tool);
      state.setSelectedTool(null);
    } else {
      state.setSelectedTool(tool);
    }
  }

  updateActiveToolButton(name) { markActiveToolButton(name); }

  showSecondarySidebar(tool) {
    this.secondarySidebarManager?.show(tool, (t, option) => this.createToolOptionButton(t, option));
  }

  hideSecondarySidebar() { this.secondarySidebarManager?.hide(); }

  createToolOptionButton(tool, option) {
    return toolOptionButton(tool, option, (t, o) => {
      if (t.id === 'changelog') this.getDependency('openChangelog')?.();
      else this.stateManager.selectToolOption(t, o);
    });
  }

  updateSidebarState(collapsed) {
    if (this.sidebarCoordinator) return;
    const flag = collapsed ?? this.stateManager.getState().isSidebarCollapsed;
    if (flag === this.lastAppliedCollapsed) return;
    this.lastAppliedCollapsed = flag;
    requestAnimationFrame(() => {
      document.getElementById('primary-sidebar')?.classList.toggle('collapsed', flag);
      const panel = document.getElementById('secondary-sidebar');
      if (panel && !panel.classList.contains('hidden')) panel.style.left = panelLeft(flag);
    });
  }

  // Several store events of one change arrive here; only the first renders. Settings and the
  // document library show other views without changing the active tab (closing them shows
  // home), so the registry's own record, not the drawn display that follows a frame later,
  // tells whether the active tab's view is the one shown.
  renderMainContent() {
    const { activeTabId, tabs } = this.stateManager.getState();
    const tab = tabs.find((t) => t.id === activeTabId);
    const wanted = tab?.type === 'tool' ? `tool-view-${tab.id}` : 'home-view';
    if (activeTabId === this.lastRenderedTabId && this.viewRegistry.shownId === wanted) return;
    this.lastRenderedTabId = activeTabId;
    if (!tab || tab.type === 'home') this.viewRegistry.showHome();
    else if (tab.type === 'tool') this.viewRegistry.showTool(tab);
  }

  renderHomeContent() { this.homeViewManager?.render(); }

  onCleanup() {
    this.assistantInterface?.cleanup?.();
    this.logger.info('UI manager cleaned up');
  }
}
