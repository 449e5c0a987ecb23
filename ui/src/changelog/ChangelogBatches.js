// The change log's row bodies in their scroller, with only the rows near the view in the engine's
// style and layout: the others are hidden and their room is kept by their body's padding, as a
// run of rows at a guessed height. WebKit styles the rows inside an off-screen
// content-visibility box even though it skips their layout and paint, so that skip would cost
// every batch its full style; a hidden row costs none. A body shows one run of its rows, grown
// in either direction as the view comes near; rows once shown stay shown. Each row is handed to
// `onShow` as it is first shown, before it is laid out, so that what only a shown row needs (its
// editor) is made for it then.
const GUESS_PX = 48;
// The shortest row: a one-line text cell or the one-line description editor with its padding.
const SHORTEST_PX = 36;

export class ChangelogBatches {
  /** `scroller`: the element that scrolls the table; `win`: its window; `onShow(row)`: a row first shown. */
  constructor(scroller, win, onShow = () => {}) {
    this.scroller = scroller;
    this.win = win;
    this.onShow = onShow;
    this.bodies = [];
    this.rowHeight = GUESS_PX;
    this.measured = false;
    // Where the view was when last looked at (its top and height), null before the first look.
    this.seen = null;
  }

  reset() {
    this.bodies = [];
    this.seen = null;
  }

  /**
   * Notes where the view is. Called before a frame's rows are added, the layout is still the one
   * the last frame made, so reading it costs nothing; after, it would lay the table out at once.
   */
  look() {
    const view = this.scroller?.clientHeight;
    if (view) this.seen = { top: this.scroller.scrollTop, height: view };
  }

  /**
   * Whether the last body added may stand within reach of the view: only then is it worth
   * laying the table out to find out, while the batches are drawn.
   */
  mayReachLast() {
    if (!this.seen) return true;
    const last = this.bodies.at(-1);
    let top = 0;
    for (const batch of this.bodies) if (batch !== last) top += batch.rows.length * batch.unit;
    return top < this.seen.top + 3 * this.seen.height;
  }

  /**
   * Hides the rows of `body` (not yet in the document) but those that the view may show at once:
   * for the first body the rows a window's height holds at the shortest row, for a later one none.
   */
  add(body, rows) {
    const first = !this.bodies.length;
    const fits = first ? Math.ceil((this.win?.innerHeight ?? Infinity) / SHORTEST_PX) : 0;
    const batch = { body, rows, from: 0, to: Math.min(rows.length, fits), unit: this.rowHeight };
    for (let i = 0; i < batch.to; i++) this.onShow(rows[i]);
    for (let i = batch.to; i < rows.length; i++) rows[i].hidden = true;
    this.#pad(batch);
    this.bodies.push(batch);
  }

  // Shown rows are laid out at their own height; the hidden ones before and after at the guess.
  #pad(batch) {
    batch.unit = this.rowHeight;
    const { style } = batch.body;
    style.paddingTop = batch.from ? `${batch.from * batch.unit}px` : '';
    style.paddingBottom = batch.to < batch.rows.length ? `${(batch.rows.length - batch.to) * batch.unit}px` : '';
  }

  // Grows the shown run to take in [from, to) (or makes it that, when nothing is shown yet).
  #show(batch, from, to) {
    const empty = batch.from === batch.to;
    const [start, end] = empty ? [from, to] : [Math.min(from, batch.from), Math.max(to, batch.to)];
    for (let i = start; i < end; i++) {
      if (empty || i < batch.from || i >= batch.to) {
        this.onShow(batch.rows[i]);
        batch.rows[i].hidden = false;
      }
    }
    [batch.from, batch.to] = [start, end];
    this.#pad(batch);
  }

  /** Shows the rows within a view's height above and below the view. */
  revealNear() {
    const { scroller } = this;
    const view = scroller?.clientHeight;
    if (!view) return;
    this.seen = { top: scroller.scrollTop, height: view };
    if (!this.bodies.some((b) => b.from > 0 || b.to < b.rows.length)) return;
    if (!this.measured) this.#measure();
    const box = scroller.getBoundingClientRect();
    const origin = box.top - scroller.scrollTop;
    const low = scroller.scrollTop - view;
    const high = scroller.scrollTop + 2 * view;
    // Every body's place is read before any changes, so that the layout is made once.
    const plans = [];
    for (const batch of this.bodies) {
      const { from, to, unit, rows: { length: n } } = batch;
      if (from === 0 && to === n) continue;
      const rect = batch.body.getBoundingClientRect();
      const [top, bottom] = [rect.top - origin, rect.bottom - origin];
      if (bottom < low || top > high) continue;
      let [start, end] = [from, to];
      if (from === to) {
        // Nothing shown yet: the rows that stand where the view is, at the guessed height.
        start = Math.min(n - 1, Math.max(0, Math.floor((low - top) / unit)));
        end = Math.min(n, Math.max(start + 1, Math.ceil((high - top) / unit)));
      } else {
        if (from > 0 && top + from * unit > low) start = Math.max(0, Math.floor((Math.max(low, top) - top) / unit));
        const tail = bottom - (n - to) * unit;
        if (to < n && tail < high) end = Math.min(n, to + Math.ceil((high - tail) / unit));
      }
      if (start !== from || end !== to) plans.push([batch, start, end]);
    }
    if (!plans.length) return;
    const anchor = this.#anchor(box);
    for (const [batch, start, end] of plans) this.#show(batch, start, end);
    // Rows shown above the view come at their own height rather than the guessed one: what the
    // view showed stays where it was.
    if (anchor) {
      const moved = anchor.row.getBoundingClientRect().top - anchor.top;
      if (moved) scroller.scrollTop += moved;
    }
  }

  /**
   * Shows the row after `row` (before it, with `step` -1), across bodies, so that a Tab from
   * `row` reaches it: the scroll that brings rows near comes a frame later, and keys pressed
   * faster than frames would pass over the hidden rows.
   */
  revealBeside(row, step) {
    let at = this.bodies.findIndex((batch) => batch.body === row.parentElement);
    if (at < 0) return;
    let index = this.bodies[at].rows.indexOf(row) + step;
    if (index < 0 || index >= this.bodies[at].rows.length) {
      at += step;
      if (at < 0 || at >= this.bodies.length) return;
      index = step > 0 ? 0 : this.bodies[at].rows.length - 1;
    }
    const batch = this.bodies[at];
    if (batch.rows[index].hidden) this.#show(batch, index, index + 1);
  }

  /** Shows every row of the bodies that `range` (a selection's) touches, so that a copy holds them. */
  revealRange(range) {
    for (const batch of this.bodies) {
      if ((batch.from > 0 || batch.to < batch.rows.length) && range.intersectsNode(batch.body)) this.#show(batch, 0, batch.rows.length);
    }
  }

  // The height of a shown row, from the first body's shown run once it is laid out.
  #measure() {
    const batch = this.bodies.find((b) => b.to > b.from);
    if (!batch) return;
    const first = batch.rows[batch.from].getBoundingClientRect();
    const last = batch.rows[batch.to - 1].getBoundingClientRect();
    const height = (last.bottom - first.top) / (batch.to - batch.from);
    if (height > 0) {
      this.rowHeight = height;
      this.measured = true;
    }
  }

  // A shown row at the top of the view, and where it stands.
  #anchor(box) {
    const head = this.scroller.querySelector('thead')?.getBoundingClientRect().bottom ?? box.top;
    const hit = this.scroller.ownerDocument.elementFromPoint?.(box.left + 8, Math.max(head, box.top) + 2);
    const row = hit?.closest?.('.changelog-row');
    return row && !row.hidden ? { row, top: row.getBoundingClientRect().top } : null;
  }
}
