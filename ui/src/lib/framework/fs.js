// File access within the application's scope: its own folders, the temporary folder and the
// paths the user picked in a dialog.
import { invoke } from './core.js';

export const BaseDirectory = Object.freeze({
  Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8,
  Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15,
  AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22,
  Template: 23,
});

function options(given) {
  const out = {};
  if (given && given.baseDir !== undefined) out.baseDir = given.baseDir;
  if (given && given.append !== undefined) out.append = !!given.append;
  if (given && given.create !== undefined) out.create = !!given.create;
  if (given && given.createNew !== undefined) out.createNew = !!given.createNew;
  if (given && given.recursive !== undefined) out.recursive = !!given.recursive;
  return out;
}

function toBytes(answer) {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer)) return Uint8Array.from(answer);
  throw new Error('unexpected answer for a file read');
}

/** The file's bytes. */
export async function readFile(path, opts) {
  return toBytes(await invoke('plugin:fs|read_file', { path, options: options(opts) }));
}

/** The file's text, decoded as UTF-8. */
export async function readTextFile(path, opts) {
  const bytes = toBytes(await invoke('plugin:fs|read_text_file', { path, options: options(opts) }));
  return new TextDecoder().decode(bytes);
}

/** Writes `data` as the whole file (or appends with { append: true }). */
export function writeTextFile(path, data, opts) {
  return invoke('plugin:fs|write_text_file', { path, data: String(data), options: options(opts) });
}

function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return Uint8Array.from(data);
}

/**
 * Writes bytes as the whole file (or appends with { append: true }). The bytes go as the call's
 * body, as they are; the path and options ride in its headers.
 */
export function writeFile(path, data, opts) {
  return invoke('plugin:fs|write_file', bytesOf(data), {
    headers: { path: encodeURIComponent(String(path)), options: JSON.stringify(options(opts)) },
  });
}

export const exists = (path, opts) => invoke('plugin:fs|exists', { path, options: options(opts) });
export const mkdir = (path, opts) => invoke('plugin:fs|mkdir', { path, options: options(opts) });
export const remove = (path, opts) => invoke('plugin:fs|remove', { path, options: options(opts) });
export const readDir = (path, opts) => invoke('plugin:fs|read_dir', { path, options: options(opts) });
