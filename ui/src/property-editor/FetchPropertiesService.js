// One call of the property overview, its answer handed to callbacks and kept in the assembly
// cache. The main object's one instance also serves the hierarchy view.
import { Logger } from '../lib/shared/Logger.js';
import { getErrorMessage } from '../lib/shared/helpers.js';
import { CacheManager } from '../services/cacheManager.js';
import { pickFile, readTextFile } from '../services/desktop.js';
import { overviewArguments } from './overviewArguments.js';
import { rawParts } from './tableConversion.js';

const NOT_CONNECTED = 'SolidWorks connection not available. Please ensure SolidWorks is running and connected.';

export class FetchPropertiesService {
  constructor({ cache = new CacheManager(), pickFile: pick = pickFile, readFile = readTextFile } = {}) {
    this.logger = new Logger('FetchPropertiesService');
    this.cache = cache;
    this.pickFile = pick;
    this.readFile = readFile;
  }

  async fetchProperties(mcpManager, onData, onError, onMessage, onDone, options = {}) {
    const { templateType = 'Constructor', customColumns, topLevelOnly = false, disableFileImportFallback = false } = options;
    if (!mcpManager || !mcpManager.isConnected) {
      this.logger.warn('MCP manager not available or not connected');
      if (disableFileImportFallback) {
        onError?.(NOT_CONNECTED);
        return undefined;
      }
      return this.#importFile(onData, onError, onMessage);
    }
    try {
      onMessage?.('Loading component data from CAD server...');
      this.logger.info('Fetching Excel preview from MCP server...');
      this.logger.info(`FetchProperties args: templateType=${templateType}, customColumns=${customColumns?.length ?? 0}, topLevelOnly=${topLevelOnly}`);
      const answer = await mcpManager.callTool('cad_PropertyOverview', overviewArguments({ templateType, customColumns, topLevelOnly }));
      onDone?.();
      const data = this.#dataOf(answer);
      if (!(await this.cache.writeCache(data))) this.logger.warn('Failed to write fetched properties to the cache');
      onData?.(data);
      return data;
    } catch (error) {
      onDone?.();
      this.logger.error('Failed to fetch properties:', null, error);
      onError?.(`Failed to load component data from CAD server: ${getErrorMessage(error)}`);
      if (!disableFileImportFallback) return this.#importFile(onData, onError, onMessage);
      return undefined;
    }
  }

  #dataOf(answer) {
    if (answer && answer.content !== undefined) {
      const { content } = answer;
      const text = Array.isArray(content) ? content[0]?.text : typeof content === 'string' ? content : undefined;
      if (text === undefined) return content;
      try {
        return JSON.parse(text);
      } catch {
        throw new Error('Invalid data format from server');
      }
    }
    if (rawParts(answer, false)) {
      this.logger.info('Found direct response format');
      return answer;
    }
    throw new Error('No data received from server');
  }

  async #importFile(onData, onError, onMessage) {
    let path;
    try {
      path = await this.pickFile({ multiple: false, filters: [{ name: 'JSON', extensions: ['json'] }] });
    } catch (error) {
      onError?.('Failed to read file');
      return undefined;
    }
    if (!path) return undefined;
    onMessage?.('Reading file...');
    let text;
    try {
      text = await this.readFile(path);
    } catch {
      onError?.('Failed to read file');
      return undefined;
    }
    try {
      const data = JSON.parse(text);
      onData?.(data);
      return data;
    } catch {
      onError?.('Invalid JSON file');
      return undefined;
    }
  }
}
