// The property editor's fetch: one call of the property overview with a request id, a limit and
// Cancel, then the rows appended to the grid in chunks with short pauses, so a large assembly
// fills the grid while the page stays responsive.
import { Logger } from '../lib/shared/Logger.js';
import { writeCancelSignal } from '../services/cancelSignal.js';
import { buildRowObjects, normalizeMassHeaders, rawParts } from './tableConversion.js';
import { overviewArguments, overviewDocument } from './overviewArguments.js';

export const FETCH_LIMIT_MS = 600_000;
const CANCELLED = 'Operation was cancelled';

class Cancelled extends Error {
  constructor() { super(CANCELLED); }
}

export function calculateOptimalChunkSize(n) {
  if (n <= 50) return 5;
  if (n <= 200) return 10;
  if (n <= 1000) return 20;
  return 50;
}

export function calculateDelay(chunkSize, n) {
  let delay = 50;
  if (chunkSize >= 50) delay = 100;
  if (chunkSize <= 5) delay = 30;
  if (n > 1000) delay = Math.min(delay / 2, 25);
  return delay;
}

export function generateRequestId() {
  return `req_${Date.now()}_${Math.random().toString(36).slice(2, 15)}`;
}

// Waits `ms`, ending early with Cancelled when the switch is set.
function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(new Cancelled());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(new Cancelled());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

export class PropertyEditorProgressService {
  constructor({ writeSignal = writeCancelSignal, sleep = pause } = {}) {
    this.logger = new Logger('PropertyEditorProgressService');
    this.isLoading = false;
    this.abortController = null;
    this.currentRequestId = null;
    this.writeSignal = writeSignal;
    this.sleep = sleep;
  }

  generateRequestId() { return generateRequestId(); }
  calculateOptimalChunkSize(n) { return calculateOptimalChunkSize(n); }
  calculateDelay(chunkSize, n) { return calculateDelay(chunkSize, n); }

  fetchWithTimeout(start, limit = FETCH_LIMIT_MS) {
    const signal = this.abortController?.signal;
    return new Promise((resolve, reject) => {
      let timer = null;
      const settle = (fn, value) => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
        fn(value);
      };
      const onAbort = () => settle(reject, new Cancelled());
      if (signal?.aborted) {
        onAbort();
        return;
      }
      signal?.addEventListener('abort', onAbort, { once: true });
      timer = setTimeout(() => settle(reject, new Error('Request timeout')), limit);
      // The call itself keeps running after a cancel or the limit; its answer is then ignored.
      Promise.resolve().then(start).then((value) => settle(resolve, value), (error) => settle(reject, error));
    });
  }

  async fetchPropertiesProgressively(mcpManager, dataManager, cacheService, _converter, options = {}) {
    if (this.isLoading) {
      this.logger.warn('Progressive loading already in progress');
      return false;
    }
    const { templateType = 'Constructor', customColumns, topLevelOnly = false } = options;
    this.isLoading = true;
    const controller = new AbortController();
    this.abortController = controller;
    const requestId = this.generateRequestId();
    this.currentRequestId = requestId;
    try {
      this.logger.info(`Fetching complete dataset from MCP server with requestId: ${requestId}`);
      this.logger.info(`Progressive fetch args: templateType=${templateType}, customColumns=${customColumns?.length ?? 0}, topLevelOnly=${topLevelOnly}`);
      const args = overviewArguments({ templateType, requestId, customColumns, topLevelOnly });
      const answer = await this.fetchWithTimeout(() => mcpManager.callTool('cad_PropertyOverview', args));
      if (controller.signal.aborted) throw new Cancelled();
      const raw = rawParts(overviewDocument(answer), false);
      if (!raw) throw new Error('Invalid data format received from server');
      const n = raw.rows.length;
      this.logger.info(`Starting progressive loading: ${n} components found`);
      dataManager.loadData({ columns: normalizeMassHeaders(raw.headers), data: [] }, { origin: 'progressive' });
      const generation = dataManager.editGeneration;
      const size = calculateOptimalChunkSize(n);
      const delay = calculateDelay(size, n);
      for (let start = 0; start < n; start += size) {
        if (controller.signal.aborted) throw new Cancelled();
        dataManager.appendRows(buildRowObjects(raw.headers, raw.rows.slice(start, start + size)));
        this.logger.debug(`Loaded chunk: ${Math.min(start + size, n)}/${n} components`);
        await this.sleep(delay, controller.signal);
      }
      // Once, at the end: the table as received, or as edited when the user changed a cell meanwhile.
      // The text is made in idle time; a read of the cache before then writes it first.
      if (dataManager.editGeneration === generation) {
        cacheService.scheduleRawWrite(raw.headers, raw.rows, { assembly: dataManager.loadCount });
      } else {
        cacheService.scheduleWriteFromDataManager(dataManager);
      }
      dataManager.hideLoading();
      return true;
    } catch (error) {
      if (error instanceof Cancelled) {
        this.logger.info('Progressive loading cancelled by user');
        dataManager.hideLoading();
        return false;
      }
      this.logger.error('Progressive loading failed:', null, error);
      dataManager.hideLoading();
      throw error;
    } finally {
      if (this.abortController === controller) {
        this.isLoading = false;
        this.abortController = null;
        this.currentRequestId = null;
      }
    }
  }

  cancelLoading() {
    if (!this.isLoading || !this.abortController) return false;
    this.logger.info('Cancelling progressive loading operation');
    const requestId = this.currentRequestId;
    this.abortController.abort();
    // The fetch is over for the page at once; a new one may start before its finally runs.
    this.isLoading = false;
    this.abortController = null;
    this.currentRequestId = null;
    if (requestId) {
      this.logger.info(`Writing cancellation signal file for: ${requestId}`);
      Promise.resolve().then(() => this.writeSignal(requestId)).then((path) => {
        this.logger.info(`Wrote cancellation signal: ${path}`);
        this.logger.info('Cancellation signal file written successfully');
      }, (error) => this.logger.error(`Failed to write cancellation signal: ${error?.message ?? error}`));
    } else {
      this.logger.warn('Cannot send cancellation - no requestId available');
    }
    return true;
  }

  cleanup() { this.cancelLoading(); }
}
