// Idle periods that run when the test says so: `runAll()` runs every queued, uncancelled period
// and answers how many ran.
export function manualIdle() {
  const queue = [];
  const idle = (run) => {
    const entry = { run };
    queue.push(entry);
    return () => { entry.cancelled = true; };
  };
  idle.runAll = () => {
    let slices = 0;
    while (queue.length) {
      const entry = queue.shift();
      if (!entry.cancelled) {
        entry.run(0);
        slices += 1;
      }
    }
    return slices;
  };
  return idle;
}
