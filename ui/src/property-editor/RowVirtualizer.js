// The window of body rows drawn for a long table, from the virtualizer library.
import { Virtualizer, elementScroll, observeElementOffset, observeElementRect } from '@tanstack/virtual-core';

export const ROW_HEIGHT = 28;
export const OVERSCAN = 10;

export class RowVirtualizer {
  constructor({ rowHeight = ROW_HEIGHT, overscan = OVERSCAN } = {}) {
    this.rowHeight = rowHeight;
    this.overscan = overscan;
    this.virtualizer = null;
    this.scrollElement = null;
    this.onChange = null;
    this.lastRange = null;
  }

  /** Follows `scrollElement` for `count` rows; `onChange` runs when the window moves. */
  attach(scrollElement, count, onChange) {
    this.onChange = onChange;
    // The same rows in the same scroller: the library's window stands (each body update, a
    // search keystroke among them, attaches again).
    if (this.virtualizer && this.scrollElement === scrollElement && this.virtualizer.options.count === count) {
      const range = this.range();
      this.lastRange = `${range.start}:${range.end}`;
      return;
    }
    // The caller draws after attaching; the library's first notices are not window moves.
    this.attaching = true;
    const options = {
      count, getScrollElement: () => scrollElement, estimateSize: () => this.rowHeight, overscan: this.overscan,
      scrollToFn: elementScroll, observeElementRect, observeElementOffset,
      initialRect: { width: 0, height: scrollElement.clientHeight || 400 },
      onChange: () => {
        if (this.attaching) return;
        const range = this.range();
        const key = `${range.start}:${range.end}`;
        if (key !== this.lastRange) {
          this.lastRange = key;
          this.onChange?.();
        }
      },
    };
    try {
      if (!this.virtualizer || this.scrollElement !== scrollElement) {
        this.cleanupFn?.();
        this.virtualizer = new Virtualizer(options);
        this.scrollElement = scrollElement;
        this.cleanupFn = this.virtualizer._didMount();
      } else {
        this.virtualizer.setOptions({ ...this.virtualizer.options, ...options });
      }
      this.virtualizer._willUpdate();
    } finally {
      this.attaching = false;
    }
    const range = this.range();
    this.lastRange = `${range.start}:${range.end}`;
  }

  /** Measured height of a drawn row, so the spacers match the real rows. */
  setRowHeight(height) {
    if (height > 0 && Math.abs(height - this.rowHeight) > 0.5) {
      this.rowHeight = height;
      this.virtualizer?.measure();
    }
  }

  /** {start, end} (end exclusive) of the rows to draw among `count`. */
  range(count = this.virtualizer?.options.count ?? 0) {
    // Until the library has measured the scroll container (one not yet in the page has no size),
    // its window says nothing.
    const measured = (this.virtualizer?.scrollRect?.height ?? 0) > 0;
    const items = measured ? this.virtualizer.getVirtualItems() : [];
    if (!items.length) {
      const height = this.scrollElement?.clientHeight || 400;
      return { start: 0, end: Math.min(count, Math.ceil(height / this.rowHeight) + 20) };
    }
    return { start: items[0].index, end: Math.min(count, items[items.length - 1].index + 1) };
  }

  cleanup() {
    this.cleanupFn?.();
    this.virtualizer = null;
    this.scrollElement = null;
  }
}
