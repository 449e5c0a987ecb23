// Cell blocks on the clipboard as tab-separated text: cells split by tabs, rows by line feeds.

export const formatClipboardTable = (values) => values.map((line) => line.join('\t')).join('\n');

/**
 * The rows of values in a clipboard text. Empty lines count only when the text ends with a line
 * feed (the last, empty one dropped); a carriage return before a line feed is no part of a value.
 */
export function parseClipboardTable(text) {
  let lines = String(text ?? '').split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
  if (String(text ?? '').endsWith('\n')) lines.pop();
  else lines = lines.filter((line) => line !== '');
  return lines.map((line) => line.split('\t'));
}

/**
 * Where each pasted value goes from the focus at (row, col): clipped at the last displayed row
 * and the last shown column, values for columns that cannot be edited skipped.
 */
export function planPaste(lines, { row, col, rowCount, columns, isEditable }) {
  const writes = [];
  lines.forEach((values, i) => {
    const target = row + i;
    if (target >= rowCount) return;
    values.forEach((value, j) => {
      const column = columns[col + j];
      if (column === undefined || !isEditable(column)) return;
      writes.push({ row: target, column, value });
    });
  });
  return writes;
}
