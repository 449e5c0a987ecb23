// File names, paths and texts of the export and the sending: pure functions, so every rule can
// be checked by itself.

const FORBIDDEN = /[\\/:*?<>|"]/g;
// Tab and line feed are white space and become blanks first; what is left of 0-31 goes.
const CONTROLS = /[\u0000-\u001f]/g;
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;
const MAX_NAME = 200;

const text = (value) => (value === undefined || value === null ? '' : String(value));
const cap = (value, max) => Array.from(value).slice(0, max).join('');
const tidyEnd = (value) => value.replace(/[. ]+$/, '');

/** A name Windows accepts as a file name: no separators or wildcards, no device names, <= 200 characters. */
export function sanitizeFileName(value) {
  let name = text(value).replace(FORBIDDEN, '_').replace(/\s+/g, ' ').replace(CONTROLS, '').trim();
  name = tidyEnd(cap(tidyEnd(name), MAX_NAME)).trim();
  const reserved = RESERVED.exec(name);
  if (reserved) name = `${reserved[1]}_${reserved[2] ?? ''}`;
  return name || 'export';
}

export const PATH_COLUMNS = ['filepath', 'filePath', 'FilePath', 'file_path', 'path', 'filename', 'fileName', 'file', 'File Path'];
const NAME_KEYS = ['Part Name', 'PartName', 'Name', 'File Name', 'FileName', 'Title'];
const DRAWING_KEYS = ['DrawingPath', 'drawingPath', 'Drawing', 'drawing', 'SLDDRW', 'slddrw', 'Drawing File', 'DrawingFile',
  'Drawing Path', 'DrawingFullPath', 'DrawingFilePath', 'DRWPath', 'DrwPath'];

const lastElement = (path) => text(path).split(/[\\/]/).pop();
const firstText = (row, keys) => {
  for (const key of keys) {
    const value = row?.[key];
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return null;
};

/** The path column of a table: the first known name that is one of its columns. */
export const findPathColumn = (columns) => PATH_COLUMNS.find((name) => columns.includes(name)) ?? null;

export function getFileBaseName(row, path) {
  const named = firstText(row, NAME_KEYS);
  if (named) return sanitizeFileName(named);
  const last = lastElement(path);
  const dot = last.lastIndexOf('.');
  const stem = dot > 0 ? last.slice(0, dot) : last;
  return stem ? sanitizeFileName(stem) : 'export';
}

const falseLike = (value) => value === undefined || value === null || value === '' || value === 0 || value === false
  || value === '0' || (typeof value === 'string' && value.trim().toLowerCase() === 'false') || text(value).trim() === '';

/** base [+ "_" + suffix column value] [+ "_" + ending], at most 200 characters. */
export function buildExportName(row, path, { suffixColumn = null, separator = '_', customSuffixText = null } = {}) {
  let name = getFileBaseName(row, path);
  if (suffixColumn && !falseLike(row?.[suffixColumn])) name += separator + sanitizeFileName(row[suffixColumn]);
  if (customSuffixText) name += separator + sanitizeFileName(customSuffixText);
  return tidyEnd(cap(name, MAX_NAME)) || 'export';
}

export const getDirectoryOfPath = (path) => {
  const value = text(path);
  const at = Math.max(value.lastIndexOf('\\'), value.lastIndexOf('/'));
  return at < 0 ? '' : value.slice(0, at);
};

const separatorOf = (folder) => (folder.includes('/') ? '/' : '\\');

/** folder + separator + file: "/" when the folder uses it, "\" otherwise, never doubled. */
export function joinPath(folder, file) {
  const sep = separatorOf(folder);
  return folder.endsWith(sep) ? folder + file : folder + sep + file;
}

function withExtension(path, extension, keep) {
  if (keep.some((ending) => path.toLowerCase().endsWith(ending))) return path;
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const dot = path.lastIndexOf('.');
  return (dot > cut + 1 ? path.slice(0, dot) : path) + extension;
}

export const ensureStpExtension = (path) => withExtension(text(path), '.stp', ['.stp', '.step']);
export const ensurePdfExtension = (path) => withExtension(text(path), '.pdf', ['.pdf']);
export const ensureSlddrwExtension = (path) => withExtension(text(path), '.SLDDRW', ['.slddrw']);

const CAD_ENDINGS = ['.slddrw', '.sldprt', '.sldasm'];

/**
 * The drawing of a row: its drawing column, else the model itself, in the model's folder, with
 * the ending ".SLDDRW". Only a CAD ending is replaced: bracket.mk2.SLDPRT has bracket.mk2.SLDDRW.
 */
export function getDrawingFilePath(row, modelPath) {
  let drawing = firstText(row, DRAWING_KEYS);
  if (drawing && /\.(sldprt|sldasm)$/i.test(drawing)) drawing = drawing.replace(/\.(sldprt|sldasm)$/i, '.SLDDRW');
  drawing = drawing ?? text(modelPath);
  if (!/[\\/]/.test(drawing)) {
    const folder = getDirectoryOfPath(modelPath);
    if (folder) drawing = joinPath(folder, drawing);
  }
  let stem = drawing;
  let removed = false;
  for (const ending of CAD_ENDINGS) {
    if (stem.toLowerCase().endsWith(ending)) {
      stem = stem.slice(0, -ending.length);
      removed = true;
    }
  }
  if (!removed) {
    const cut = Math.max(stem.lastIndexOf('\\'), stem.lastIndexOf('/'));
    const dot = stem.lastIndexOf('.');
    if (dot > cut + 1) stem = stem.slice(0, dot);
  }
  return `${stem}.SLDDRW`;
}

/** The short reason of a failed drawing export, as the summary lists it. */
export function getDrawingErrorMessage(error) {
  const message = text(error?.message ?? error);
  const lower = message.toLowerCase();
  if (lower.includes('drawing') && lower.includes('not found')) return 'drawing file missing';
  if (lower.includes('no drawing')) return 'no drawing available';
  if (lower.includes('drawing does not exist')) return 'drawing does not exist';
  if (lower.includes('pdf')) return 'PDF export failed';
  if (message.length > 50) return 'export failed';
  return message || 'Unknown error';
}

const plural = (n, word) => `${n} ${word}${n > 1 ? 's' : ''}`;
const failures = (list) => ` (${list.map((f) => `${f.file}: ${f.error}`).join(', ')})`;

/**
 * The closing message of an export run: { kind: 'success' | 'error' | 'warning', text }, or
 * null when no file was attempted.
 */
export function exportSummary({ stepSuccess = 0, pdfSuccess = 0, stepFailures = [], pdfFailures = [] }) {
  const parts = [];
  if (stepSuccess > 0) parts.push(`Successfully exported ${plural(stepSuccess, 'STEP file')}`);
  if (pdfSuccess > 0) parts.push(`Successfully exported ${plural(pdfSuccess, 'drawing PDF')}`);
  if (stepFailures.length) parts.push(`Failed to export ${plural(stepFailures.length, 'STEP file')}${failures(stepFailures)}`);
  if (pdfFailures.length) parts.push(`Failed to export ${plural(pdfFailures.length, 'drawing PDF')}${failures(pdfFailures)}`);
  if (!parts.length) return null;
  const ok = stepSuccess + pdfSuccess > 0;
  const failed = stepFailures.length + pdfFailures.length > 0;
  return { kind: ok && failed ? 'warning' : ok ? 'success' : 'error', text: `${parts.join('. ')}.` };
}

/** Text of a progress line: controls removed, at most `max` characters; `fallback` when empty or not text. */
export function progressText(value, max, fallback = '') {
  if (typeof value !== 'string') return fallback;
  const clean = cap(value.replace(/[\u0000-\u001f\u007f]/g, ''), max);
  return clean || fallback;
}

export function progressPercent(current, total) {
  if (!Number(total)) return 0;
  const percent = Math.round((Number(current) / Number(total)) * 100);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

/**
 * Names unique within one export run, compared without case as on Windows: a second "a" becomes
 * "a_2", then "a_3"; every extension of a name is claimed together.
 */
export class ExportNameClaims {
  constructor() { this.taken = new Set(); }

  claim(folder, name, extensions) {
    for (let n = 1; ; n += 1) {
      const candidate = n === 1 ? name : `${name}_${n}`;
      const paths = extensions.map((ext) => joinPath(folder, candidate + ext).toLowerCase());
      if (paths.every((p) => !this.taken.has(p))) {
        paths.forEach((p) => this.taken.add(p));
        return candidate;
      }
    }
  }
}
