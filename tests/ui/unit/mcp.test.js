import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { McpManager } from '../../../ui/src/services/mcpManager.js';
import { McpStateStore } from '../../../ui/src/services/mcpStateStore.js';
import { writeCancelSignal } from '../../../ui/src/services/cancelSignal.js';

const ready = { connected: true, ready: true, available_tools: ['read_properties', 'list'], tools_count: 2,
  server_path: '/opt/velto-server', uptime_seconds: 5 };

let fake;
let manager;
let heard;
function setUp(table) {
  fake = installFakeBridge(window, table);
  manager = new McpManager({ stateStore: new McpStateStore() });
  heard = [];
  manager.onConnectionChange((p) => heard.push(['connection', p.status]));
  manager.onToolsChange((p) => heard.push(['tools', p.map((t) => t.displayName)]));
}

beforeEach(() => ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {})));

describe('MCP manager', () => {
  it('connects and syncs the status, notifying connection then tools', async () => {
    setUp({ mcp_connect_auto: { success: true, message: 'Connected' }, mcp_get_status: ready });
    expect(await manager.connectAuto()).toEqual({ success: true, message: 'Connected' });
    expect(heard).toEqual([['connection', 'Disconnected'], ['connection', 'Ready'], ['tools', ['Read Properties', 'List']]]);
    expect(fake.callsOf('mcp_connect_auto')[0].args).toEqual({ serverArgs: [] });
    expect(manager.hasToolAvailable('list')).toBe(true);
  });

  it('reports failure when the status read after connecting fails, instead of success with stale flags', async () => {
    setUp({ mcp_connect_auto: { success: true, message: 'Connected' }, mcp_get_status: { reject: 'state locked' } });
    await expect(manager.connectAuto()).rejects.toThrow('Connected, but the connection status could not be read');
    expect(manager.isConnected).toBe(false);
    await expect(manager.callTool('list')).rejects.toThrow('Not connected to MCP server');
    expect(fake.callsOf('mcp_call_tool')).toEqual([]);
  });

  it.each([
    ['a rejected command', { reject: 'spawn failed: token=abc' }, 'Backend auto-connection failed: spawn failed: token=***'],
    ['an answer without success', { success: false, message: 'Server not found' }, 'Server not found'],
    ['an answer without success or message', { success: false }, 'Failed to auto-connect to server'],
  ])('%s fails with its text and leaves the flags false', async (_, answer, text) => {
    setUp({ mcp_connect_auto: answer });
    await expect(manager.connectAuto()).rejects.toThrow(text);
    expect(heard).toEqual([['connection', 'Disconnected'], ['connection', 'Disconnected']]);
  });

  it('connect with an empty path fails before invoking and notifies once', async () => {
    setUp({});
    await expect(manager.connect('')).rejects.toThrow('This field is required');
    expect(fake.calls).toEqual([]);
    expect(heard).toEqual([['connection', 'Disconnected']]);
  });

  it('change rules: identical or uptime-only answers notify nobody, reordered tools are a tools change', async () => {
    setUp({ mcp_get_status: ready });
    await manager.checkStatus();
    heard.length = 0;
    await manager.checkStatus();
    fake.set('mcp_get_status', { ...ready, uptime_seconds: 99 });
    await manager.checkStatus();
    expect(heard).toEqual([]);
    fake.set('mcp_get_status', { ...ready, available_tools: ['list', 'read_properties'] });
    await manager.checkStatus();
    expect(heard).toEqual([['tools', ['List', 'Read Properties']]]);
  });

  it('a failed status read keeps the cached status and answers null', async () => {
    setUp({ mcp_get_status: ready });
    await manager.checkStatus();
    fake.set('mcp_get_status', { reject: 'gone' });
    expect(await manager.checkStatus()).toBeNull();
    expect(manager.isConnected).toBe(true);
  });

  it('disconnect always invokes the native command and resets the status', async () => {
    setUp({ mcp_disconnect: { success: true } });
    expect(await manager.disconnect()).toEqual({ success: true, message: 'Disconnected successfully' });
    expect(fake.callsOf('mcp_disconnect')).toHaveLength(1);
    expect(heard).toEqual([['connection', 'Disconnected'], ['tools', []]]);
    fake.set('mcp_disconnect', { reject: 'busy' });
    await expect(manager.disconnect()).rejects.toThrow('busy');
  });

  it('lists no tools without invoking while disconnected; a throwing subscriber does not stop the others', async () => {
    setUp({ mcp_get_tools: [{ name: 'x' }], mcp_get_status: ready });
    expect(await manager.getTools()).toEqual([]);
    expect(fake.callsOf('mcp_get_tools')).toEqual([]);
    manager.onConnectionChange(() => { throw new Error('bad view'); });
    const after = [];
    manager.onConnectionChange((p) => after.push(p.isConnected));
    await manager.checkStatus();
    expect(after).toEqual([true]);
    expect(await manager.getTools()).toEqual([{ name: 'x' }]);
  });

  it('refuses to start outside the application window', () => {
    expect(() => new McpManager({ win: {} })).toThrow('needs the Velto window environment');
  });

  it('keeps the first auto-sync timer', () => {
    setUp({});
    manager.startAutoSync(1000);
    const first = manager.autoSyncTimer;
    manager.startAutoSync(50);
    expect(manager.autoSyncTimer).toBe(first);
    manager.cleanup();
    expect(manager.autoSyncTimer).toBeNull();
  });
});

describe('cancel signal', () => {
  it('writes a new file in the signal folder of the temporary folder, never making the folder', async () => {
    const calls = [];
    const fs = { mkdir: async (...a) => calls.push(['mkdir', ...a]), writeTextFile: async (...a) => calls.push(['write', ...a]) };
    expect(await writeCancelSignal('req_1-a', fs)).toBe('harnumcp-signals/harnumcp-cancel-req_1-a.signal');
    expect(calls.map((c) => c[0])).toEqual(['write']);
    expect(calls[0][1]).toBe('harnumcp-signals/harnumcp-cancel-req_1-a.signal');
    expect(calls[0][2]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(calls[0][3]).toEqual({ baseDir: 12, createNew: true });
  });

  it.each(['../x', 'a b', ''])('refuses the request id %j', async (id) => {
    await expect(writeCancelSignal(id, { mkdir: vi.fn(), writeTextFile: vi.fn() })).rejects.toThrow('Invalid request ID format');
  });
});
