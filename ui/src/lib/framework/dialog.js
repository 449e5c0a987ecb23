// The native file dialogs. A picked path may then be read or written through fs.js.
import { invoke } from './core.js';

/**
 * @param {{ title?: string, multiple?: boolean, directory?: boolean, defaultPath?: string,
 *           filters?: {name: string, extensions: string[]}[] }} [options]
 * @returns {Promise<string|string[]|null>} the chosen path (a list with multiple), or null
 */
export function open(options = {}) {
  return invoke('plugin:dialog|open', { ...options });
}

/**
 * @param {{ title?: string, defaultPath?: string, filters?: {name: string, extensions: string[]}[] }} [options]
 * @returns {Promise<string|null>}
 */
export function save(options = {}) {
  return invoke('plugin:dialog|save', { ...options });
}
