// Label widths for the fit from the font's own advances: each character and each pair of
// neighbours is measured once with the canvas (a pair gives its kerning), so a label costs
// lookups instead of a measurement of its own; the fit of ten thousand distinct labels would
// otherwise measure ten thousand texts. Only text the engine shapes pair by pair is estimated
// (Latin letters, common punctuation and symbols, no "ff" ligature run; other scripts come
// from other fonts in runs of their own); anything else answers null and is measured.
const SIMPLE = /^[\u0020-\u007e\u00a0-\u024f\u2010-\u2027\u2030-\u205e\u20a0-\u20c0]*$/;

export class TreeHierarchyLabelWidths {
  constructor() {
    this.fonts = new Map();
  }

  #tableOf(font) {
    let table = this.fonts.get(font);
    if (!table) {
      table = { chars: new Map(), pairs: new Map() };
      this.fonts.set(font, table);
    }
    return table;
  }

  /** The width of `label` in `font` on `ctx`, or null when it must be measured. */
  estimate(ctx, font, label) {
    if (!ctx || !SIMPLE.test(label) || label.includes('ff')) return null;
    const { chars, pairs } = this.#tableOf(font);
    const measure = (text) => {
      if (ctx.font !== font) ctx.font = font;
      return ctx.measureText(text).width;
    };
    let width = 0;
    let previous = -1;
    for (let i = 0; i < label.length; i++) {
      const code = label.charCodeAt(i);
      let advance = chars.get(code);
      if (advance === undefined) {
        advance = measure(label[i]);
        chars.set(code, advance);
      }
      width += advance;
      if (previous >= 0) {
        const key = previous * 65536 + code;
        let kerning = pairs.get(key);
        if (kerning === undefined) {
          kerning = measure(label[i - 1] + label[i]) - chars.get(previous) - advance;
          pairs.set(key, kerning);
        }
        width += kerning;
      }
      previous = code;
    }
    return width;
  }

  clear() { this.fonts.clear(); }
}
