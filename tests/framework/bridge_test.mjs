// The page-side bridge and its modules in node, against a transport that records every call
// and answers from a table. Run: node bridge_test.mjs <ipc_bridge.js> <ui/src/lib/framework>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

const [bridgeFile, modulesDir] = process.argv.slice(2);
globalThis.window = globalThis;
const before = new Set(Object.getOwnPropertyNames(globalThis));

const calls = [];
const answers = new Map(); // command -> (payload) => { ok, body }
const transport = async (command, payload, meta) => {
  calls.push({ command, payload, meta });
  const answer = answers.get(command);
  if (!answer) return { ok: false, body: 'Command ' + command + ' not found' };
  return answer(payload);
};
const source = readFileSync(bridgeFile, 'utf8');
// The transport reaches the script through a temporary global, as a back end inlines its own.
globalThis.__testTransport = transport;
vm.runInThisContext(source + '(globalThis.__testTransport, "main");', { filename: bridgeFile });
delete globalThis.__testTransport;

const results = [];
async function check(name, body) {
  try {
    calls.length = 0;
    await body();
    results.push(['ok', name]);
  } catch (error) {
    results.push(['FAIL', name, error]);
  }
}

const load = (name) => import(pathToFileURL(path.join(modulesDir, name)).href);

await check('only the bridge object is added to window', async () => {
  const added = Object.getOwnPropertyNames(globalThis).filter((n) => !before.has(n));
  assert.deepEqual(added, ['__VELTO_IPC__']);
  assert.equal(Object.keys(window).includes('__VELTO_IPC__'), false, 'not enumerable');
  assert.throws(() => { 'use strict'; window.__VELTO_IPC__ = {}; });
  assert.equal(window.__VELTO_IPC__.windowLabel, 'main');
});

await check('invoke resolves with the answer and rejects with the error value', async () => {
  const { invoke } = await load('core.js');
  answers.set('echo_text', (payload) => ({ ok: true, body: payload.text }));
  assert.equal(await invoke('echo_text', { text: 'hi' }), 'hi');
  await assert.rejects(invoke('missing_cmd', {}), (error) => error === 'Command missing_cmd not found');
  assert.deepEqual(calls.map((c) => c.command), ['echo_text', 'missing_cmd']);
  assert.equal(calls[0].meta.windowLabel, 'main');
});

await check('a bytes payload travels as bytes, a missing payload as {}', async () => {
  const { invoke } = await load('core.js');
  answers.set('upload', (payload) => ({ ok: true, body: payload instanceof Uint8Array ? payload.length : -1 }));
  assert.equal(await invoke('upload', new Uint8Array([1, 2, 3])), 3);
  assert.equal(await invoke('upload', new Uint8Array([9]).buffer), 1);
  answers.set('noargs', (payload) => ({ ok: true, body: payload }));
  assert.deepEqual(await invoke('noargs'), {});
});

await check('a transport that throws rejects the call', async () => {
  const ipc = window.__VELTO_IPC__;
  answers.set('explode', () => { throw new Error('transport down'); });
  await assert.rejects(ipc.invoke('explode', {}), /transport down/);
});

let nextNative = 100;
answers.set('plugin:event|listen', () => ({ ok: true, body: nextNative++ }));
answers.set('plugin:event|unlisten', () => ({ ok: true, body: null }));
answers.set('plugin:event|emit', () => ({ ok: true, body: null }));

await check('listen delivers {payload} until unlisten', async () => {
  const { listen } = await load('event.js');
  const heard = [];
  const stop = await listen('chat-stream', (e) => heard.push(e.payload));
  assert.equal(calls[0].command, 'plugin:event|listen');
  assert.equal(calls[0].payload.event, 'chat-stream');
  window.__VELTO_IPC__.dispatch({ event: 'chat-stream', payload: { type: 'done' }, id: 1 });
  window.__VELTO_IPC__.dispatch({ event: 'other-event', payload: 1, id: 2 });
  stop();
  window.__VELTO_IPC__.dispatch({ event: 'chat-stream', payload: { type: 'late' }, id: 3 });
  assert.deepEqual(heard, [{ type: 'done' }]);
  assert.equal(calls.at(-1).command, 'plugin:event|unlisten');
  assert.equal(calls.at(-1).payload.eventId, 100);
  stop(); // a second call does nothing
  assert.equal(calls.filter((c) => c.command === 'plugin:event|unlisten').length, 1);
});

await check('a refused listen leaves no listener behind', async () => {
  const { listen } = await load('event.js');
  answers.set('plugin:event|listen', () => ({ ok: false, body: 'Command plugin:event|listen not allowed by ACL' }));
  const heard = [];
  await assert.rejects(listen('x-event', () => heard.push(1)), (e) => e === 'Command plugin:event|listen not allowed by ACL');
  window.__VELTO_IPC__.dispatch({ event: 'x-event', payload: null, id: 4 });
  assert.deepEqual(heard, []);
  answers.set('plugin:event|listen', () => ({ ok: true, body: nextNative++ }));
});

await check('events aimed at another window are ignored; a throwing listener does not stop others', async () => {
  const { listen } = await load('event.js');
  const heard = [];
  const origError = console.error;
  console.error = () => {};
  await listen('deep-link-received', () => { throw new Error('listener bug'); });
  await listen('deep-link-received', (e) => heard.push(e.payload));
  window.__VELTO_IPC__.dispatch({ event: 'deep-link-received', payload: 'a', id: 5, target: 'other' });
  window.__VELTO_IPC__.dispatch({ event: 'deep-link-received', payload: 'b', id: 6, target: 'main' });
  window.__VELTO_IPC__.dispatch({ event: 'deep-link-received', payload: 'c', id: 7 });
  console.error = origError;
  assert.deepEqual(heard, ['b', 'c']);
});

await check('emit goes through the event plugin', async () => {
  const { emit } = await load('event.js');
  await emit('page-ready', { at: 1 });
  assert.deepEqual(calls[0], { command: 'plugin:event|emit', payload: { event: 'page-ready', payload: { at: 1 } }, meta: calls[0].meta });
});

await check('app version', async () => {
  const { getVersion } = await load('app.js');
  answers.set('plugin:app|version', () => ({ ok: true, body: '0.1.0' }));
  assert.equal(await getVersion(), '0.1.0');
});

await check('window operations map to the window plugin', async () => {
  const { getCurrentWindow } = await load('window.js');
  const win = getCurrentWindow();
  assert.equal(win.label, 'main');
  const table = [
    ['minimize', 'minimize'], ['toggleMaximize', 'toggle_maximize'], ['close', 'close'],
    ['isMaximized', 'is_maximized'], ['isMinimized', 'is_minimized'], ['isVisible', 'is_visible'],
    ['isFocused', 'is_focused'], ['startDragging', 'start_dragging'], ['innerSize', 'inner_size'],
  ];
  for (const [method, command] of table) {
    answers.set('plugin:window|' + command, () => ({ ok: true, body: command }));
    assert.equal(await win[method](), command, method);
  }
  assert.deepEqual(calls.map((c) => c.command), table.map(([, c]) => 'plugin:window|' + c));
  assert.ok(calls.every((c) => c.payload.label === 'main'));
});

await check('the resize event reaches onResized of its window', async () => {
  const { getCurrentWindow } = await load('window.js');
  const sizes = [];
  const stop = await getCurrentWindow().onResized((e) => sizes.push(e.payload));
  assert.equal(calls[0].payload.event, 'velto://resize');
  assert.equal(calls[0].payload.target, 'main');
  window.__VELTO_IPC__.dispatch({ event: 'velto://resize', payload: { width: 1, height: 2 }, id: 8, target: 'main' });
  window.__VELTO_IPC__.dispatch({ event: 'velto://resize', payload: { width: 3, height: 4 }, id: 9, target: 'second' });
  stop();
  assert.deepEqual(sizes, [{ width: 1, height: 2 }]);
});

await check('dialog open and save pass their options', async () => {
  const dialog = await load('dialog.js');
  answers.set('plugin:dialog|open', (p) => ({ ok: true, body: p.directory ? '/home/u' : '/home/u/a.pdf' }));
  answers.set('plugin:dialog|save', () => ({ ok: true, body: null }));
  const filters = [{ name: 'PDF', extensions: ['pdf'] }];
  assert.equal(await dialog.open({ multiple: false, filters }), '/home/u/a.pdf');
  assert.equal(await dialog.open({ directory: true }), '/home/u');
  assert.equal(await dialog.save({ defaultPath: 'x.csv' }), null);
  assert.deepEqual(calls[0].payload, { multiple: false, filters });
  assert.deepEqual(calls[2].payload, { defaultPath: 'x.csv' });
});

await check('shell open', async () => {
  const shell = await load('shell.js');
  answers.set('plugin:shell|open', () => ({ ok: true, body: null }));
  await shell.open('https://example.com');
  assert.deepEqual(calls[0].payload, { path: 'https://example.com' });
});

await check('fs reads bytes and writes text with a base directory', async () => {
  const fs = await load('fs.js');
  answers.set('plugin:fs|read_file', () => ({ ok: true, body: new Uint8Array([37, 80, 68, 70]).buffer }));
  answers.set('plugin:fs|read_text_file', () => ({ ok: true, body: new TextEncoder().encode('héllo').buffer }));
  answers.set('plugin:fs|write_text_file', () => ({ ok: true, body: null }));
  const bytes = await fs.readFile('/home/u/a.pdf');
  assert.ok(bytes instanceof Uint8Array);
  assert.deepEqual(Array.from(bytes), [37, 80, 68, 70]);
  assert.equal(await fs.readTextFile('/tmp/t.txt'), 'héllo');
  await fs.writeTextFile('harnumcp-signals/x.signal', '2026-01-01T00:00:00.000Z', { baseDir: fs.BaseDirectory.Temp });
  assert.deepEqual(calls[2].payload, {
    path: 'harnumcp-signals/x.signal', data: '2026-01-01T00:00:00.000Z', options: { baseDir: 12 },
  });
  answers.set('plugin:fs|write_text_file', () => ({ ok: false, body: 'forbidden path: /home/u/Desktop/x' }));
  await assert.rejects(fs.writeTextFile('/home/u/Desktop/x', 'y'), (e) => e === 'forbidden path: /home/u/Desktop/x');
});

await check('running the bridge script again keeps the first bridge', async () => {
  const first = window.__VELTO_IPC__;
  vm.runInThisContext(source + '(async () => ({ ok: true, body: "other" }), "second");');
  assert.equal(window.__VELTO_IPC__, first);
  assert.equal(window.__VELTO_IPC__.windowLabel, 'main');
});

let failed = 0;
for (const [status, name, error] of results) {
  console.log(status + ' ' + name + (error ? '\n    ' + (error.stack || error) : ''));
  if (status !== 'ok') failed += 1;
}
console.log(results.length - failed + ' passed, ' + failed + ' failed');
process.exit(failed ? 1 : 0);
