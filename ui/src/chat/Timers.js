// One-shot timers of a view part, all cleared when the part is cleaned up.
export class Timers {
  constructor() {
    this.pending = new Set();
  }

  later(fn, ms) {
    const timer = setTimeout(() => {
      this.pending.delete(timer);
      fn();
    }, ms);
    this.pending.add(timer);
  }

  clear() {
    for (const timer of this.pending) clearTimeout(timer);
    this.pending.clear();
  }
}
