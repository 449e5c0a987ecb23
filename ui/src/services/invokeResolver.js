// Finds the function the page calls native commands with.
import { appLogger } from '../lib/shared/Logger.js';

// The framework's internal bridge (always injected) and its optional public object (not
// published by this application, so never found here), whose `legacy` sub-object holds the
// invoke function of the framework's earlier interface.
const BRIDGE = '__VELTO_IPC__';
const PUBLIC_API = '__VELTO__';
const CACHED_INVOKE = '__VELTO_INVOKE__';

const fn = (value) => typeof value === 'function';

export class InvokeResolver {
  resolve(win = globalThis.window) {
    if (!win) {
      appLogger.debug('[invokeResolver] No window: not running in a browser context');
      return null;
    }
    const bridge = win[BRIDGE];
    const api = win[PUBLIC_API];
    if (!bridge && !api) {
      appLogger.error('[invokeResolver] The page runs outside the application window and cannot continue');
      return null;
    }
    if (fn(win[CACHED_INVOKE])) return win[CACHED_INVOKE];
    if (bridge && fn(bridge.invoke)) return bridge.invoke.bind(bridge);
    if (fn(win.invoke)) return win.invoke;
    if (api) {
      if (fn(api.invoke)) return api.invoke.bind(api);
      if (api.core && fn(api.core.invoke)) return api.core.invoke.bind(api.core);
      if (api.legacy && fn(api.legacy.invoke)) return api.legacy.invoke.bind(api.legacy);
    }
    for (const name of Object.keys(win)) {
      if (name.toLowerCase().includes('invoke') && fn(win[name])) {
        appLogger.warn('Experimental invoke fallback: ' + name);
        return win[name];
      }
    }
    appLogger.error('[invokeResolver] No invoke function found');
    return null;
  }
}
