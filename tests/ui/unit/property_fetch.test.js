import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { CacheManager } from '../../../ui/src/services/cacheManager.js';
import { PropertyEditorDataManager } from '../../../ui/src/property-editor/PropertyEditorDataManager.js';
import { PropertyEditorCacheService } from '../../../ui/src/property-editor/PropertyEditorCacheService.js';
import {
  PropertyEditorProgressService, calculateDelay, calculateOptimalChunkSize, generateRequestId,
} from '../../../ui/src/property-editor/PropertyEditorProgressService.js';
import { PropertyEditorDataService } from '../../../ui/src/property-editor/PropertyEditorDataService.js';
import { FetchPropertiesService } from '../../../ui/src/property-editor/FetchPropertiesService.js';
import { overviewArguments } from '../../../ui/src/property-editor/overviewArguments.js';
import { captureConsole } from './capture_console.js';

const logs = captureConsole();
beforeEach(() => localStorage.clear());
// A cache service's write made in idle time ends with its test.
const services = [];
afterEach(() => services.splice(0).forEach((service) => service.cleanup()));

const table = (n, { headers = ['FilePath', 'PartName', 'Mass', 'Quantity'] } = {}) => ({
  headers, rows: Array.from({ length: n }, (_, i) => [`/a/p${i}.SLDPRT`, `P${i}`, 1000 * i, 0]),
});
const asContent = (doc) => ({ content: [{ type: 'text', text: JSON.stringify(doc) }] });

// A tool server manager whose call answers when the test says so.
function manager(answer) {
  const calls = [];
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  return {
    isConnected: true, calls, release: (value) => release(value ?? answer),
    callTool(name, args) { calls.push([name, args]); return answer === 'held' ? gate : Promise.resolve(answer); },
  };
}

function setUp({ sleep } = {}) {
  const pauses = [];
  const signals = [];
  const progress = new PropertyEditorProgressService({
    writeSignal: async (id) => { signals.push(id); return `harnumcp-signals/harnumcp-cancel-${id}.signal`; },
    sleep: sleep ?? (async (ms) => { pauses.push(ms); }),
  });
  const data = new PropertyEditorDataManager({ changelog: null });
  const kinds = [];
  data.setCallbacks({ onDataChange: (n) => kinds.push(n.changeType), onLoadingChange: () => kinds.push('loaded') });
  const cache = new PropertyEditorCacheService(new CacheManager());
  services.push(cache);
  return { progress, data, cache, pauses, signals, kinds };
}

describe('chunking', () => {
  it.each([
    [1, 5, 30], [50, 5, 30], [51, 10, 50], [120, 10, 50], [200, 10, 50], [201, 20, 50], [1000, 20, 50], [1001, 50, 25], [10000, 50, 25],
  ])('%i rows load in chunks of %i with pauses of %i ms', (n, size, delay) => {
    expect(calculateOptimalChunkSize(n)).toBe(size);
    expect(calculateDelay(size, n)).toBe(delay);
  });

  it.each([[120, 12, 50], [50, 10, 30], [1001, 21, 25]])('%i rows arrive in %i appended chunks, a pause after each', async (n, chunks, delay) => {
    const { progress, data, cache, pauses, kinds } = setUp();
    expect(await progress.fetchPropertiesProgressively(manager(asContent(table(n))), data, cache, null, {})).toBe(true);
    expect(pauses).toEqual(Array(chunks).fill(delay));
    expect(kinds).toEqual(['data-load', ...Array(chunks).fill('data-append'), 'loaded']);
    expect(data.data).toHaveLength(n);
    expect(data.columns).toEqual(['FilePath', 'PartName', 'Mass (kg)', 'Quantity']);
    expect(data.data[n - 1]['Mass (kg)']).toBe(((n - 1)).toFixed(1));
    // The cache keeps the grams and the header as received.
    expect(await cache.readCache()).toEqual(table(n));
    expect(progress.isLoading).toBe(false);
    expect(progress.currentRequestId).toBeNull();
  });

  it('an edit during the load keeps its value and undo step; the cache then holds the edited form', async () => {
    let data;
    const { progress, cache, data: model } = setUp({
      sleep: async () => { if (data.data.length === 10) data.updateCellValue(0, 'PartName', 'Edited'); },
    });
    data = model;
    await progress.fetchPropertiesProgressively(manager(asContent(table(120))), data, cache, null, {});
    expect(data.data[0].PartName).toBe('Edited');
    expect(data.canUndo()).toBe(true);
    const cached = await cache.readCache();
    expect(cached.Headers).toEqual(['FilePath', 'PartName', 'Mass (kg)', 'Quantity']);
    // 0 stays 0 in the edited form.
    expect(cached.Rows[0]).toEqual(['/a/p0.SLDPRT', 'Edited', '0.0', 0]);
    expect(cached.Rows).toHaveLength(120);
  });
});

describe('request', () => {
  it('request ids are req_, the time, and base-36 characters', () => {
    const before = Date.now();
    const id = generateRequestId();
    const [, time, tail] = id.match(/^req_(\d+)_([0-9a-z]{1,13})$/);
    expect(Number(time)).toBeGreaterThanOrEqual(before);
    expect(tail.length).toBeLessThanOrEqual(13);
    expect(generateRequestId()).not.toBe(id);
  });

  it.each([
    [{ templateType: 'Custom', customColumns: [] }, ['templateType', 'topLevelOnly']],
    [{ templateType: 'Constructor', customColumns: ['Cost'] }, ['templateType', 'topLevelOnly']],
    [{ templateType: 'custom', customColumns: ['Cost'], requestId: 'r' }, ['templateType', 'requestId', 'customColumns', 'topLevelOnly']],
    [{}, ['templateType', 'topLevelOnly']],
  ])('arguments %j have the keys %j', (given, keys) => {
    const args = overviewArguments(given);
    expect(Object.keys(args)).toEqual(keys);
    expect(typeof args.topLevelOnly).toBe('boolean');
  });

  it('the progressive fetch sends its request id and the custom columns', async () => {
    const { progress, data, cache } = setUp();
    const mcp = manager(asContent(table(1)));
    await progress.fetchPropertiesProgressively(mcp, data, cache, null, { templateType: 'Custom', customColumns: ['Cost', 'Material'], topLevelOnly: true });
    const [name, args] = mcp.calls[0];
    expect(name).toBe('cad_PropertyOverview');
    expect(Object.keys(args)).toEqual(['templateType', 'requestId', 'customColumns', 'topLevelOnly']);
    expect(args).toMatchObject({ templateType: 'Custom', customColumns: ['Cost', 'Material'], topLevelOnly: true });
    expect(args.requestId).toMatch(/^req_\d+_[0-9a-z]+$/);
  });

  it.each([
    ['content text with Headers and Rows', asContent({ Headers: ['A'], Rows: [['x']] }), true],
    ['a direct table', { headers: ['A'], rows: [{ A: 'x' }] }, true],
    ['a refused tool answer', { success: false, message: 'not JSON' }, false],
    ['content text that is no JSON', { content: [{ type: 'text', text: 'oops' }] }, false],
    ['headers without rows', { headers: ['A'] }, false],
  ])('%s', async (_, answer, accepted) => {
    const { progress, data, cache } = setUp();
    const run = progress.fetchPropertiesProgressively(manager(answer), data, cache, null, {});
    if (accepted) {
      expect(await run).toBe(true);
      expect(data.data).toEqual([{ A: 'x' }]);
    } else {
      await expect(run).rejects.toThrow('Invalid data format received from server');
      expect(logs.some((l) => l.includes('Progressive loading failed:'))).toBe(true);
      expect(progress.isLoading).toBe(false);
    }
  });
});

describe('cancel', () => {
  it('while waiting: the table stays, the signal is written for the running id, a new fetch may start', async () => {
    const { progress, data, cache, signals } = setUp();
    data.loadData({ columns: ['A'], data: [{ A: 'kept' }] });
    const mcp = manager('held');
    const run = progress.fetchPropertiesProgressively(mcp, data, cache, null, {});
    await vi.waitFor(() => expect(mcp.calls).toHaveLength(1));
    const id = progress.currentRequestId;
    expect(progress.cancelLoading()).toBe(true);
    expect(await run).toBe(false);
    expect(data.data).toEqual([{ A: 'kept' }]);
    await vi.waitFor(() => expect(signals).toEqual([id]));
    expect(id).toBe(mcp.calls[0][1].requestId);
    mcp.release(asContent(table(3)));
    expect(await progress.fetchPropertiesProgressively(manager(asContent(table(2))), data, cache, null, {})).toBe(true);
    expect(data.data).toHaveLength(2);
    expect(progress.cancelLoading()).toBe(false);
  });

  it('during a pause: the loaded chunks stay, the fetch ends at once', async () => {
    const { data, cache } = setUp();
    const real = new PropertyEditorProgressService({ writeSignal: async () => 'x' });
    let pausesSeen = 0;
    const originalSleep = real.sleep;
    real.sleep = (ms, signal) => {
      pausesSeen += 1;
      if (pausesSeen === 2) setTimeout(() => real.cancelLoading(), 0);
      return originalSleep(ms, signal);
    };
    expect(await real.fetchPropertiesProgressively(manager(asContent(table(120))), data, cache, null, {})).toBe(false);
    expect(data.data).toHaveLength(20);
    expect(logs.some((l) => l.includes('Progressive loading cancelled by user'))).toBe(true);
    expect(await cache.readCache()).toBeNull();
  });

  it('a second fetch while one runs answers false at once', async () => {
    const { progress, data, cache } = setUp();
    const mcp = manager('held');
    const first = progress.fetchPropertiesProgressively(mcp, data, cache, null, {});
    expect(await progress.fetchPropertiesProgressively(mcp, data, cache, null, {})).toBe(false);
    expect(logs.some((l) => l.includes('Progressive loading already in progress'))).toBe(true);
    mcp.release(asContent(table(1)));
    expect(await first).toBe(true);
  });

  it('a signal that cannot be written is logged; a bad id never reaches the file system', async () => {
    const fake = installFakeBridge(window, { 'plugin:fs|write_text_file': { reject: 'failed to open file: it does not exist' } });
    const progress = new PropertyEditorProgressService();
    const { data, cache } = setUp();
    const run = progress.fetchPropertiesProgressively(manager('held'), data, cache, null, {});
    await vi.waitFor(() => expect(progress.currentRequestId).not.toBeNull());
    progress.currentRequestId = 'req_1/../../x';
    progress.cancelLoading();
    await run;
    await vi.waitFor(() => expect(logs.some((l) => l.includes('Failed to write cancellation signal: Invalid request ID format'))).toBe(true));
    expect(fake.callsOf('plugin:fs|write_text_file')).toEqual([]);

    const second = progress.fetchPropertiesProgressively(manager('held'), data, cache, null, {});
    await vi.waitFor(() => expect(progress.currentRequestId).not.toBeNull());
    const id = progress.currentRequestId;
    progress.cancelLoading();
    await second;
    await vi.waitFor(() => expect(fake.callsOf('plugin:fs|write_text_file')).toHaveLength(1));
    expect(fake.callsOf('plugin:fs|write_text_file')[0].args).toMatchObject({
      path: `harnumcp-signals/harnumcp-cancel-${id}.signal`, options: { baseDir: 12, createNew: true } });
    await vi.waitFor(() => expect(logs.some((l) => l.includes('Failed to write cancellation signal: failed to open file'))).toBe(true));
    expect(fake.callsOf('plugin:fs|mkdir')).toEqual([]);
  });
});

describe('editor fetch and one-shot fetch', () => {
  it('uses a cached table unless refreshing; without a manager it answers false', async () => {
    const { progress, data, cache } = setUp();
    await cache.writeCache({ headers: ['Mass'], rows: [[2000]] });
    const service = new PropertyEditorDataService(null, document.createElement('div'), progress);
    expect(await service.fetchPropertiesFromSource(data, cache, progress, {})).toBe(true);
    expect(data.data).toEqual([{ 'Mass (kg)': '2.0' }]);
    expect(await service.fetchPropertiesFromSource(data, cache, progress, { forceRefresh: true })).toBe(false);
    expect(logs.some((l) => l.includes('No MCP manager available for fetching properties'))).toBe(true);
    expect(typeof window.clearPropertyCache).toBe('function');
    expect(await window.clearPropertyCache()).toBe(true);
    expect(await cache.readCache()).toBeNull();
  });

  it('a failing progressive fetch answers false and hides the loader', async () => {
    const { progress, data, cache } = setUp();
    const container = document.createElement('div');
    const failing = { isConnected: true, callTool: () => Promise.reject(new Error('Not connected to MCP server')) };
    const service = new PropertyEditorDataService(failing, container, progress);
    expect(await service.fetchPropertiesFromSource(data, cache, progress, { forceRefresh: true })).toBe(false);
    expect(container.querySelector('.banter-loader-overlay')).toBeNull();
    expect(logs.some((l) => l.includes('Failed to fetch properties from source:'))).toBe(true);
  });

  it.each([
    ['content text', asContent({ headers: ['A'], rows: [] }), { headers: ['A'], rows: [] }, null],
    ['a direct table', { Headers: ['A'], Rows: [] }, { Headers: ['A'], Rows: [] }, null],
    ['nothing usable', { success: true }, undefined, 'Failed to load component data from CAD server: No data received from server'],
    ['content text that is no JSON', { content: 'oops' }, undefined, 'Failed to load component data from CAD server: Invalid data format from server'],
  ])('the one-shot fetch with %s', async (_, answer, data, error) => {
    const cache = new CacheManager();
    const service = new FetchPropertiesService({ cache });
    const errors = [];
    const mcp = manager(answer);
    const got = await service.fetchProperties(mcp, null, (e) => errors.push(e), null, null, { disableFileImportFallback: true });
    expect(got).toEqual(data);
    expect(errors).toEqual(error ? [error] : []);
    expect(Object.keys(mcp.calls[0][1])).toEqual(['templateType', 'topLevelOnly']);
    if (data) expect(await cache.readCache()).toEqual(data);
    const offline = [];
    await service.fetchProperties({ isConnected: false }, null, (e) => offline.push(e), null, null, { disableFileImportFallback: true });
    expect(offline).toEqual(['SolidWorks connection not available. Please ensure SolidWorks is running and connected.']);
  });
});
