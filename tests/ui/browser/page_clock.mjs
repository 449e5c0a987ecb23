// The page's own time held by a test that looks at something the page ends by itself (a notice,
// a toast, a dialog that closes after its thanks): held from before the action that brings it,
// the state stays while the test reads and photographs it however slow the machine is, and the
// test then runs the clock to the moments the page ends it. Playwright's clock belongs to the
// browser context, so a page whose clock is held has a context of its own; the file's other
// pages keep the real clock.
import assert from 'node:assert/strict';
import { expectTimeline as expectHeldTimeline } from '../../support/held_time.mjs';
import { hangBound } from '../../support/timing.mjs';

// One frame of the page's time: a held page draws in steps of it.
export const FRAME_MS = 16;
// The clock is held at a time this far ahead of the page's, which a call normally reaches in
// time; the page's timers due before it run as they would on a slow machine.
const HOLD_AHEAD_MS = 250;

// A page in a fresh context of `browser` (launchChromium's) whose clock is installed before any
// of the page's scripts runs: it follows real time until held. The context goes with the page.
export async function newClockedPage(browser, { permissions = [] } = {}) {
  const context = await browser.context.browser().newContext();
  context.setDefaultTimeout(hangBound());
  if (permissions.length) await context.grantPermissions(permissions);
  await context.clock.install();
  const page = await context.newPage();
  page.once('close', () => { context.close().catch(() => {}); });
  return page;
}

// Stops the page's time. A call that reaches the page after the time it names has passed fails
// and leaves the clock held; it is then made again from the held time.
export async function holdClock(page) {
  for (let tries = 1; ; tries += 1) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + HOLD_AHEAD_MS);
      return;
    } catch (error) {
      if (tries === 3 || !/past/.test(String(error?.message))) throw error;
    }
  }
}

export const releaseClock = (page) => page.clock.resume();

// The page's time in milliseconds (its performance.now()).
export const pageNow = (page) => page.evaluate(() => performance.now());

// Runs the held clock a frame at a time until `ready` (a page function of `arg`) answers a true
// value, and answers it. The fake bridge's answers and the page's frames wait on the held clock;
// it never runs ahead of real time, so a time-out of the page's own comes no earlier than it would.
export async function runClockUntil(page, ready, arg) {
  const bound = Date.now() + hangBound();
  let last = Date.now();
  for (;;) {
    const value = await page.evaluate(ready, arg);
    if (value) return value;
    const now = Date.now();
    if (now > bound) throw new Error(`not reached within ${hangBound()} ms: ${ready}`);
    await page.clock.runFor(Math.max(1, Math.min(FRAME_MS, now - last)));
    last = now;
  }
}

// Holds the page's clock, does `action` (the test's click, say), and runs the held clock until
// `shown` (a page function of `arg`) holds; answers the page's time at which it came to hold,
// taken when the page made it so, which is when the page's timers for it start.
export async function holdUntilShown(page, shown, arg, action) {
  await holdClock(page);
  const key = `__shownAt_${Math.random().toString(36).slice(2)}`;
  // `shown` goes in as part of the script's text: the observer calls it later, outside this
  // evaluation, where the page's policy allows no eval.
  const already = await page.evaluate(`(() => {
    const shown = ${shown};
    const arg = ${JSON.stringify(arg ?? null)};
    if (shown(arg)) return true;
    const observer = new MutationObserver(() => {
      if (!shown(arg)) return;
      window[${JSON.stringify(key)}] = performance.now();
      observer.disconnect();
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    return false;
  })()`);
  assert.equal(already, false, `shown before the action: ${shown}`);
  await action();
  return (await runClockUntil(page, (name) => name in window && { at: window[name] }, key)).at;
}

// Runs the held clock through `timeline`, [ms after `from`, state] pairs (support/held_time.mjs),
// with `state` a page function of `arg`.
export const expectTimeline = (page, from, state, arg, timeline) => expectHeldTimeline(
  { now: () => pageNow(page), runFor: (ms) => page.clock.runFor(ms) }, from, () => page.evaluate(state, arg ?? null), timeline);
