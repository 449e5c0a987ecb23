// Command invocation through the framework's page bridge (window.__VELTO_IPC__).

function bridge() {
  const ipc = typeof window !== 'undefined' ? window.__VELTO_IPC__ : undefined;
  if (!ipc) throw new Error('The native bridge is not available: the page runs outside the application window');
  return ipc;
}

/** True when the page runs inside the application's window. */
export function isAvailable() {
  return typeof window !== 'undefined' && !!window.__VELTO_IPC__;
}

/**
 * Calls a native command. Resolves with its JSON answer (an ArrayBuffer for a bytes answer),
 * rejects with its error value (a text for the application's commands).
 * @param {string} command
 * @param {object|Uint8Array|ArrayBuffer} [args]
 */
export function invoke(command, args = {}, options) {
  try {
    return bridge().invoke(command, args, options);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The label of the window this page is shown in. */
export function currentWindowLabel() {
  return bridge().windowLabel;
}
