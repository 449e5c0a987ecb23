// The page's own frames from a chromium trace: for each animation frame of the renderer's main
// thread, the wall time and the thread's CPU time of its script (animation frame callbacks), style,
// layout and paint steps. CPU time is what the frame's work costs; wall time also holds the waits
// of a machine shared with other work.
// The frame category holds BeginMainThreadFrame, an instant event: without it a "frame" would be
// each frame callback.
const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'blink'].join(',');
const STEPS = {
  FireAnimationFrame: 'script', EventDispatch: 'script', FunctionCall: 'script',
  UpdateLayoutTree: 'style', Layout: 'layout', PrePaint: 'paint', Paint: 'paint', Layerize: 'paint',
};

// `more` adds trace categories; the raw events stay readable as `events` once stopped.
export async function startFrameTrace(context, page, { more = [] } = {}) {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  await cdp.send('Tracing.start', { categories: [CATEGORIES, ...more].join(','), transferMode: 'ReportEvents' });
  return {
    events,
    async stop() {
      const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.end');
      await done;
      await cdp.detach();
      return framesOf(events);
    },
  };
}

// Frames are cut at each BeginMainThreadFrame (or, lacking those, at each animation frame firing)
// on the main thread of the renderer that ran the most animation frames.
function framesOf(events) {
  const fired = new Map();
  for (const e of events) if (e.name === 'FireAnimationFrame') fired.set(`${e.pid}:${e.tid}`, (fired.get(`${e.pid}:${e.tid}`) ?? 0) + 1);
  const main = [...fired].sort((a, b) => b[1] - a[1])[0]?.[0];
  if (!main) return [];
  const own = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ph === 'X').sort((a, b) => a.ts - b.ts);
  const begins = events.filter((e) => `${e.pid}:${e.tid}` === main && e.name === 'BeginMainThreadFrame').sort((a, b) => a.ts - b.ts);
  const cuts = (begins.length ? begins : own.filter((e) => e.name === 'FireAnimationFrame')).map((e) => e.ts);
  const frames = cuts.map((ts, i) => ({ start: ts, end: cuts[i + 1] ?? Infinity, wall: {}, cpu: {} }));
  // Only top-level steps count: a step inside another step of the list is its parent's.
  let openUntil = -1;
  let at = 0;
  for (const e of own) {
    const step = STEPS[e.name];
    if (!step || e.ts < openUntil) continue;
    openUntil = e.ts + (e.dur ?? 0);
    while (at < frames.length - 1 && e.ts >= frames[at].end) at++;
    const frame = frames[at];
    if (!frame || e.ts < frame.start) continue;
    frame.wall[step] = (frame.wall[step] ?? 0) + (e.dur ?? 0) / 1000;
    frame.cpu[step] = (frame.cpu[step] ?? 0) + (e.tdur ?? e.dur ?? 0) / 1000;
  }
  return frames.map((f) => ({
    wall: Object.values(f.wall).reduce((s, v) => s + v, 0),
    cpu: Object.values(f.cpu).reduce((s, v) => s + v, 0),
    steps: f.cpu,
  })).filter((f) => f.wall > 0);
}

// The traced frames of each phase that the page marked with performance.mark("probe:<phase>")
// (trace categories: add "blink.user_timing"), up to the next such mark: phase -> [{ wall, steps }].
// A frame is the time from one main frame that ran frame callbacks to the next; a step's time is its own (wall,
// to compare with an engine that traces no CPU time), less that of the steps inside it, so that a
// layout forced by a script counts as layout.
const OWN_STEPS = { ...STEPS, TimerFire: 'script', RunMicrotasks: 'script', EvaluateScript: 'script',
  'v8.evaluateModule': 'script', FireIdleCallback: 'script' };
export function tracedPhases(events) {
  const fired = new Map();
  for (const e of events) if (e.name === 'FireAnimationFrame') fired.set(`${e.pid}:${e.tid}`, (fired.get(`${e.pid}:${e.tid}`) ?? 0) + 1);
  const main = [...fired].sort((a, b) => b[1] - a[1])[0]?.[0];
  const own = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ph === 'X').sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Only the main frames that ran frame callbacks, as WebKit's Timeline is cut.
  const fires = own.filter((e) => e.name === 'FireAnimationFrame').map((e) => e.ts);
  const begins = events.filter((e) => `${e.pid}:${e.tid}` === main && e.name === 'BeginMainThreadFrame').map((e) => e.ts).sort((a, b) => a - b);
  let next = 0;
  const cuts = [];
  begins.forEach((begin, i) => {
    while (next < fires.length && fires[next] < begin) next++;
    if (next < fires.length && fires[next] < (begins[i + 1] ?? Infinity)) cuts.push(begin);
  });
  if (!cuts.length) cuts.push(...fires);
  const frames = cuts.map((ts, i) => ({ start: ts, end: cuts[i + 1] ?? Infinity, steps: {} }));
  const open = [];
  let at = 0;
  for (const e of own) {
    const step = OWN_STEPS[e.name];
    if (!step) continue;
    while (open.length && e.ts >= open.at(-1).until) open.pop();
    const ms = (e.dur ?? 0) / 1000;
    const parent = open.at(-1);
    if (parent) parent.frame.steps[parent.step] -= ms;
    while (at < frames.length - 1 && e.ts >= frames[at].end) at++;
    const frame = frames[at];
    if (!frame || e.ts < frame.start) continue;
    frame.steps[step] = (frame.steps[step] ?? 0) + ms;
    open.push({ until: e.ts + (e.dur ?? 0), frame, step });
  }
  const marks = [];
  for (const e of events.filter((e) => e.name?.startsWith('probe:')).sort((a, b) => a.ts - b.ts)) {
    if (marks.at(-1)?.name !== e.name) marks.push(e);
  }
  const phases = new Map();
  marks.forEach((m, i) => {
    if (m.name === 'probe:end') return;
    const end = marks[i + 1]?.ts ?? Infinity;
    phases.set(m.name.slice('probe:'.length), frames.filter((f) => f.start >= m.ts && f.start < end)
      .map((f) => ({ wall: Object.values(f.steps).reduce((sum, v) => sum + v, 0), steps: f.steps })));
  });
  return phases;
}

export function frameFigures(frames) {
  const pick = (values, q) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
  };
  const line = (values) => `p50 ${pick(values, 0.5).toFixed(2)}, p99 ${pick(values, 0.99).toFixed(2)}, max ${Math.max(...values).toFixed(2)} ms`;
  const at = frames.reduce((most, f, i) => (f.cpu > (frames[most]?.cpu ?? -1) ? i : most), -1);
  const parts = at >= 0 ? Object.entries(frames[at].steps).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ') : '';
  return `${frames.length} frames; work CPU ${line(frames.map((f) => f.cpu))}; wall ${line(frames.map((f) => f.wall))}; longest by CPU: #${at}, ${parts}`;
}

/**
 * Runs `work` (which makes the page run one long task) under a trace and answers that task's
 * wall time and the CPU time of the renderer's main thread in it: the CPU figure is what the work
 * costs, which other work on a shared machine inflates far less than wall time.
 */
export async function taskCpu(context, page, work) {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  await cdp.send('Tracing.start', { categories: 'toplevel,__metadata', transferMode: 'ReportEvents' });
  const result = await work();
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await done;
  await cdp.detach();
  const mains = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const task = events.filter((e) => e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') && mains.has(`${e.pid}:${e.tid}`))
    .reduce((longest, e) => ((e.dur ?? 0) > (longest?.dur ?? -1) ? e : longest), null);
  return { result, wall: (task?.dur ?? NaN) / 1000, cpu: (task?.tdur ?? NaN) / 1000 };
}
