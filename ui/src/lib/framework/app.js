// The application's identity as the native side reports it.
import { invoke } from './core.js';

export const getVersion = () => invoke('plugin:app|version');
export const getName = () => invoke('plugin:app|name');
export const getIdentifier = () => invoke('plugin:app|identifier');
export const getBundleType = () => invoke('plugin:app|bundle_type');
