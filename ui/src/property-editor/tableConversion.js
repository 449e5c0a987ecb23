// The tool server's table ({headers, rows} in either key case, rows as lists or objects) turned
// into the editor's {columns, data}, with masses shown in kilograms.
const MASS_HEADER = /^mass\s*(\(kg\))?$/i;

export const isMassHeader = (header) => typeof header === 'string' && MASS_HEADER.test(header.trim());

export function normalizeMassHeaders(headers) {
  if (!Array.isArray(headers)) return [];
  return headers.map((header) => (isMassHeader(header) ? 'Mass (kg)' : header));
}

/** Grams to kilograms unless the header already says kg; an empty or null mass stays empty. */
export function formatMassValue(header, value) {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string' && value.trim() === '') return '';
  if (typeof value === 'boolean') return value;
  const number = Number(value);
  if (!Number.isFinite(number)) return value;
  const inKilograms = /\(kg\)/i.test(String(header));
  return (inKilograms ? number : number / 1000).toFixed(1);
}

export function buildRowObjects(headers, rows, { convertMass = true } = {}) {
  const received = Array.isArray(headers) ? headers : [];
  const keys = normalizeMassHeaders(received);
  const mass = received.map((header) => convertMass && isMassHeader(header));
  return (Array.isArray(rows) ? rows : []).map((row) => {
    const object = {};
    const isList = Array.isArray(row);
    const isObject = !isList && row !== null && typeof row === 'object';
    received.forEach((header, i) => {
      let value = isList ? row[i] : isObject ? row[header] : '';
      if (mass[i]) value = formatMassValue(header, value);
      else if (value === undefined) value = '';
      object[keys[i]] = value;
    });
    return object;
  });
}

export const isPropertyTable = (value) => !!value && Array.isArray(value.columns) && Array.isArray(value.data);

/** The headers and rows of a raw table, or null; `upperFirst` says which key case is tried first. */
export function rawParts(value, upperFirst = true) {
  if (!value || typeof value !== 'object') return null;
  const upper = [value.Headers, value.Rows];
  const lower = [value.headers, value.rows];
  for (const [headers, rows] of upperFirst ? [upper, lower] : [lower, upper]) {
    if (Array.isArray(headers) && Array.isArray(rows)) return { headers, rows };
  }
  return null;
}

export function toPropertyTable(value, { convertMass = true } = {}) {
  if (isPropertyTable(value)) return value;
  const raw = rawParts(value, true);
  if (!raw) return null;
  return { columns: normalizeMassHeaders(raw.headers), data: buildRowObjects(raw.headers, raw.rows, { convertMass }) };
}

export function toRowObjectList(value) {
  if (Array.isArray(value)) return value;
  const raw = rawParts(value, false);
  if (!raw) return [];
  const first = raw.rows[0];
  if (first === null || typeof first !== 'object') return [];
  return buildRowObjects(raw.headers, raw.rows, { convertMass: false });
}
