// The page's main object: builds the store and the tool server manager, holds the application
// behind the sign-in gate until a session exists, then builds the screens and connects the
// CAD tool server. It makes each shared service once and hands it to the parts that use it;
// no module keeps an instance of its own.
import { Disposables } from '../lib/shared/Disposables.js';
import { Logger } from '../lib/shared/Logger.js';
import { AppStateManager } from '../state/AppStateManager.js';
import { McpManager } from '../services/mcpManager.js';
import { AuthManager } from '../auth/AuthManager.js';
import { createAzureApiService } from '../services/azureApiService.js';
import { ASSEMBLY_CACHE_KEY } from '../services/cacheManager.js';
import { McpStateStore } from '../services/mcpStateStore.js';
import { createCheckWebSearch } from '../services/searchDiagnostics.js';
import { ToolRegistryService } from '../services/toolRegistryService.js';
import { WindowManager } from '../window/WindowManager.js';
import { importOr } from './importOr.js';

// How long the page's own boot took until the gate showed, for the start-up benchmark.
function bootFigure() {
  const start = performance.getEntriesByName?.('velto:entry-start')[0];
  return start ? `(${Math.round(performance.now() - start.startTime)} ms after the entry module started)` : '';
}

export class HarnuApp {
  constructor({
    windowManager = null,
    createAuthManager = (app) => new AuthManager(app, { azureApi: app.azureApi, toolRegistry: app.toolRegistry }),
    loadStorageMigration = () => import('../storage/StorageMigration.js').then((m) => new m.StorageMigration()),
    createMcpManager = () => new McpManager({ stateStore: new McpStateStore() }),
    // The rest of the main bundle: a failure to load it ends the start as the bundle's own does.
    loadScreens = () => importOr('HarnuApp', () => import('./screens.js')),
  } = {}) {
    this.logger = new Logger('HarnuApp');
    this.isInitialized = false;
    this.options = { createAuthManager, loadStorageMigration, createMcpManager, loadScreens };
    this.stateManager = null;
    this.mcpManager = null;
    this.authManager = null;
    this.uiManager = null;
    this.dataAnalysisManager = null;
    this.toolManager = null;
    this.userInterfaceManager = null;
    this.eventManager = null;
    this.preferencesManager = null;
    this.documentUIManager = null;
    this.windowManager = windowManager;
    // The services the sign-in needs; the screens' own come with them (#screenServices).
    this.azureApi = createAzureApiService();
    this.toolRegistry = new ToolRegistryService(undefined, () => this);
    this.checkWebSearch = createCheckWebSearch({ getAuthState: () => this.getAuthState() });
    window.checkWebSearch = this.checkWebSearch;
    this.gateListeners = new Disposables({ onError: (error) => this.logger.error('Error during HarnuApp cleanup:', null, error) });
  }

  async init() {
    if (this.isInitialized) {
      this.logger.warn('HarnuApp already initialized');
      return;
    }
    try {
      this.logger.info('Initializing HarnuApp...');
      await this.#coreServices();
      await this.#signIn();
      const screens = await this.#screens();
      await this.#connectToolServer();
      this.#publish(screens);
      this.isInitialized = true;
      window.checkWebSearch = this.checkWebSearch;
    } catch (error) {
      this.logger.error('Failed to initialize HarnuApp:', null, error);
      throw error;
    }
  }

  async #coreServices() {
    try {
      const migration = await this.options.loadStorageMigration();
      migration.backupStorage();
      await migration.migrate();
      this.logger.info('Storage migration completed');
    } catch (error) {
      this.logger.warn('Storage migration failed (continuing anyway):', null, error);
    }
    try {
      localStorage.removeItem(ASSEMBLY_CACHE_KEY);
      this.logger.info('Cache cleared on startup - ensuring clean application state');
    } catch (error) {
      this.logger.warn('Failed to clear cache on startup:', null, error);
    }
    this.stateManager = new AppStateManager();
    this.mcpManager = this.options.createMcpManager();
  }

  async #signIn() {
    this.authManager = this.options.createAuthManager(this);
    await this.authManager.init();
    window.hideAppLoader?.();
    this.setupAuthGateListeners();
    this.logger.info('Waiting for authenticated session...');
    await this.authManager.waitForAuthenticatedSession();
    this.logger.info('Authenticated session verified');
    const registry = await this.toolRegistry.initializeWithCurrentUser();
    if (!registry.success) this.logger.warn('Failed to pre-initialize tool registry:', null, registry.message);
    this.unlockApp();
  }

  async #screens() {
    const screens = await this.options.loadScreens();
    const services = this.#screenServices(screens);
    const base = { stateManager: this.stateManager, mcpManager: this.mcpManager };
    this.uiManager = new screens.UIManager({
      ...base,
      openChangelog: () => services.changelogService.openOverlay(),
      createAssistantInterface: (mcpManager, container) => new screens.AssistantInterface({
        mcpManager, container, stateManager: this.stateManager,
        service: new screens.AzureConversationService({ usage: this.azureApi }),
      }),
    });
    await this.uiManager.init();
    this.dataAnalysisManager = new screens.DataAnalysisManager(base);
    await this.dataAnalysisManager.init();
    this.toolManager = new screens.ToolManager({
      ...base, dataAnalysisManager: this.dataAnalysisManager, fetchPropertiesService: services.fetchPropertiesService,
      changelogManager: services.changelogManager, changelogService: services.changelogService,
    });
    await this.toolManager.init();
    this.uiManager.addDependency('toolManager', this.toolManager);
    this.userInterfaceManager = new screens.UserInterfaceManager({ ...base, authManager: this.authManager, uiManager: this.uiManager });
    await this.userInterfaceManager.init();
    this.#settingsScreens(screens);
    this.eventManager = new screens.EventManager({ ...base, uiManager: this.uiManager, userInterfaceManager: this.userInterfaceManager });
    await this.eventManager.init();
    if (this.windowManager) {
      this.windowManager.addDependency('stateManager', this.stateManager);
      this.windowManager.addDependency('mcpManager', this.mcpManager);
    } else {
      this.windowManager = new WindowManager(base);
    }
    await this.windowManager.init();
    return screens;
  }

  // One of each for the whole page: the property editors and the hierarchy views read and
  // write one assembly cache, and every change log overlay shows the editors' changes.
  #screenServices(screens) {
    const cacheManager = new screens.CacheManager();
    const changelogManager = new screens.ChangelogManager();
    return {
      fetchPropertiesService: new screens.FetchPropertiesService({ cache: cacheManager }),
      changelogManager,
      changelogService: new screens.ChangelogService({ changelog: changelogManager }),
    };
  }

  // Settings and the document library; both synchronous, each catches its own failures.
  #settingsScreens(screens) {
    this.preferencesManager = new screens.PreferencesManager();
    this.preferencesManager.init();
    this.documentUIManager = new screens.DocumentUIManager({ manager: new screens.DocumentManager() });
    this.documentUIManager.init();
  }

  async #connectToolServer() {
    this.logger.info('Attempting auto-connection to MCP server...');
    try {
      const answer = await this.mcpManager.connectAuto([]);
      if (answer?.success) this.logger.info(`MCP server connected: ${answer.message}`);
      else this.logger.warn('MCP auto-connection failed but continuing...');
    } catch (error) {
      this.logger.warn('MCP auto-connection failed:', null, error?.message);
      this.logger.warn('Application will continue without MCP connection');
    }
  }

  #publish({ visualizationExamples }) {
    const forward = (name) => (...args) => {
      if (typeof this.authManager?.[name] !== 'function') throw new Error(`${name} is not available yet`);
      return this.authManager[name](...args);
    };
    this.signIn = forward('signIn');
    this.signOut = forward('signOut');
    this.signUp = forward('signUp');
    if (!Object.getOwnPropertyDescriptor(this, 'assistantInterface')) {
      Object.defineProperty(this, 'assistantInterface', {
        get: () => this.uiManager?.assistantInterface ?? undefined, enumerable: true,
      });
    }
    window.app = this;
    window.visualizationExamples = visualizationExamples;
  }

  showAuthGate() {
    const gate = document.getElementById('auth-gate');
    if (!gate) return;
    gate.classList.remove('hidden');
    this.logger.info('Auth gate shown', null, bootFigure());
  }

  hideAuthGate() {
    const gate = document.getElementById('auth-gate');
    if (!gate) return;
    gate.classList.add('hidden');
    this.logger.info('Auth gate hidden');
  }

  unlockApp() {
    this.hideAuthGate();
    const container = document.getElementById('app-container');
    if (container) {
      container.style.display = 'flex';
      container.classList.remove('hidden');
    }
    this.logger.info('App unlocked');
  }

  lockApp() {
    this.showAuthGate();
    document.getElementById('app-container')?.classList.add('hidden');
    this.logger.info('App locked');
  }

  setupAuthGateListeners() {
    const wire = (id, method, label) => {
      const button = document.getElementById(id);
      if (!button) {
        this.logger.warn(`${label} button not found`);
        return;
      }
      const handler = async () => {
        this.logger.info(`${label} button clicked`);
        if (typeof this.authManager?.[method] !== 'function') {
          this.logger.error(`AuthManager or ${method} method not available`);
          return;
        }
        try {
          await this.authManager[method]();
        } catch (error) {
          this.logger.error(`Failed to ${label.toLowerCase()}:`, null, error);
        }
      };
      this.gateListeners.listen(button, 'click', handler);
    };
    wire('auth-sign-in-btn', 'signIn', 'Sign in');
    wire('auth-sign-up-btn', 'signUp', 'Sign up');
    wire('auth-copy-address-btn', 'copySignInAddress', 'Copy sign-in address');
  }

  getState() { return this.stateManager?.getState(); }
  getAuthState() { return this.stateManager?.getAuthState(); }
  isMCPConnected() { return !!this.mcpManager?.isConnected; }
  connectMCP(...args) { return this.mcpManager.connect(...args); }
  disconnectMCP() { return this.mcpManager.disconnect(); }
  openTool(tool) { return this.stateManager.openTool(tool); }
  setActiveTab(id) { return this.stateManager.setActiveTab(id); }
  toggleSidebar() { return this.stateManager.toggleSidebar(); }

  async cleanup() {
    try {
      for (const part of [this.windowManager, this.eventManager, this.userInterfaceManager, this.dataAnalysisManager,
        this.toolManager, this.uiManager, this.authManager, this.mcpManager, this.stateManager]) {
        if (part) await part.cleanup?.();
      }
      this.gateListeners.dispose();
      if (window.app === this) delete window.app;
      this.isInitialized = false;
      this.logger.info('HarnuApp cleaned up successfully');
    } catch (error) {
      this.logger.error('Error during HarnuApp cleanup:', null, error);
    }
  }
}
