// Opens a web, mail or phone address with the system's default handler.
import { invoke } from './core.js';

export function open(path) {
  return invoke('plugin:shell|open', { path });
}
