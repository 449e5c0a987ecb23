// WebKitGTK's own trace of a page: the remote inspector that WEBKIT_INSPECTOR_HTTP_SERVER
// serves (this build has no Sysprof marks, and WEBKIT_SHOW_FPS draws its counter through the
// compositor only), spoken to over its WebSocket: the page target behind the Target domain, Runtime to run
// the probes and the Timeline domain for the records of every task (script, style recalculation,
// layout, paint). WebKitWebDriver drives the engine through the other inspector server
// (WEBKIT_INSPECTOR_SERVER) and cannot share a window with this one.
//
//   const inspector = await connectInspector(port);
//   await inspector.call('chat', { ... });            // window.__probes.chat(...)
//   await inspector.startTimeline(); ...; const records = await inspector.stopTimeline();
//   timelinePhases(records)                           // as frame_trace.mjs's tracedPhases
import WebSocket from '../../tests/e2e/webdriver/node_modules/ws/index.js';
import { hangBound } from '../../tests/support/timing.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's socket from the server's list of targets, once the page is listed.
async function pageSocket(port) {
  const deadline = Date.now() + hangBound();
  for (;;) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      const path = list.match(/\/socket\/\d+\/\d+\/WebPage/)?.[0];
      if (path) return `ws://127.0.0.1:${port}${path}`;
    } catch {}
    if (Date.now() > deadline) throw new Error(`no inspectable page on port ${port}`);
    await pause(100);
  }
}

export async function connectInspector(port) {
  const socket = new WebSocket(await pageSocket(port));
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  let target = null;
  let targetSeen;
  const targetReady = new Promise((resolve) => { targetSeen = resolve; });
  let outer = 1;
  let inner = 1;
  const answers = new Map();
  const listeners = new Set();
  socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
      target = message.params.targetInfo.targetId;
      targetSeen();
    } else if (message.method === 'Target.dispatchMessageFromTarget' && message.params.targetId === target) {
      const reply = JSON.parse(message.params.message);
      if (reply.id !== undefined) answers.get(reply.id)?.(reply);
      else for (const listener of listeners) listener(reply);
    }
  });
  const send = async (method, params = {}) => {
    await targetReady;
    const id = inner++;
    const reply = new Promise((resolve) => answers.set(id, resolve));
    socket.send(JSON.stringify({ id: outer++, method: 'Target.sendMessageToTarget',
      params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
    const answer = await reply;
    answers.delete(id);
    if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
    return answer.result;
  };
  // An expression's promise, settled in the page, by value.
  const settle = async (expression) => {
    const { result, wasThrown } = await send('Runtime.evaluate', { expression });
    if (wasThrown || result.className !== 'Promise') throw new Error(`not a promise: ${JSON.stringify(result)}`);
    const settled = await send('Runtime.awaitPromise', { promiseObjectId: result.objectId, returnByValue: true });
    return settled.result.value;
  };
  // The first page may still be the empty one the window starts with, whose target goes away.
  const ready = () => settle('Promise.resolve(document.readyState === "complete" && !!window.__probes)').catch(() => false);
  const deadline = Date.now() + hangBound();
  while (!(await ready())) {
    if (Date.now() > deadline) throw new Error('the probes never came up in the inspected page');
    await pause(100);
  }
  let records = [];
  let stopped = null;
  listeners.add((event) => {
    if (event.method === 'Timeline.eventRecorded') records.push(event.params.record);
    if (event.method === 'Timeline.recordingStopped') stopped?.();
  });
  return {
    async call(name, args = {}) {
      const answer = await settle(`Promise.resolve().then(() => window.__probes[${JSON.stringify(name)}](${JSON.stringify(args)}))
        .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) + (error && error.stack ? "\\n" + error.stack : "") }))`);
      if (!answer.ok) throw new Error(`${name}: ${answer.error}`);
      return answer.value;
    },
    // Page.enable starts the inspector's clock, without which every record's time is 0.
    async startTimeline() {
      records = [];
      await send('Page.enable');
      await send('Timeline.enable');
      await send('Timeline.setInstruments', { instruments: ['Timeline'] });
      await send('Timeline.start', { maxCallStackDepth: 1 });
    },
    async stopTimeline() {
      const done = new Promise((resolve) => { stopped = resolve; });
      await send('Timeline.stop');
      await done;
      // Records still queued behind the stop.
      await send('Runtime.evaluate', { expression: '0' });
      return records;
    },
    close: () => socket.close(),
  };
}

const STEPS = {
  FireAnimationFrame: 'script', EventDispatch: 'script', FunctionCall: 'script', TimerFire: 'script',
  EvaluateScript: 'script', ObserverCallback: 'script', ScreenshotScript: 'script',
  RecalculateStyles: 'style', Layout: 'layout', Paint: 'paint', Composite: 'paint',
};

// The Timeline's records cut as frame_trace.mjs's tracedPhases cuts chromium's trace: a frame is
// the time from one rendering update (a task that ran frame callbacks) to the next; each record's
// own time (less its children's) goes to its step, and what the engine's task did outside any
// step is "other".
export function timelinePhases(topRecords) {
  const has = (record, type) => record.type === type || (record.children ?? []).some((c) => has(c, type));
  const tops = [...topRecords].sort((a, b) => a.startTime - b.startTime);
  const frames = [];
  const marks = [];
  const add = (record, frame) => {
    if (record.type === 'TimeStamp' && String(record.data?.message).startsWith('probe:')) {
      marks.push({ name: record.data.message, at: record.startTime });
    }
    const children = record.children ?? [];
    const own = Math.max(0, (record.endTime ?? record.startTime) - record.startTime
      - children.reduce((sum, c) => sum + ((c.endTime ?? c.startTime) - c.startTime), 0)) * 1000;
    const step = STEPS[record.type] ?? (record.type === 'RenderingFrame' ? 'other' : null);
    if (frame && step && own > 0) frame.steps[step] = (frame.steps[step] ?? 0) + own;
    for (const child of children) add(child, frame);
  };
  for (const record of tops) {
    if (has(record, 'FireAnimationFrame')) frames.push({ start: record.startTime, steps: {} });
    add(record, frames.at(-1));
  }
  marks.sort((a, b) => a.at - b.at);
  const phases = new Map();
  marks.forEach((m, i) => {
    if (m.name === 'probe:end') return;
    const end = marks[i + 1]?.at ?? Infinity;
    phases.set(m.name.slice('probe:'.length), frames.filter((f) => f.start >= m.at && f.start < end).map((f) => ({
      wall: Object.entries(f.steps).reduce((sum, [k, v]) => (k === 'other' ? sum : sum + v), 0), steps: f.steps })));
  });
  return phases;
}
