// The framework's own page bridge (src/framework/bridge/ipc_bridge.js) in a chromium page, its
// transport relayed to a velto-headless child: the whole application with only the window
// replaced. A call goes to the child as one JSON line (a bytes payload as "bytes" in base64,
// the call's headers as "headers"), its answer comes back as the transport's { ok, body } (a
// bytes answer as an ArrayBuffer), and every event the child emits reaches the bridge's dispatch.
//
//   const app = await startHeadless(process.env.VELTO_HEADLESS);
//   const page = await relayPage(browser.context, app);   // before page.goto
//   ... app.sent: every call line the relay wrote; app.world: the child's private folder
//   await app.stop();
import { spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { headlessWorld } from '../support/headless_world.mjs';
import { hangBound } from '../support/timing.mjs';

const bridgeSource = readFileSync(fileURLToPath(new URL('../../src/framework/bridge/ipc_bridge.js', import.meta.url)), 'utf8');

// velto-headless in a private world (registry, instance and XDG folders, TMPDIR).
export async function startHeadless(program) {
  const { world, env } = headlessWorld('velto-relay-');
  const child = spawn(program, [], { cwd: world, stdio: ['pipe', 'pipe', 'inherit'], env });
  const waiting = new Map();
  const listeners = new Set();
  let ended = false;
  createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    if (message.event !== undefined) {
      for (const listener of listeners) listener(message);
    } else if (message.id !== undefined && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  });
  child.once('exit', () => {
    ended = true;
    for (const resolve of waiting.values()) resolve({ error: 'velto-headless ended' });
    waiting.clear();
  });
  let next = 1;
  const app = {
    world,
    pid: child.pid,
    sent: [],
    onEvent: (listener) => listeners.add(listener),
    // One call: { cmd, args } or { cmd, bytes, headers }; answers the child's line.
    call(fields) {
      if (ended) return Promise.resolve({ error: 'velto-headless ended' });
      const id = next++;
      const line = { id, ...fields };
      app.sent.push(line);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${fields.cmd}: no answer`)), hangBound());
        waiting.set(id, (message) => { clearTimeout(timer); resolve(message); });
        child.stdin.write(`${JSON.stringify(line)}\n`);
      });
    },
    async stop() {
      child.stdin.end();
      if (!ended) {
        await new Promise((resolve) => {
          child.once('exit', resolve);
          setTimeout(() => { child.kill('SIGKILL'); resolve(); }, hangBound()).unref();
        });
      }
      rmSync(world, { recursive: true, force: true });
    },
  };
  return app;
}

// The page's side of the relay: the transport the bridge is called with.
function pageTransport() {
  const base64 = (bytes) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(text);
  };
  return async (command, payload, meta) => {
    const headers = (meta && meta.headers) || {};
    const fields = payload instanceof Uint8Array
      ? { cmd: command, bytes: base64(payload), headers }
      : { cmd: command, args: payload, headers };
    const reply = await window.__veltoRelay(JSON.stringify(fields));
    if (reply.bytes !== undefined) {
      const text = atob(reply.bytes);
      const body = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) body[i] = text.charCodeAt(i);
      return { ok: true, body: body.buffer };
    }
    if (reply.error !== undefined) return { ok: false, body: reply.error };
    return 'err' in reply ? { ok: false, body: reply.err } : { ok: true, body: reply.ok };
  };
}

// A new page of `context` whose documents get the real bridge, relayed to `app`.
export async function relayPage(context, app) {
  const page = await context.newPage();
  await page.exposeFunction('__veltoRelay', async (text) => {
    const fields = JSON.parse(text);
    // The bridge sends headers with every call; the child gets them only when there are any.
    if (fields.headers && Object.keys(fields.headers).length === 0) delete fields.headers;
    return app.call(fields);
  });
  app.onEvent((message) => {
    page.evaluate((m) => window.__VELTO_IPC__?.dispatch(m), { event: message.event, payload: message.payload, id: 0 })
      .catch(() => {});
  });
  await page.addInitScript({ content: `${bridgeSource}(${pageTransport.toString()}(), "main");` });
  return page;
}
