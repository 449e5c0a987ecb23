import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { InvokeResolver } from '../../../ui/src/services/invokeResolver.js';
import { ToolClient, parseToolResult } from '../../../ui/src/services/toolClient.js';
import { DialogsService } from '../../../ui/src/services/dialogsService.js';
import { createAzureApiService } from '../../../ui/src/services/azureApiService.js';
import { escapeHtml, getErrorMessage, redactSensitiveFields, redactSensitiveText } from '../../../ui/src/lib/shared/helpers.js';

afterEach(() => vi.restoreAllMocks());
const quiet = () => ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {}));
const text = (t) => ({ type: 'text', text: t });

describe('tool results', () => {
  it.each([
    ['one JSON object split over two text parts', { content: [text('{"a":'), text('1}')] }, { a: 1 }],
    ['text parts among other parts', { content: [{ type: 'image', data: 'x' }, text('[1,2]')] }, [1, 2]],
    ['text that is no JSON', { content: [text('Done.'), text('All good')] }, { success: false, message: 'Done.\nAll good' }],
    ['no text part', { content: [{ type: 'image', data: 'x' }] }, { content: [{ type: 'image', data: 'x' }] }],
    ['an empty content list', { content: [] }, { content: [] }],
    ['no content list', { value: 3 }, { value: 3 }],
  ])('%s', (_, result, expected) => {
    quiet();
    expect(parseToolResult(result)).toEqual(expected);
  });

  it('calls mcp_call_tool with the name and arguments', async () => {
    const fake = installFakeBridge(window, { mcp_call_tool: () => ({ content: [text('{"ok":true}')] }) });
    const client = new ToolClient(window.__VELTO_IPC__.invoke);
    expect(await client.callTool('cad_ListComponents', { depth: 1 })).toEqual({ ok: true });
    expect(fake.calls).toEqual([{ command: 'mcp_call_tool', args: { name: 'cad_ListComponents', arguments: { depth: 1 } } }]);
    await expect(new ToolClient().callTool('x')).rejects.toThrow('Invoke not available');
  });
});

describe('invoke resolution', () => {
  const resolver = new InvokeResolver();
  it.each([
    ['no window', null, null],
    ['neither framework object, even with an invoke-like property', { myInvoke: () => 1 }, null],
  ])('%s answers null', (_, win, expected) => {
    quiet();
    expect(resolver.resolve(win)).toBe(expected);
  });

  it('prefers the internal bridge, bound to it', async () => {
    const bridge = { tag: 'bridge', invoke() { return this.tag; } };
    const win = { __VELTO_IPC__: bridge, invoke: () => 'global' };
    expect(resolver.resolve(win)()).toBe('bridge');
  });

  it('falls back to the public object, its core, its legacy sub-object, and then to a property scan', () => {
    quiet();
    const api = { core: { invoke() { return this === api.core; } } };
    expect(resolver.resolve({ __VELTO__: api })()).toBe(true);
    const legacy = { legacy: { invoke() { return this === legacy.legacy; } } };
    expect(resolver.resolve({ __VELTO__: legacy })()).toBe(true);
    const scanned = resolver.resolve({ __VELTO__: {}, customInvokeFn: () => 'scan' });
    expect(scanned()).toBe('scan');
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('[app]'), 'Experimental invoke fallback: customInvokeFn');
  });
});

describe('dialogs and temporary files', () => {
  it('offers the extension and all files when saving, with no default path', async () => {
    const dialogs = { open: vi.fn(async () => null), save: vi.fn(async () => '/tmp/x.csv') };
    const service = new DialogsService(null, dialogs);
    expect(await service.saveFileDialog(null, 'csv')).toBe('/tmp/x.csv');
    expect(dialogs.save).toHaveBeenCalledWith({
      filters: [{ name: 'CSV Files', extensions: ['csv'] }, { name: 'All Files', extensions: ['*'] }],
    });
    await service.openFolderDialog('/home');
    expect(dialogs.open).toHaveBeenCalledWith({ multiple: false, directory: true, defaultPath: '/home' });
  });

  it('writes a temporary file and rethrows a failure unchanged', async () => {
    quiet();
    const fake = installFakeBridge(window, { write_temp_file: ({ prefix }) => `/tmp/${prefix}_1.json` });
    const service = new DialogsService(window.__VELTO_IPC__.invoke);
    expect(await service.writeTempFile('{}')).toBe('/tmp/harnu_1.json');
    expect(fake.calls[0].args).toEqual({ content: '{}', extension: 'json', prefix: 'harnu' });
    fake.set('write_temp_file', { reject: 'Failed to write temp file: disk full' });
    await expect(service.writeTempFile('{}')).rejects.toBe('Failed to write temp file: disk full');
  });
});

describe('backend service client', () => {
  it.each([
    ['No authentication token stored. Please sign in first.', 'Authentication failed. Please sign in again.'],
    ['Authentication failed. Please sign in again.', 'Authentication failed. Please sign in again.'],
    ['Failed to connect to API: refused', 'Failed to get usage statistics: Failed to connect to API: refused'],
  ])('usage failure %s', async (native, shown) => {
    quiet();
    const service = createAzureApiService(() => Promise.reject(native));
    await expect(service.getUsageStats()).rejects.toThrow(shown);
  });

  it('stores the token and reports a failure with its cause', async () => {
    quiet();
    const calls = [];
    await createAzureApiService((c, a) => { calls.push([c, a]); return Promise.resolve(null); }).storeAuthToken('t');
    expect(calls).toEqual([['azure_api_set_auth_token', { token: 't' }]]);
    await expect(createAzureApiService(() => Promise.reject('boom')).storeAuthToken('t'))
      .rejects.toThrow('Failed to store authentication token: boom');
  });
});

describe('shared helpers', () => {
  it.each([
    ['<b title="x">Tom & Jerry\'s</b>', '&lt;b title=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;'],
    ['', ''], [null, ''], [42, ''],
  ])('escapeHtml(%j)', (input, expected) => expect(escapeHtml(input)).toBe(expected));

  it('redacts secrets in records and texts', () => {
    expect(redactSensitiveFields({ password: '', token: 't', user: 'u' })).toEqual({ password: '', token: '***', user: 'u' });
    expect(redactSensitiveFields('x')).toBe('x');
    expect(redactSensitiveText('API-KEY: abc, Password=hunter2 }token:xyz secret= s3'))
      .toBe('api_key=***, password=*** }token=*** secret=***');
    expect(redactSensitiveText(undefined)).toBe('Unknown error');
  });

  it.each([
    [null, 'Unknown error'], ['text', 'text'], [new Error('m'), 'm'], [{ error: { message: 'inner' } }, 'inner'], [7, '7'],
  ])('getErrorMessage(%j)', (error, expected) => expect(getErrorMessage(error)).toBe(expected));
});
