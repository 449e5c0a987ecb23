// The page's workloads in the application's engine, WebKitGTK, beside headless chromium, on the
// same page, data and viewport, in the same run: the built page with the tests' fake bridge in
// a bare WebKitGTK window (bench/gtk/bare_webview.cpp, serving the page on app://localhost with
// the application's engine choices) driven through WebKitWebDriver under a private X server,
// and the same page served on loopback to chromium. The measuring code runs in the page
// (page_probes.js), the same in both; the engines take turns round by round. Prints, for each
// workload, each figure's median over the rounds in each engine and their ratio (WebKitGTK over
// chromium); the load average at the start and end; each engine's performance.now() step. Prints
// figures and asserts nothing about them; it fails only when a probe fails or a figure is not a
// number.
//
//   node bench/ui/engines.mjs <built page folder> [--rounds N] [--only chat,grid,changelog,hierarchy]
//        [--choices app|app-composited] [--trace] [--smoke] [--bare <velto_gtk_bare_webview>]
//        [--fresh-buffer <velto_fresh_buffer>]
//
// --choices: the application's engine choices without compositing (app, what it uses where the
// display has only software GL, as under Xvfb) or with it (app-composited). --trace adds a round
// per engine under the engine's own tracer (chromium's trace, WebKit's inspector Timeline), whose
// figures say per phase how much of the frames' work was script, style, layout and paint; the
// tracers slow the page, so those rounds count for nothing else. Chromium's paint there is its
// main thread's recording of the paint (rasterised elsewhere); WebKit's, drawn without
// compositing, is the rasterising itself. --smoke runs tiny workloads
// once, to see that every probe still works. --bare defaults to the build tree's
// (<page folder>/../../bench/gtk/velto_gtk_bare_webview).
//
// Drawn without compositing, WebKit paints each update into shared memory made for it, whose
// pages are all touched for the first time, each a page fault. So beside WebKitGTK's figures it
// prints its web process's page faults per frame (or per interaction), sampled while each
// workload ran and cut by the probes' phases, and what they cost at this machine's price of a
// fault, which velto_fresh_buffer measures at the start (the build's, beside the bare window,
// unless --fresh-buffer names another).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/browser/chromium.mjs';
import { freePort, newWindow, startWindowManager, startXvfb } from '../../tests/e2e/webdriver/window.mjs';
import { installFakeBridge } from '../../tests/fakes/page_bridge.js';
import { hangBound } from '../../tests/support/timing.mjs';
import { servePage } from '../../tests/ui/browser/serve_page.mjs';
import { startFrameTrace, tracedPhases } from './frame_trace.mjs';
import { installProbes } from './page_probes.js';
import { connectInspector, timelinePhases } from './webkit_inspector.mjs';

const USAGE = 'usage: node bench/ui/engines.mjs <built page folder> [--rounds N] [--only chat,grid,changelog,hierarchy]'
  + ' [--choices app|app-composited] [--trace] [--smoke] [--bare <velto_gtk_bare_webview>] [--fresh-buffer <velto_fresh_buffer>]';
const sourceRoot = fileURLToPath(new URL('../../', import.meta.url));

function parseArguments(argv) {
  const options = { rounds: 3, only: null, choices: 'app', trace: false, smoke: false, bare: null, freshBuffer: null, dist: null };
  const fail = (why) => {
    console.error(`${why}\n${USAGE}`);
    process.exit(2);
  };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : fail(`${arg} wants a value`));
    if (arg === '--rounds') {
      options.rounds = Number(value());
      if (!Number.isInteger(options.rounds) || options.rounds < 1) fail('--rounds wants a whole number >= 1');
    } else if (arg === '--only') options.only = value().split(',');
    else if (arg === '--choices') options.choices = value();
    else if (arg === '--bare') options.bare = resolve(value());
    else if (arg === '--fresh-buffer') options.freshBuffer = resolve(value());
    else if (arg === '--trace') options.trace = true;
    else if (arg === '--smoke') options.smoke = true;
    else if (arg.startsWith('--') || options.dist) fail(`unknown argument ${arg}`);
    else options.dist = resolve(arg);
  }
  if (!options.dist || !existsSync(join(options.dist, 'index.html'))) fail('the first argument is a built page folder (with index.html)');
  if (!['app', 'app-composited'].includes(options.choices)) fail(`unknown engine choices ${options.choices}`);
  const unknown = (options.only ?? []).filter((name) => !(name in WORKLOADS));
  if (unknown.length) fail(`unknown workload ${unknown.join(', ')}`);
  options.bare ??= resolve(options.dist, '../../bench/gtk/velto_gtk_bare_webview');
  if (!existsSync(options.bare)) fail(`no bare window at ${options.bare} (build the target velto_gtk_bare_webview or give --bare)`);
  options.freshBuffer ??= join(dirname(options.bare), 'velto_fresh_buffer');
  if (!existsSync(options.freshBuffer)) fail(`no velto_fresh_buffer at ${options.freshBuffer} (build it or give --fresh-buffer)`);
  if (options.smoke) options.rounds = 1;
  return options;
}

// --- figures ------------------------------------------------------------------------------

const finite = (list) => list.filter((v) => typeof v === 'number' && Number.isFinite(v));
const pct = (list, q) => {
  const sorted = finite(list).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};
const most = (list) => finite(list).reduce((m, v) => Math.max(m, v), -Infinity);
const mean = (list) => finite(list).reduce((s, v) => s + v, 0) / finite(list).length;
const time = (name, value) => ({ name: `${name} (ms)`, value, time: true, slower: true });
// A tracer's time (in microseconds), or a mean of many samples: never coarse.
const traceTime = (name, value) => ({ name: `${name} (ms)`, value, time: false, slower: true });
const count = (name, value) => ({ name, value, time: false });
const intervals = (frames) => frames.slice(1).map((f, i) => f.time - frames[i].time);

// A recording's frames and heartbeat: intervals, the frames' script and rendering, long tasks.
const frameFigures = (label, frames, gaps) => [
  time(`${label}frame interval p50`, pct(intervals(frames), 0.5)),
  time(`${label}frame interval p99`, pct(intervals(frames), 0.99)),
  time(`${label}frame interval max`, most(intervals(frames))),
  time(`${label}frame callbacks p50`, pct(frames.map((f) => f.script), 0.5)),
  time(`${label}frame rendering p50`, pct(frames.map((f) => f.render), 0.5)),
  time(`${label}frame rendering p99`, pct(frames.map((f) => f.render), 0.99)),
  count(`${label}frames`, frames.length),
  count(`${label}tasks over 50 ms`, gaps.filter((g) => g > 50).length),
  time(`${label}longest task`, most(gaps)),
];
// WebKitGTK's web process's page faults in a phase, per frame or interaction, and what they cost
// at this machine's price of one; chromium has no such row (it rasterises in other processes).
const faultFigures = (label, r, phase, times, unit, costs) => {
  const per = r.faults ? (r.faults[phase] ?? NaN) / times : null;
  return [
    { ...count(`${label}page faults per ${unit}`, per), only: 'webkit' },
    { ...traceTime(`${label}page faults' cost per ${unit}`, per === null ? null : (per * costs.faultUs) / 1000), only: 'webkit' },
  ];
};
const interactionFigures = (label, samples) => [
  time(`${label} handler p50`, pct(samples.map((s) => s.work), 0.5)),
  time(`${label} to next frame p50`, pct(samples.map((s) => s.frame), 0.5)),
  time(`${label} to next frame p99`, pct(samples.map((s) => s.frame), 0.99)),
];

// --- workloads ----------------------------------------------------------------------------

const FULL = { chat: { entries: 500, chunks: 2000 }, grid: { rows: 10_000, props: 50, rounds: 3 },
  changelog: { records: 10_000 }, hierarchy: { nodes: 10_000 } };
const SMOKE = { chat: { entries: 50, chunks: 50 }, grid: { rows: 200, props: 50, rounds: 1 },
  changelog: { records: 200 }, hierarchy: { nodes: 200 } };

const WORKLOADS = {
  chat: {
    title: (s) => `chat: a reply streamed in ${s.chunks} chunks into a conversation of ${s.entries} entries`,
    viewport: [1200, 800],
    table: '{ chat_send_message: () => new Promise((resolve) => { window.__finish = resolve; }) }',
    async run(session, s) {
      await session.call('signIn');
      return session.measure(() => session.call('chat', s));
    },
    figures: (r, costs) => [
      time('chunk handler p50', pct(r.work, 0.5)),
      traceTime('chunk handler mean', mean(r.work)),
      time('chunk handler p99', pct(r.work, 0.99)),
      time('chunk to painted frame p50', pct(r.delays, 0.5)),
      time('chunk to painted frame p99', pct(r.delays, 0.99)),
      time('chunk to painted frame max', most(r.delays)),
      ...frameFigures('', r.frames, r.gaps),
      ...faultFigures('', r, 'stream', r.frames.length, 'frame', costs),
    ],
  },
  grid: {
    title: (s) => `grid: ${s.rows} components x ${s.props} properties`,
    viewport: [1400, 900],
    table: `{
      mcp_connect_auto: { success: true, message: 'Connected' },
      mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview'], tools_count: 1 },
      mcp_call_tool: () => window.__overview(),
    }`,
    init: (s) => `window.__overview = () => {
      const headers = ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Document Type', 'Number', 'Mass'];
      for (let k = headers.length; k < ${s.props}; k += 1) headers.push('Property ' + k);
      const rows = Array.from({ length: ${s.rows} }, (_, i) => headers.map((h, k) => k === 0 ? '/cad/p' + i + '.SLDPRT'
        : k === 3 ? 1 + i % 4 : k === 6 ? 100 + i : h + ' ' + i));
      return { headers, rows };
    };`,
    async run(session, s) {
      await session.call('signIn');
      const { load } = await session.call('gridLoad', s);
      return { load, ...(await session.measure(() => session.call('grid', s))) };
    },
    figures: (r, costs) => [
      time('progressive load, wall', r.load),
      ...interactionFigures('search keystroke', r.search),
      ...faultFigures('search: ', r, 'search', r.search.length, 'keystroke', costs),
      ...interactionFigures('column filter', r.filter),
      ...faultFigures('column filter: ', r, 'filter', r.filter.length, 'change', costs),
      ...interactionFigures('sort', r.sort),
      ...faultFigures('sort: ', r, 'sort', r.sort.length, 'sort', costs),
      count('wheel: px scrolled per frame, median', pct(r.wheel.moved, 0.5)),
      count('wheel: px scrolled per frame, least', -most(r.wheel.moved.map((m) => -m))),
      time('wheel: scroll handlers p50', pct(r.wheel.handlers, 0.5)),
      time('wheel: scroll handlers p99', pct(r.wheel.handlers, 0.99)),
      ...frameFigures('wheel: ', r.wheel.frames, r.wheel.gaps),
      ...faultFigures('wheel: ', r, 'wheel', r.wheel.frames.length, 'frame', costs),
      count('wheel: rows in the body at the end', r.wheel.rows),
    ],
  },
  changelog: {
    title: (s) => `change log: the overlay opened on ${s.records} records`,
    viewport: [1400, 900],
    table: '{}',
    async run(session, s) {
      await session.call('signIn');
      return session.measure(() => session.call('changelog', s));
    },
    figures: (r, costs) => [
      time('open call', r.call),
      time('call to the first frame with rows', r.first.at),
      time('that frame: callbacks', r.first.script),
      time('that frame: rendering', r.first.render),
      count('rows in that frame', r.first.rows),
      ...faultFigures('to that frame: ', r, 'open', 1, 'opening', costs),
      time('call to every row drawn', r.filled),
      ...frameFigures('filling: ', r.frames, r.gaps),
      ...faultFigures('filling: ', r, 'fill', r.frames.length - r.first.frame, 'frame', costs),
    ],
  },
  hierarchy: {
    title: (s) => `hierarchy: the canvas with ${s.nodes} nodes (its test page, the sources served as they are)`,
    viewport: [1000, 700],
    site: 'sources',
    path: 'tests/ui/browser/pages/hierarchy_canvas.html',
    table: '{}',
    async run(session, s) {
      return session.measure(() => session.call('hierarchy', s));
    },
    figures: (r, costs) => [
      time('fit', r.fit),
      ...['pan', 'zoom'].flatMap((gesture) => [
        time(`${gesture}: event handler p50`, pct(r[gesture].handlers, 0.5)),
        time(`${gesture}: draw p50`, pct(r[gesture].draws, 0.5)),
        time(`${gesture}: draw p99`, pct(r[gesture].draws, 0.99)),
        ...frameFigures(`${gesture}: `, r[gesture].frames, r[gesture].gaps),
        ...faultFigures(`${gesture}: `, r, gesture, r[gesture].frames.length, 'frame', costs),
      ]),
    ],
  },
};

// The document-start script of a workload's page, the same text in both engines.
const pageScript = (workload, sizes) => `window.__fake = (${installFakeBridge.toString()})(window, ${workload.table});
${workload.init?.(sizes) ?? ''}
window.__probes = (${installProbes.toString()})(window, ${JSON.stringify({ bound: hangBound(600_000) })});`;

// Traced work per phase, as rows: each step's time in all the phase's frames, the frames, the
// frame with the most work.
function traceFigures(phases) {
  const rows = [];
  for (const [phase, frames] of phases) {
    const sum = (step) => frames.reduce((s, f) => s + (f.steps[step] ?? 0), 0);
    for (const step of ['script', 'style', 'layout', 'paint']) rows.push(traceTime(`trace ${phase}: ${step}, in all`, sum(step)));
    // Only WebKit's Timeline sees the engine's own tasks; chromium's trace leaves this empty.
    const other = frames.some((f) => 'other' in f.steps) ? sum('other') : null;
    rows.push({ ...traceTime(`trace ${phase}: engine tasks outside these`, other), optional: true });
    rows.push(count(`trace ${phase}: frames`, frames.length));
    const longest = frames.reduce((m, f) => (f.wall > (m?.wall ?? -1) ? f : m), null);
    rows.push(traceTime(`trace ${phase}: the busiest frame's work`, longest?.wall ?? NaN));
    for (const step of ['script', 'style', 'layout', 'paint']) rows.push(traceTime(`trace ${phase}: the busiest frame's ${step}`, longest?.steps[step] ?? 0));
  }
  return rows;
}

// --- engines ------------------------------------------------------------------------------

const ENGINES = { chromium: 'chromium', webkit: 'WebKitGTK' };

async function chromiumSession({ url, viewport, script, trace }) {
  const browser = await launchChromium();
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewportSize({ width: viewport[0], height: viewport[1] });
  await page.addInitScript({ content: script });
  await page.goto(url);
  await page.waitForFunction(() => window.__probes, null, { timeout: hangBound() });
  const session = {
    errors,
    phases: null,
    call: (name, args = {}) => page.evaluate(([n, a]) => window.__probes[n](a), [name, args]),
    async measure(work) {
      if (!trace) return work();
      const tracing = await startFrameTrace(browser.context, page, { more: ['blink.user_timing'] });
      const result = await work();
      await tracing.stop();
      session.phases = tracedPhases(tracing.events);
      return result;
    },
    close: () => browser.close(),
  };
  return session;
}

// The minor page faults of the web processes under the bare window (`pid`), or null before
// there is one: field 10 of each one's stat.
function webProcessFaults(pid) {
  let total = null;
  let tasks = [];
  try { tasks = readdirSync(`/proc/${pid}/task`); } catch { return null; }
  for (const task of tasks) {
    let children = [];
    try { children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean); } catch { continue; }
    for (const child of children) {
      let stat = '';
      try { stat = readFileSync(`/proc/${child}/stat`, 'utf8'); } catch { continue; }
      const close = stat.lastIndexOf(')');
      if (!stat.slice(stat.indexOf('(') + 1, close).startsWith('WebKitWebProces')) continue;
      total = (total ?? 0) + Number(stat.slice(close + 2).split(' ')[7]);
    }
  }
  return total;
}

// `read()` every 20 ms on the system's clock until the answered stop() is called, which
// answers the samples.
function sampleEvery20ms(read) {
  const samples = [];
  const take = () => {
    const value = read();
    if (value !== null) samples.push({ at: Date.now(), value });
  };
  take();
  const timer = setInterval(take, 20);
  return () => {
    clearInterval(timer);
    take();
    return samples;
  };
}

// What a sampled counter rose by within each marked phase (a phase lasts until the next mark),
// each end read between the samples around it.
function risePerPhase(samples, marks) {
  const at = (t) => {
    const after = samples.findIndex((s) => s.at >= t);
    if (after < 0) return samples.at(-1)?.value ?? NaN;
    if (after === 0) return samples[0].value;
    const [a, b] = [samples[after - 1], samples[after]];
    return a.value + ((b.value - a.value) * (t - a.at)) / Math.max(1, b.at - a.at);
  };
  const sorted = [...marks].sort((a, b) => a.at - b.at);
  const rises = {};
  sorted.forEach((m, i) => {
    if (i + 1 < sorted.length) rises[m.phase] = (rises[m.phase] ?? 0) + at(sorted[i + 1].at) - at(m.at);
  });
  return rises;
}

// This machine's price of a page fault: a fresh shared buffer of the largest viewport written
// once a page, against a kept one (velto_fresh_buffer).
function faultCost(tool, [width, height]) {
  const run = spawnSync(tool, [`${width}x${height}`], { encoding: 'utf8', timeout: hangBound() });
  const answer = run.status === 0 ? JSON.parse(run.stdout) : null;
  if (!answer || !Number.isFinite(answer.fault_us)) throw new Error(`${tool} failed: ${run.stderr || run.error}`);
  return { faultUs: answer.fault_us, ...answer };
}

// The bare window's arguments for the page and its document-start script in `folder`.
function bareArguments({ url, viewport, script, site, choices }, folder) {
  mkdirSync(folder, { recursive: true });
  const scriptFile = join(folder, 'page_script.js');
  writeFileSync(scriptFile, script);
  return [url, join(folder, 'data'), '--serve', site, '--script', scriptFile, '--choices', choices,
    '--size', `${viewport[0]}x${viewport[1]}`];
}

async function webkitSession(setup, bare) {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-engines-'));
  const window = newWindow({ app: bare, browserName: 'velto-bare', args: [...bareArguments(setup, folder), '--automation', 'yes'] });
  const cleanUp = async () => {
    await window.close();
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    await window.start();
    // A workload's set-up and measurement are one script each; some take minutes in a slow engine.
    await window.driver.manage().setTimeouts({ script: hangBound(1_800_000), pageLoad: hangBound(), implicit: 0 });
    const deadline = Date.now() + hangBound();
    while (!(await window.driver.executeScript('return document.readyState === "complete" && !!window.__probes'))) {
      if (Date.now() > deadline) throw new Error('the page never loaded in WebKitGTK');
      await new Promise((r) => setTimeout(r, 50));
    }
  } catch (error) {
    window.printLogTail();
    await cleanUp();
    throw error;
  }
  const session = {
    errors: [],
    phases: null,
    async call(name, args = {}) {
      const answer = await window.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => window.__probes[arguments[0]](arguments[1]))
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) + (error && error.stack ? "\\n" + error.stack : "") }));`,
      name, args);
      if (!answer.ok) throw new Error(`${name}: ${answer.error}`);
      return answer.value;
    },
    // The web process's page faults are sampled meanwhile and cut by the phases the probes marked.
    async measure(work) {
      const app = Number(readFileSync(join(window.home, 'app-pid'), 'utf8'));
      const stop = sampleEvery20ms(() => webProcessFaults(app));
      const result = await work();
      const samples = stop();
      return { ...result, faults: samples.length ? risePerPhase(samples, await session.call('marks')) : {} };
    },
    log: () => window.log(),
    close: cleanUp,
  };
  return session;
}

// The bare window without WebDriver, under its own X server, driven through the inspector that
// also records the Timeline (the two inspector servers exclude each other).
async function webkitInspectedSession(setup, bare) {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-engines-'));
  const children = [];
  let inspector = null;
  const cleanUp = async () => {
    inspector?.close();
    for (const child of children.reverse()) {
      try { process.kill(child.detached ? -child.pid : child.pid, 'SIGTERM'); } catch {}
      if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
    }
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    const display = await startXvfb(children);
    const env = { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', HOME: folder,
      XDG_DATA_HOME: join(folder, 'xdg-data'), XDG_CONFIG_HOME: join(folder, 'xdg-config'), XDG_CACHE_HOME: join(folder, 'xdg-cache'),
      XDG_RUNTIME_DIR: folder };
    delete env.WAYLAND_DISPLAY;
    await startWindowManager(env, folder, children);
    const port = await freePort();
    const window = spawn(bare, bareArguments(setup, folder), { detached: true, stdio: 'ignore',
      env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` } });
    window.detached = true;
    children.push(window);
    inspector = await connectInspector(port);
  } catch (error) {
    await cleanUp();
    throw error;
  }
  const session = {
    errors: [],
    phases: null,
    call: (name, args) => inspector.call(name, args),
    async measure(work) {
      await inspector.startTimeline();
      const result = await work();
      session.phases = timelinePhases(await inspector.stopTimeline());
      return result;
    },
    close: cleanUp,
  };
  return session;
}

// --- the run ------------------------------------------------------------------------------

// Whole numbers (counts, and WebKit's times in whole milliseconds) without decimals.
const format = (v) => {
  if (!Number.isFinite(v)) return String(v);
  return Math.abs(v) >= 100 || Math.abs(v - Math.round(v)) < 1e-6 ? v.toFixed(0) : v.toFixed(2);
};
const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const loadLine = () => loadavg().map((v) => v.toFixed(2)).join(' ');

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const names = options.only ?? Object.keys(WORKLOADS);
  const sizes = options.smoke ? SMOKE : FULL;
  const startLoad = loadLine();
  const servers = { page: await servePage(options.dist), sources: await servePage(sourceRoot) };
  const sites = { page: options.dist, sources: sourceRoot };
  // workload -> engine -> { rounds: [figures], steps: [], viewports: Set, trace: figures }
  const results = Object.fromEntries(names.map((n) => [n, Object.fromEntries(Object.keys(ENGINES).map((e) => [e, { rounds: [], steps: [], viewports: new Set(), trace: null }]))]));
  const failures = [];

  const costs = faultCost(options.freshBuffer, Object.values(WORKLOADS).map((w) => w.viewport)
    .reduce((big, v) => (v[0] * v[1] > big[0] * big[1] ? v : big)));
  const runOnce = async (name, engine, traced) => {
    const workload = WORKLOADS[name];
    const s = sizes[name];
    const site = workload.site ?? 'page';
    const setup = { viewport: workload.viewport, script: pageScript(workload, s), site: sites[site], choices: options.choices,
      trace: traced };
    const started = Date.now();
    let session = null;
    try {
      if (engine === 'chromium') session = await chromiumSession({ ...setup, url: `${servers[site].url}${workload.path ?? ''}` });
      else {
        const url = `app://localhost/${workload.path ?? 'index.html'}`;
        session = traced ? await webkitInspectedSession({ ...setup, url }, options.bare) : await webkitSession({ ...setup, url }, options.bare);
      }
      const { step, width, height } = await session.call('timerStep');
      const result = await workload.run(session, s);
      const into = results[name][engine];
      if (traced) into.trace = traceFigures(session.phases ?? new Map());
      else {
        into.rounds.push(workload.figures(result, costs));
        into.steps.push(step);
        into.viewports.add(`${width}x${height}`);
      }
      console.error(`# ${name} in ${ENGINES[engine]}${traced ? ' (traced)' : ''}: ${((Date.now() - started) / 1000).toFixed(0)} s`);
    } catch (error) {
      failures.push(`${name} in ${ENGINES[engine]}${traced ? ' (traced)' : ''}: ${error?.stack ?? error}`);
      console.error(`# ${failures.at(-1)}`);
      for (const line of session?.errors ?? []) console.error(`#   page error: ${line}`);
    } finally {
      await session?.close().catch(() => {});
    }
  };

  try {
    for (let round = 0; round < options.rounds; round += 1) {
      const order = round % 2 ? ['webkit', 'chromium'] : ['chromium', 'webkit'];
      for (const name of names) for (const engine of order) await runOnce(name, engine, false);
    }
    if (options.trace) for (const name of names) for (const engine of ['chromium', 'webkit']) await runOnce(name, engine, true);
  } finally {
    await servers.page.close();
    await servers.sources.close();
  }

  const step = Object.fromEntries(Object.keys(ENGINES).map((e) => [e, median(names.flatMap((n) => results[n][e].steps))]));
  const notNumbers = [];
  console.log(`${ENGINES.webkit} (bare window, engine choices "${options.choices}", WebKitWebDriver) beside headless chromium:`
    + ` ${options.rounds} round${options.rounds > 1 ? 's' : ''}${options.smoke ? ' (smoke sizes)' : ''}, page ${options.dist}`);
  console.log(`load average (1, 5, 15 min): ${startLoad} at the start, ${loadLine()} at the end`);
  console.log(`performance.now() step: chromium ${format(step.chromium)} ms, ${ENGINES.webkit} ${format(step.webkit)} ms`);
  console.log(`a page fault here: ${costs.fault_us.toFixed(2)} us (a fresh ${costs.width}x${costs.height} shared buffer, ${costs.pages}`
    + ` pages, written once a page: ${costs.fresh_ms.toFixed(2)} ms; a kept one: ${costs.kept_ms.toFixed(2)} ms)`);
  console.log('values: the median over the rounds [least-most]; ratio: WebKitGTK / chromium; "coarse": a time under two timer steps;'
    + ' "*": WebKitGTK slower by more than 1.5x');
  for (const name of names) {
    const figures = {};
    for (const engine of Object.keys(ENGINES)) {
      const { rounds, trace } = results[name][engine];
      for (const list of [...rounds, ...(trace ? [trace] : [])]) {
        for (const f of list) {
          figures[f.name] ??= { ...f, values: { chromium: [], webkit: [] } };
          figures[f.name].values[engine].push(f.value);
        }
      }
    }
    const vp = (e) => [...results[name][e].viewports].join(', ') || '-';
    console.log(`\n${WORKLOADS[name].title(sizes[name])}; viewport chromium ${vp('chromium')}, ${ENGINES.webkit} ${vp('webkit')}`);
    console.log(`  ${'figure'.padEnd(52)} ${'chromium'.padStart(22)} ${ENGINES.webkit.padStart(22)}   ratio`);
    for (const f of Object.values(figures)) {
      const cell = (engine) => {
        const values = f.values[engine].filter((v) => v !== null);
        if (!values.length) return '-';
        const mid = median(values);
        return values.length > 1 ? `${format(mid)} [${format(Math.min(...values))}-${format(Math.max(...values))}]` : format(mid);
      };
      const c = median(f.values.chromium.filter((v) => v !== null));
      const w = median(f.values.webkit.filter((v) => v !== null));
      for (const engine of Object.keys(ENGINES)) {
        // A row of one engine's own is empty in the other.
        if (f.only && f.only !== engine) continue;
        if (f.values[engine].some((v) => typeof v !== 'number' || !Number.isFinite(v)) && !f.optional) notNumbers.push(`${name}: ${f.name} in ${ENGINES[engine]}`);
      }
      let ratio = '-';
      if (Number.isFinite(c) && Number.isFinite(w)) {
        if (f.time && (c < 2 * step.chromium || w < 2 * step.webkit)) ratio = 'coarse';
        else if (c !== 0) ratio = `${(w / c).toFixed(2)}${f.slower && w / c > 1.5 ? ' *' : ''}`;
      }
      console.log(`  ${f.name.padEnd(52)} ${cell('chromium').padStart(22)} ${cell('webkit').padStart(22)}   ${ratio}`);
    }
  }
  for (const failure of failures) console.log(`\nfailed: ${failure}`);
  for (const missing of notNumbers) console.log(`not a number: ${missing}`);
  process.exit(failures.length || notNumbers.length ? 1 : 0);
}

await main();
