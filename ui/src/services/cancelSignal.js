// The page's cancel request to the tool server: a signal file in the temporary folder that
// the server watches. The server makes the folder as its own private one; the page never does,
// and writes only a new file there, never through a name someone else put in place.
import { BaseDirectory, writeTextFile } from '../lib/framework/fs.js';

export const SIGNAL_FOLDER = 'harnumcp-signals';

export function signalPath(requestId) {
  const clean = String(requestId ?? '').replace(/[^A-Za-z0-9_-]/g, '');
  if (!clean || clean !== requestId) throw new Error('Invalid request ID format');
  return `${SIGNAL_FOLDER}/harnumcp-cancel-${clean}.signal`;
}

/** Writes the signal for `requestId` as a new file; answers the relative path. */
export async function writeCancelSignal(requestId, fs = { writeTextFile }) {
  const path = signalPath(requestId);
  await fs.writeTextFile(path, new Date().toISOString(), { baseDir: BaseDirectory.Temp, createNew: true });
  return path;
}
