// The page's cancel request to the tool server: a signal file in the temporary folder that
// the server may watch for.
import { BaseDirectory, mkdir, writeTextFile } from '../lib/framework/fs.js';

export const SIGNAL_FOLDER = 'harnumcp-signals';

export function signalPath(requestId) {
  const clean = String(requestId ?? '').replace(/[^A-Za-z0-9_-]/g, '');
  if (!clean || clean !== requestId) throw new Error('Invalid request ID format');
  return `${SIGNAL_FOLDER}/harnumcp-cancel-${clean}.signal`;
}

/** Writes the signal for `requestId`, creating its folder first; answers the relative path. */
export async function writeCancelSignal(requestId, fs = { mkdir, writeTextFile }) {
  const path = signalPath(requestId);
  await fs.mkdir(SIGNAL_FOLDER, { baseDir: BaseDirectory.Temp, recursive: true });
  await fs.writeTextFile(path, new Date().toISOString(), { baseDir: BaseDirectory.Temp });
  return path;
}
