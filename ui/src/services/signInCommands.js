// The native side of the sign-in: the local callback server, the exchange of the returned code
// and the deep links that bring it back.
import { invoke as nativeInvoke } from '../lib/framework/core.js';
import { listen as nativeListen } from '../lib/framework/event.js';

export const DEEP_LINK_EVENT = 'deep-link-received';

export function createSignInCommands({ invoke = (command, args) => nativeInvoke(command, args), listen = nativeListen } = {}) {
  return {
    startServer: () => invoke('start_auth_server'),
    stopServer: () => invoke('stop_auth_server'),
    startupDeepLink: () => invoke('get_startup_deep_link'),
    exchangeCode: (request) => invoke('exchange_auth_code', request),
    /** Resolves with the function that ends the subscription. */
    onDeepLink: (handler) => listen(DEEP_LINK_EVENT, handler),
  };
}
