// The assembly cache's envelope text made a slice at a time: a table of 10,000 rows is some
// twenty million characters, too much to make between two frames. The result is exactly the
// text of JSON.stringify(envelope, null, 2).
import { cacheEnvelope } from '../services/cacheManager.js';

// Only missing values become empty text: a quantity of 0 or a false flag is data.
export const cacheValue = (value) => (value === undefined || value === null ? '' : value);

/** The cache form of the editor's rows, {Headers, Rows}, as a head and a list of row items. */
export function editedCacheSource(columns, data) {
  const names = [...columns];
  return { key: 'Rows', head: { Headers: names, Rows: null }, count: data.length,
    item: (i) => names.map((column) => cacheValue(data[i][column])) };
}

/** The tool's table as received, {headers, rows}. */
export function rawCacheSource(headers, rows) {
  return { key: 'rows', head: { headers, rows: null }, count: rows.length, item: (i) => rows[i] };
}

export class SlicedCacheText {
  /** `source`: {key, head (the data value, its list under `key`), count, item (i) → the list's i-th value}. */
  constructor({ key, head, count, item }) {
    this.count = count;
    this.item = item;
    this.next = 0;
    this.slices = [];
    const token = `\u0000list ${Math.random()}`;
    const frame = JSON.stringify(cacheEnvelope({ ...head, [key]: token }), null, 2);
    const at = frame.indexOf(JSON.stringify(token));
    const lineStart = frame.lastIndexOf('\n', at) + 1;
    const indent = frame.slice(lineStart, at).match(/^ */)[0].length;
    this.before = frame.slice(0, at);
    this.after = frame.slice(at + JSON.stringify(token).length);
    this.pad = ' '.repeat(indent + 2);
    this.closing = `\n${' '.repeat(indent)}]`;
    this.itemCharacters = 0;
  }

  /** Characters of the text made so far: the whole text's length once `done`, less before. */
  get length() {
    const separators = Math.max(0, this.next - 1) * 2;
    const list = this.count ? 2 + this.itemCharacters + separators + this.closing.length : 2;
    return this.before.length + list + this.after.length;
  }

  get done() { return this.next >= this.count; }

  /** Makes list items until `budgetMs` has passed; answers whether the text is complete. */
  step(budgetMs = Infinity) {
    const until = performance.now() + budgetMs;
    const pieces = [];
    const newline = `\n${this.pad}`;
    while (this.next < this.count) {
      // A list holds null where a value has no JSON, as JSON.stringify writes it.
      const text = JSON.stringify(this.item(this.next), null, 2) ?? 'null';
      const piece = this.pad + text.replaceAll('\n', newline);
      this.itemCharacters += piece.length;
      pieces.push(piece);
      this.next += 1;
      if ((this.next & 15) === 0 && performance.now() >= until) break;
    }
    if (pieces.length) this.slices.push(pieces.join(',\n'));
    return this.done;
  }

  text() {
    this.step();
    if (!this.count) return `${this.before}[]${this.after}`;
    return `${this.before}[\n${this.slices.join(',\n')}${this.closing}${this.after}`;
  }
}
