// The native side of the update card: the check, the install and the two events that start a
// check and report the install's progress.
import { invoke as nativeInvoke, isAvailable as bridgeAvailable } from '../lib/framework/core.js';
import { listen as nativeListen } from '../lib/framework/event.js';

export function createUpdateCommands({ invoke = nativeInvoke, listen = nativeListen, isAvailable = bridgeAvailable } = {}) {
  return {
    isAvailable: () => isAvailable(),
    checkForUpdates: () => invoke('check_for_updates'),
    installUpdate: (updateInfo) => invoke('install_update', { updateInfo }),
    onStartupCheck: (handler) => listen('check-updates-on-startup', handler),
    onStatus: (handler) => listen('update-status', handler),
  };
}
