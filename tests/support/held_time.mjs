// A state the page ends by itself (a notice, a toast, a dialog that closes after its thanks),
// judged on the page's own clock while a test holds it: the same for the chromium pages, whose
// clock is Playwright's, and the real window's, whose timeouts the test holds in the page.
import assert from "node:assert/strict";

// Runs a held clock through `timeline`, [ms after `from`, state] pairs in order of time, and checks
// what `read()` answers: the first pair's state now, and each later one's from its moment on, with
// the state before still there 1 ms before it. `clock` gives the page's time: { now(), runFor(ms) }.
export async function expectTimeline(clock, from, read, timeline) {
  const runTo = async (at) => {
    const now = await clock.now();
    assert.ok(at >= now, `the page's clock is at ${now}, past ${at}`);
    await clock.runFor(at - now);
  };
  const [[start, first], ...rest] = timeline;
  const now = await clock.now();
  if (from + start > now) await runTo(from + start);
  assert.equal(await read(), first, `at ${Math.max(start, now - from)} ms`);
  let before = first;
  for (const [after, next] of rest) {
    await runTo(from + after - 1);
    assert.equal(await read(), before, `still at ${after - 1} ms`);
    await runTo(from + after);
    assert.equal(await read(), next, `at ${after} ms`);
    before = next;
  }
}
