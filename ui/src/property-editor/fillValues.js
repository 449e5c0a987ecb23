// Values of a fill drag: a series when the whole source text is a decimal number, else copies.
const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

/**
 * For each target row (displayed positions) the text it gets. The source row keeps its own text:
 * "12 mm" or "6061-T6" are codes, not numbers, and are copied as they are.
 */
export function computeFillValues(sourceText, sourceRow, targetRows) {
  const text = sourceText === undefined || sourceText === null ? '' : String(sourceText);
  const trimmed = text.trim();
  if (!DECIMAL.test(trimmed)) return targetRows.map(() => text);
  const base = Number(trimmed);
  const point = trimmed.indexOf('.');
  const decimals = point < 0 ? 0 : trimmed.length - point - 1;
  return targetRows.map((row) => (row === sourceRow ? text : (base + (row - sourceRow)).toFixed(decimals)));
}
