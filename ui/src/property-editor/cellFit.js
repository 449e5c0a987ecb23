// Whether a cell's text fits its column. A cell whose text may be wider is clipped with an
// ellipsis; one whose text fits is not, since every clipped box is a clip of its own that the
// page builds, paints and composites in each frame it is drawn, and most values fit.

// Room the cell's padding (12 px a side) and its right border leave, and a pixel to spare:
// the text is measured apart from the cell, so a fraction of a pixel may differ.
const INSET = 26;

export const FITS_CLASS = 'text-fits';

// Texts of these characters are measured a character at a time, each width learnt once; others
// (combining marks, scripts whose glyphs join) as a whole.
const SIMPLE_BELOW = 0x300;

export class CellFit {
  constructor() {
    this.context = null;
    this.font = '';
    this.size = 0;
    // Counts the fonts learnt: a row fitted under an earlier one is fitted again.
    this.generation = 0;
    this.widths = new Float64Array(SIMPLE_BELOW);
  }

  /** Reads the cells' font from a drawn cell's content box; until then no text counts as fitting. */
  learnFont(content) {
    if (!content?.isConnected) return;
    const style = getComputedStyle(content);
    if (!style.fontSize) return;
    this.context ??= document.createElement('canvas').getContext('2d');
    if (!this.context) return;
    this.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    this.size = parseFloat(style.fontSize);
    this.context.font = this.font;
    this.widths.fill(-1);
    this.generation += 1;
  }

  /** A font loaded or changed: the widths measured so far may be wrong. */
  forget() { this.font = ''; }

  fits(text, columnWidth) {
    if (text === '') return true;
    if (!this.font) return false;
    const room = columnWidth - INSET;
    // No glyph of a text font is wider than two of its em: short texts need no measuring.
    if (text.length * 2 * this.size <= room) return true;
    // The sum of the characters' own widths: kerning moves a pair by a fraction of a pixel, which
    // the cell's padding takes.
    let width = 0;
    for (let i = 0; i < text.length; i += 1) {
      const code = text.charCodeAt(i);
      if (code >= SIMPLE_BELOW) return this.context.measureText(text).width <= room;
      let advance = this.widths[code];
      if (advance < 0) advance = this.widths[code] = this.context.measureText(text[i]).width;
      width += advance;
      if (width > room) return false;
    }
    return true;
  }
}
