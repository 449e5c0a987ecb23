// The real window's page time held by a test that looks at something the page ends by itself:
// WebDriver has no clock to hold, so the page's one-shot timers made while held wait on a clock
// of the test's, which stands still until the test runs it. Frames, intervals and Date keep real
// time: the window draws and answers as before, and what the page only plans waits.
import { expectTimeline as expectHeldTimeline } from "../../support/held_time.mjs";
import { hangBound } from "../../support/timing.mjs";

// A page function (its source goes through executeScript): holds the page's setTimeout from now
// on, installing the held clock at its first call. window.__veltoHeld.now() is the held time.
export function holdTimeouts() {
  if (window.__veltoHeld) {
    window.__veltoHeld.hold();
    return;
  }
  const native = { set: window.setTimeout.bind(window), clear: window.clearTimeout.bind(window) };
  const held = new Map();
  // A held timer let go keeps the id the page has for it.
  const moved = new Map();
  let now = 0;
  let holding = true;
  let nextId = 1e9;
  window.setTimeout = (fn, ms, ...args) => {
    if (!holding) return native.set(fn, ms, ...args);
    const id = nextId++;
    held.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, args });
    return id;
  };
  window.clearTimeout = (id) => {
    if (held.delete(id)) return;
    native.clear(moved.get(id) ?? id);
    moved.delete(id);
  };
  window.__veltoHeld = {
    now: () => now,
    hold() { holding = true; },
    // Runs the held clock `ms` on: each timer due by then in order of time (then of making), each
    // in a task of its own, so that the page's promises and observers settle in between.
    async run(ms) {
      const to = now + ms;
      for (;;) {
        let first = null;
        for (const entry of held) if (entry[1].at <= to && (!first || entry[1].at < first[1].at)) first = entry;
        if (!first) break;
        const [id, timer] = first;
        held.delete(id);
        now = timer.at;
        await new Promise((resolve) => native.set(() => {
          try {
            if (typeof timer.fn === "function") timer.fn(...timer.args);
          } finally {
            resolve();
          }
        }, 0));
      }
      now = to;
    },
    // The held timers run on real time again, each with the time it had left.
    release() {
      holding = false;
      for (const [id, timer] of held) moved.set(id, native.set(timer.fn, timer.at - now, ...timer.args));
      held.clear();
    },
  };
}

// The held clock of the page behind `script` (the driver's executeScript): { now, runFor }.
export const heldClock = (script) => ({
  now: () => script("return window.__veltoHeld.now()"),
  runFor: (ms) => script("return window.__veltoHeld.run(arguments[0])", ms),
});

export const hold = (script) => script(`return (${holdTimeouts})()`);
export const release = (script) => script("return window.__veltoHeld.release()");

// Runs the held clock a frame (16 ms) at a time, never ahead of real time, until `check()`
// answers a true value, and answers it.
export async function runHeldUntil(script, check, what) {
  const deadline = Date.now() + hangBound();
  let last = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    const now = Date.now();
    if (now > deadline) throw new Error(`${what}: not within ${hangBound()} ms`);
    await heldClock(script).runFor(Math.max(1, Math.min(16, now - last)));
    last = now;
  }
}

// Runs the held clock through `timeline` ([ms after `from`, state] pairs, support/held_time.mjs),
// with `state` a page function of `arg`.
export const expectTimeline = (script, from, state, arg, timeline) =>
  expectHeldTimeline(heldClock(script), from, () => script(`return (${state})(arguments[0])`, arg ?? null), timeline);
