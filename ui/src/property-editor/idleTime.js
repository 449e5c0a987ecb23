// Work done between frames, a slice at a time.
const SLICE_MS = 8;

/** Runs `run(budgetMs)` in the next idle period, or after the next frame; answers a cancel function. */
export function nextIdle(run) {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback((deadline) => run(Math.max(4, Math.min(SLICE_MS, deadline.timeRemaining()))),
      { timeout: 1000 });
    return () => window.cancelIdleCallback(id);
  }
  let timer = null;
  const frame = requestAnimationFrame(() => { timer = setTimeout(() => run(SLICE_MS), 0); });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
