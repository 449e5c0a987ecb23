// The property editor's entry point for data: the loader with Cancel, the cache, the
// progressive or one-shot fetch, and the conversion of answers into the editor's table.
import { Logger } from '../lib/shared/Logger.js';
import { BanterLoader } from '../lib/shared/BanterLoader.js';
import { FetchPropertiesService } from './FetchPropertiesService.js';
import { isPropertyTable, toPropertyTable } from './tableConversion.js';

export class PropertyEditorDataService {
  constructor(mcpManager, container, progressService, { fetchService = new FetchPropertiesService(), cache = fetchService.cache } = {}) {
    this.logger = new Logger('PropertyEditorDataService');
    this.mcpManager = mcpManager;
    this.progressService = progressService;
    this.fetchService = fetchService;
    this.loader = null;
    if (container) {
      this.loader = new BanterLoader(container, {
        text: 'Loading properties...', showText: true, showCancelButton: true,
        onCancel: () => {
          this.logger.info('User cancelled property fetch via BanterLoader');
          this.progressService?.cancelLoading();
        },
      });
    } else {
      this.logger.warn('No container provided - BanterLoader not initialized');
    }
    window.clearPropertyCache = async () => cache.clearCache();
  }

  setMcpManager(manager) { this.mcpManager = manager; }

  loadData(dataManager, table) {
    if (!isPropertyTable(table)) {
      this.logger.warn('Invalid data format provided to loadData');
      return;
    }
    try {
      dataManager.loadData(table);
      this.logger.info(`Data loaded: ${table.data.length} rows, ${table.columns.length} columns`);
    } catch (error) {
      this.logger.error('Failed to load data:', null, error);
    }
  }

  convertMCPDataToPropertyFormat(value) {
    const table = toPropertyTable(value, { convertMass: true });
    if (!table) {
      const keys = value && typeof value === 'object' ? Object.keys(value) : [];
      this.logger.warn('Unknown MCP data format, keys found:', null, keys);
    }
    return table;
  }

  #showLoader(text) {
    if (!this.loader) return;
    if (this.loader.isVisible) this.loader.updateText(text);
    else this.loader.show(text);
  }

  async fetchPropertiesFromSource(dataManager, cacheService, progressService = this.progressService, options = {}) {
    const { silent = false, forceRefresh = false, progressive = true, templateType = 'Constructor', customColumns,
      topLevelOnly = false } = options;
    this.lastError = null;
    try {
      if (!silent) this.#showLoader('Fetching properties from server...');
      if (!forceRefresh) {
        const cached = await cacheService.readCache();
        const table = cached ? (toPropertyTable(cached) ?? this.convertMCPDataToPropertyFormat(cached)) : null;
        if (table) {
          dataManager.loadData(table, { origin: 'cache' });
          return true;
        }
      }
      if (!this.mcpManager) {
        this.logger.warn('No MCP manager available for fetching properties');
        return false;
      }
      if (progressive && !silent) {
        this.#showLoader('Loading properties...');
        await progressService.fetchPropertiesProgressively(this.mcpManager, dataManager, cacheService,
          (v) => this.convertMCPDataToPropertyFormat(v), { templateType, customColumns, topLevelOnly });
        return true;
      }
      this.#showLoader('Fetching properties from SolidWorks...');
      let failure = null;
      const data = await this.fetchService.fetchProperties(this.mcpManager, null, (message) => { failure = message; },
        (message) => this.loader?.updateText(message), null,
        { templateType, customColumns, topLevelOnly, disableFileImportFallback: true });
      if (data === undefined || data === null) {
        if (failure) this.logger.warn(failure);
        return false;
      }
      const table = toPropertyTable(data) ?? this.convertMCPDataToPropertyFormat(data);
      if (!table) return false;
      dataManager.loadData(table);
      this.logger.info(`Properties fetched: ${table.data.length} rows, ${table.columns.length} columns`);
      return true;
    } catch (error) {
      this.logger.error('Failed to fetch properties from source:', null, error);
      this.lastError = error;
      return false;
    } finally {
      if (!silent) this.loader?.hide();
    }
  }
}
