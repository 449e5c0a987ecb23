// The page-side bridge object. A back end runs this at document start in every page, called
// with its transport function and the window's label:
//   transport(command, payload, meta) -> Promise<{ ok, body }>
// payload is a JSON-ready value or a Uint8Array; body is the parsed JSON answer, an ArrayBuffer
// for a bytes answer, or the error value when ok is false.
// Only window.__VELTO_IPC__ is defined; no public global API is placed on window.
(function (transport, windowLabel) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELTO_IPC__')) return;

  const listeners = new Map(); // event name -> Map(id -> { handler, target })
  let nextListener = 1;

  function toPayload(args) {
    if (args instanceof Uint8Array) return args;
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    return args === undefined ? {} : args;
  }

  function invoke(command, args, options) {
    let pending;
    try {
      pending = Promise.resolve(
        transport(String(command), toPayload(args), {
          windowLabel: windowLabel,
          headers: (options && options.headers) || {},
        }),
      );
    } catch (error) {
      return Promise.reject(error);
    }
    return pending.then((reply) => {
      if (!reply || reply.ok !== true) throw reply ? reply.body : 'no answer';
      return reply.body;
    });
  }

  function addListener(event, handler, target) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, { handler: handler, target: target });
    return id;
  }

  function removeListener(event, id) {
    const forEvent = listeners.get(event);
    if (!forEvent) return false;
    const removed = forEvent.delete(id);
    if (forEvent.size === 0) listeners.delete(event);
    return removed;
  }

  // An event from the native side: { event, payload, id, target? }. Events aimed at another
  // window are ignored; a listener bound to a target only hears events for that target.
  function dispatch(message) {
    if (!message || typeof message.event !== 'string') return;
    const aimed = message.target === undefined || message.target === null ? null : message.target;
    if (aimed !== null && aimed !== windowLabel) return;
    const forEvent = listeners.get(message.event);
    if (!forEvent) return;
    for (const [id, entry] of Array.from(forEvent.entries())) {
      if (entry.target && aimed !== null && entry.target !== aimed) continue;
      try {
        entry.handler({ event: message.event, id: id, payload: message.payload, windowLabel: aimed });
      } catch (error) {
        console.error('[bridge] event listener failed:', error);
      }
    }
  }

  const bridge = Object.freeze({
    windowLabel: windowLabel,
    invoke: invoke,
    addListener: addListener,
    removeListener: removeListener,
    dispatch: dispatch,
  });
  Object.defineProperty(window, '__VELTO_IPC__', {
    value: bridge,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
