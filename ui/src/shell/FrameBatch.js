// Runs queued DOM updates together in the next animation frame.
export class FrameBatch {
  constructor(onError = () => {}) {
    this.queue = [];
    this.frame = null;
    this.onError = onError;
  }

  schedule(update) {
    this.queue.push(update);
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      const updates = this.queue.splice(0);
      for (const run of updates) {
        try {
          run();
        } catch (error) {
          this.onError(error);
        }
      }
    });
  }

  cancel() {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.queue = [];
  }
}
