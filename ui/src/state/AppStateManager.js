// The page's one store of shared, non-chat state. Every change is announced as a named event,
// synchronously, inside the call that made it.
import { Emitter } from '../lib/shared/Emitter.js';
import { Logger } from '../lib/shared/Logger.js';
import { SidebarStateManager } from './SidebarStateManager.js';
import { BUILT_IN_TOOLS } from './tools.js';

const HOME_TAB = Object.freeze({ id: 'home', title: 'Home', type: 'home', isActive: true });

export class AppStateManager {
  constructor({ sidebarStateManager = new SidebarStateManager(), tools = BUILT_IN_TOOLS } = {}) {
    this.logger = new Logger('AppStateManager');
    this.sidebarStateManager = sidebarStateManager;
    // A listener that throws is logged; the others still hear the event and the change stands.
    this.events = new Emitter({ onError: (error, event) => this.logger.error(`Listener of "${event}" failed:`, null, error) });
    this.state = {
      isSidebarCollapsed: sidebarStateManager.isCollapsed(),
      selectedTool: null,
      tabs: [{ ...HOME_TAB }],
      activeTabId: 'home',
      tools: tools.map((tool) => ({ ...tool })),
      hasApiKey: false,
      authState: { isAuthenticated: false, authType: 'none', user: null, features: 'none' },
      messages: [],
      isChatMode: false,
      isAiResponding: false,
      isTransitioning: false,
      llmConfig: { configured: false, provider: null, autoConfigured: false, source: null },
    };
    // The mirror follows the sidebar store whoever changes it (the coordinator's buttons too).
    this.unsubscribeSidebar = sidebarStateManager.subscribe((state) => {
      if (state.isCollapsed !== this.state.isSidebarCollapsed) this.setState({ isSidebarCollapsed: state.isCollapsed });
    });
  }

  subscribe(event, listener) { return this.events.on(event, listener); }

  emit(event, data) { this.events.emit(event, data); }

  getState() { return { ...this.state }; }

  setState(partial) {
    const previous = this.state;
    this.state = { ...previous, ...partial };
    for (const key of Object.keys(partial)) {
      if (previous[key] !== partial[key]) this.emit(`${key}Changed`, partial[key]);
    }
    this.emit('stateChanged', this.getState());
  }

  toggleSidebar() {
    if (this.sidebarStateManager.toggle()) this.setState({ selectedTool: null });
  }

  getSidebarStateManager() { return this.sidebarStateManager; }

  setSelectedTool(tool) {
    this.setState({ selectedTool: tool });
    this.emit('toolSelected', tool);
  }

  setActiveTab(id) {
    const tabs = this.state.tabs.map((tab) => ({ ...tab, isActive: tab.id === id }));
    this.setState({ activeTabId: id, tabs });
    this.emit('tabChanged', id);
  }

  addTab(tab) {
    if (!this.state.tabs.some((t) => t.id === tab.id)) {
      this.setState({ tabs: [...this.state.tabs, { ...tab, isActive: false }] });
    }
    this.setActiveTab(tab.id);
  }

  removeTab(id) {
    if (id === 'home') {
      this.logger.warn('Cannot remove home tab');
      return;
    }
    const wasActive = this.state.activeTabId === id;
    this.setState({ tabs: this.state.tabs.filter((tab) => tab.id !== id) });
    if (wasActive) this.setActiveTab('home');
  }

  openTool(tool) {
    this.addTab({ id: `tool-${tool.id}`, title: tool.name, type: 'tool', toolId: tool.id });
  }

  selectToolOption(tool, option) {
    this.addTab({ id: `tool-${tool.id}-${option.id}`, title: tool.name, type: 'tool', toolId: `${tool.id}-${option.id}` });
    this.setSelectedTool(null);
  }

  getToolsByCategory() {
    const groups = {};
    for (const tool of this.state.tools) {
      if (tool.hidden) continue;
      (groups[tool.category] ??= []).push(tool);
    }
    return groups;
  }

  setHasApiKey(flag) {
    this.setState({ hasApiKey: flag });
    this.emit('apiKeyStatusChanged', flag);
  }

  setAuthState(authState) {
    const previous = this.state.authState;
    const partial = { authState };
    const apiKeyChanged = this.state.hasApiKey !== authState.isAuthenticated;
    if (apiKeyChanged) partial.hasApiKey = authState.isAuthenticated;
    this.setState(partial);
    if (apiKeyChanged) this.emit('apiKeyStatusChanged', authState.isAuthenticated);
    if (previous.isAuthenticated !== authState.isAuthenticated) this.emit('authenticationChanged', authState.isAuthenticated);
    if (previous.authType !== authState.authType) this.emit('authTypeChanged', authState.authType);
    if (previous.user !== authState.user) this.emit('userChanged', authState.user);
    if (previous.features !== authState.features) this.emit('featuresChanged', authState.features);
    this.emit('authStateChanged', authState);
  }

  setLlmConfigStatus(config) {
    const previous = this.state.llmConfig;
    this.setState({ llmConfig: config });
    if (previous.configured !== config.configured) this.emit('llmConfigStatusChanged', config.configured);
    if (previous.provider !== config.provider) this.emit('llmProviderChanged', config.provider);
    if (previous.autoConfigured !== config.autoConfigured) this.emit('llmAutoConfigChanged', config.autoConfigured);
    this.emit('llmConfigChanged', config);
  }

  getLlmConfigStatus() { return { ...this.state.llmConfig }; }
  getAuthState() { return { ...this.state.authState }; }
  isAuthenticated() { return this.state.authState.isAuthenticated; }
  getAuthType() { return this.state.authState.authType; }
  getCurrentUser() { return this.state.authState.user; }
  getFeatures() { return this.state.authState.features; }
  hasPremiumFeatures() { return this.state.authState.features === 'premium'; }
  hasBasicFeatures() { return ['basic', 'premium'].includes(this.state.authState.features); }
  getActiveTab() { return this.state.tabs.find((tab) => tab.id === this.state.activeTabId); }
  getToolById(id) { return this.state.tools.find((tool) => tool.id === id); }

  setChatMode(flag) {
    this.setState({ isChatMode: flag });
    this.emit('chatModeChanged', flag);
  }

  setTransitioning(flag) { this.setState({ isTransitioning: flag }); }
  setAiResponding(flag) { this.setState({ isAiResponding: flag }); }

  addMessage(message) {
    this.setState({ messages: [...this.state.messages, message] });
    this.emit('messageAdded', message);
  }

  clearMessages() {
    this.setState({ messages: [] });
    this.emit('messagesCleared');
  }

  debugState() { this.logger.debug('State:', null, this.getState()); }

  cleanup() {
    this.unsubscribeSidebar();
    this.events.clear();
    this.logger.info('AppStateManager cleaned up');
  }
}
