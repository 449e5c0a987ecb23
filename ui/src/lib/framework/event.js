// Events between the native side and the page: listen (answering an unlisten function),
// once, unlisten, emit, emitTo.
import { invoke, currentWindowLabel } from './core.js';

export const WINDOW_RESIZED = 'velto://resize';

function ipc() {
  return window.__VELTO_IPC__;
}

/**
 * Calls `handler({ event, id, payload })` for every emission of `event` to this window.
 * Resolves with a function that ends the subscription.
 * @param {string} event
 * @param {(event: {event: string, id: number, payload: any}) => void} handler
 * @param {{ target?: string }} [options] target: hear only events aimed at that window
 */
export async function listen(event, handler, options = {}) {
  const target = options.target || null;
  const localId = ipc().addListener(event, handler, target);
  let nativeId;
  try {
    nativeId = await invoke('plugin:event|listen', { event, target, handler: localId });
  } catch (error) {
    ipc().removeListener(event, localId);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    ipc().removeListener(event, localId);
    invoke('plugin:event|unlisten', { event, eventId: nativeId }).catch(() => {});
  };
}

/** Like listen, for the first emission only. */
export async function once(event, handler, options = {}) {
  const unlistenFn = await listen(event, (e) => {
    unlistenFn();
    handler(e);
  }, options);
  return unlistenFn;
}

/** Ends a subscription made with listen. */
export function unlisten(unlistenFn) {
  if (typeof unlistenFn === 'function') unlistenFn();
}

/** Emits `event` with `payload` to every window (this page's listeners included). */
export function emit(event, payload) {
  return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
}

/** Emits `event` to the window labelled `target`. */
export function emitTo(target, event, payload) {
  return invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload });
}

export { currentWindowLabel };
