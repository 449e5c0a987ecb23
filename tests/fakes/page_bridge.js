// A fake of the framework's page bridge (window.__VELTO_IPC__), shared by the page's Vitest
// and chromium tests. Commands are answered from a table; tests emit events through it.
//
//   const fake = installFakeBridge(window, { check_for_updates: null, mcp_get_status: (args) => ({...}) });
//   table entry: a value (answered), { reject: value } (rejected), { pending: true } (never
//   settles), or a function of (args, fake, options) whose value or throw answers the call.
//   A call made with options ({ headers }) records them too: { command, args, options }.
//
// The function is self-contained (no imports, no outer names) so chromium tests can install it
// with addInitScript from its source text.
export function installFakeBridge(win, table = {}, { windowLabel = 'main' } = {}) {
  const listeners = new Map();
  let nextListener = 1;
  let nextNative = 1;
  const native = new Map();
  const fake = {
    calls: [],
    table: { ...table },
    window: { maximized: false, minimized: false, closed: false },
    set(command, entry) { fake.table[command] = entry; },
    callsOf(command) { return fake.calls.filter((c) => c.command === command); },
    listenerCount(event) { return [...native.values()].filter((n) => n.event === event).length; },
    emit(event, payload) { dispatch({ event, payload, id: 0 }); },
  };
  const builtIns = {
    'plugin:event|listen': ({ event, handler }) => { const id = nextNative++; native.set(id, { event, handler }); return id; },
    'plugin:event|unlisten': ({ eventId }) => { native.delete(eventId); return null; },
    'plugin:event|emit': ({ event, payload }) => { dispatch({ event, payload, id: 0 }); return null; },
    'plugin:app|version': '0.1.0',
    'plugin:window|is_maximized': () => fake.window.maximized,
    'plugin:window|is_minimized': () => fake.window.minimized,
    'plugin:window|is_visible': true,
    'plugin:window|is_focused': true,
    'plugin:window|minimize': () => { fake.window.minimized = true; return null; },
    'plugin:window|toggle_maximize': () => {
      fake.window.maximized = !fake.window.maximized;
      dispatch({ event: 'velto://resize', payload: { width: 1200, height: 800 }, id: 0, target: windowLabel });
      return null;
    },
    'plugin:window|close': () => { fake.window.closed = true; return null; },
  };

  function dispatch(message) {
    for (const [id, entry] of [...(listeners.get(message.event) ?? new Map()).entries()]) {
      try {
        entry.handler({ event: message.event, id, payload: message.payload });
      } catch (error) {
        console.error('[fake bridge] listener failed:', error);
      }
    }
  }

  function answer(command, args, options) {
    const entry = command in fake.table ? fake.table[command] : builtIns[command];
    if (entry === undefined) return Promise.reject(`Command ${command} not found`);
    if (typeof entry === 'function') {
      try {
        return Promise.resolve(entry(args, fake, options));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    if (entry && typeof entry === 'object' && 'reject' in entry) return Promise.reject(entry.reject);
    if (entry && typeof entry === 'object' && entry.pending === true) return new Promise(() => {});
    return Promise.resolve(entry);
  }

  const bridge = Object.freeze({
    windowLabel,
    invoke(command, args = {}, options) {
      fake.calls.push(options === undefined ? { command, args } : { command, args, options });
      // Answers arrive asynchronously, like the real transport's.
      return answer(command, args, options).then((value) => new Promise((resolve) => setTimeout(() => resolve(value), 0)),
        (error) => new Promise((_, reject) => setTimeout(() => reject(error), 0)));
    },
    addListener(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, { handler });
      return id;
    },
    removeListener(event, id) { return listeners.get(event)?.delete(id) ?? false; },
    dispatch,
  });
  Object.defineProperty(win, '__VELTO_IPC__', { value: bridge, configurable: true, enumerable: false });
  return fake;
}
