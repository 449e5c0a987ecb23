// The page's side of the engine comparison (engines.mjs): each workload's set-up and measuring
// code, written once and run inside the page by chromium and by WebKitGTK alike, on the same
// data. installProbes is self-contained (no imports, no outer names): the driver installs it at
// document start from its source text, after the tests' fake bridge, as
//   window.__probes = installProbes(window, { bound })
// and calls window.__probes.<name>(args), which answers a promise of plain samples (times in ms on
// the page's own clock); the driver turns them into figures.
//
// Measured the same way in both engines, with what a page can see for itself:
// - a frame is one run of the animation frame callbacks (all callbacks of a frame share their
//   time argument); its script is the time spent in those callbacks, its rendering the time from
//   the end of the last callback to a task posted from the first one, which runs once the
//   engine's update of the rendering (style, layout, paint) is done (at most: a task due before
//   it, a timer say, runs first and counts);
// - "to the next frame" ends in that task after the next frame;
// - long tasks are gaps of a 4 ms timer heartbeat (WebKit has no Long Tasks API);
// - phases are marked with performance.mark("probe:<phase>") so that a trace, or what the driver
//   samples of the engine's processes, can be cut by them.
export function installProbes(win, { bound = 600_000 } = {}) {
  const doc = win.document;
  const now = () => win.performance.now();
  const nativeFrame = win.requestAnimationFrame.bind(win);
  const sleep = (ms) => new Promise((resolve) => win.setTimeout(resolve, ms));

  // A task after the current one, in the order asked.
  const channel = new win.MessageChannel();
  const afterQueue = [];
  channel.port1.onmessage = () => afterQueue.shift()?.();
  const afterTask = (fn) => {
    afterQueue.push(fn);
    channel.port2.postMessage(0);
  };

  // Every frame callback, the page's own included, is timed while a recording runs.
  let recording = null;
  win.requestAnimationFrame = (callback) => nativeFrame((time) => {
    const frames = recording;
    if (!frames) return callback(time);
    let frame = frames[frames.length - 1];
    if (!frame || frame.time !== time) {
      frame = { time, start: now(), script: 0, end: 0, after: NaN };
      frames.push(frame);
      const opened = frame;
      afterTask(() => { opened.after = now(); });
    }
    const start = now();
    try {
      return callback(time);
    } finally {
      const end = now();
      frame.script += end - start;
      frame.end = end;
    }
  });

  // Records every frame until the answered stop() is called, which answers the frames.
  const recordFrames = () => {
    const frames = [];
    recording = frames;
    const tick = () => { if (recording === frames) win.requestAnimationFrame(tick); };
    win.requestAnimationFrame(tick);
    return () => {
      if (recording === frames) recording = null;
      return frames.map(({ time, start, script, end, after }) => ({ time, start, script, render: after - end }));
    };
  };

  // Gaps of a 4 ms timer: a gap over 50 ms is a task (or tasks back to back) that long.
  const heartbeat = () => {
    const gaps = [];
    let last = now();
    let on = true;
    const beat = () => {
      const t = now();
      gaps.push(t - last);
      last = t;
      if (on) win.setTimeout(beat, 4);
    };
    win.setTimeout(beat, 4);
    return () => { on = false; return gaps; };
  };

  // Resolves in the task after the next frame's rendering.
  const painted = () => new Promise((resolve) => win.requestAnimationFrame(() => afterTask(resolve)));

  const waitFor = (check, what) => new Promise((resolve, reject) => {
    const until = now() + bound;
    const poll = () => {
      let value;
      try { value = check(); } catch (error) { reject(error); return; }
      if (value) resolve(value);
      else if (now() > until) reject(new Error(`${what}: not within ${bound} ms`));
      else win.setTimeout(poll, 20);
    };
    poll();
  });

  const shown = (element) => !!element && element.getClientRects().length > 0;
  const mark = (phase) => win.performance.mark(`probe:${phase}`);

  // An interaction from its event to the task after the next frame, started at a spread of
  // phases within the frame (0, 4, 8 or 12 ms after one), as a user's keys fall: `work` is the
  // handler's own time, `frame` the time to that next frame.
  let phase = 0;
  const interaction = async (fn) => {
    await painted();
    await sleep((phase++ % 4) * 4);
    const start = now();
    fn();
    const work = now() - start;
    await painted();
    return { work, frame: now() - start };
  };

  const input = (element, value) => {
    element.value = value;
    element.dispatchEvent(new win.Event('input', { bubbles: true }));
  };

  const probes = {
    // The phases marked so far, on the system's clock (ms since the epoch), so that the driver
    // can cut what it sampled outside the page by them.
    marks() {
      const origin = win.performance.timeOrigin;
      return win.performance.getEntriesByType('mark').filter((m) => m.name.startsWith('probe:'))
        .map((m) => ({ phase: m.name.slice('probe:'.length), at: origin + m.startTime }));
    },

    // The smallest step of performance.now() seen in 100 ms of asking.
    timerStep() {
      let step = Infinity;
      let last = now();
      const until = last + 100;
      for (let t = now(); t < until; t = now()) {
        if (t > last) {
          step = Math.min(step, t - last);
          last = t;
        }
      }
      return { step, width: win.innerWidth, height: win.innerHeight, agent: win.navigator.userAgent };
    },

    // Signs in as a user would: Sign In, then the provider's answer as the deep link that the
    // callback page sends, exchanged by the fake bridge for a token; answers once the app is up.
    async signIn() {
      const button = await waitFor(() => {
        const gate = doc.getElementById('auth-gate');
        const signIn = doc.getElementById('auth-sign-in-btn');
        return gate && !gate.classList.contains('hidden') && shown(signIn) && signIn;
      }, 'the sign-in gate');
      const fake = win.__fake;
      const part = (o) => win.btoa(String.fromCharCode(...new win.TextEncoder().encode(JSON.stringify(o))))
        .replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
      const claims = { sub: 'b1', oid: 'u', name: 'Bench', preferred_username: 'bench@example.test' };
      const table = {
        start_auth_server: 'http://localhost:8080/callback', stop_auth_server: null, 'plugin:shell|open': null,
        azure_api_set_auth_token: null, set_tool_registry_user_id: null,
        exchange_auth_code: { access_token: 'at-1', id_token: `${part({ alg: 'RS256' })}.${part(claims)}.sig`, expires_in: 3600 },
      };
      for (const [command, entry] of Object.entries(table)) if (!(command in fake.table)) fake.set(command, entry);
      button.click();
      const opened = await waitFor(() => fake.callsOf('plugin:shell|open').at(-1), 'the sign-in page opened');
      const query = new URL(opened.args.path).searchParams;
      fake.emit('deep-link-received', `msal${query.get('client_id')}://auth?code=c-1&state=${query.get('state')}`);
      await waitFor(() => win.app?.isInitialized, 'the app signed in');
      await painted();
      return true;
    },

    // A conversation of `entries` (Markdown with code, every 50th a table or a chart), then one
    // turn of `chunks` chunks of about 20 characters, each sent a task after the last.
    async chat({ entries, chunks }) {
      await waitFor(() => win.app?.isInitialized && doc.getElementById('assistant-input'), 'the chat');
      const service = win.app.assistantInterface.azureController;
      const chart = (i) => '```chart\n' + JSON.stringify({ chart_type: 'line', title: `Run ${i}`, labels: ['a', 'b', 'c'],
        datasets: [{ label: 'v', data: [i, i + 1, i + 2] }] }) + '\n```';
      const table = (i) => '```table\n' + JSON.stringify({ headers: ['Part', 'Qty'], rows: [[`P${i}`, i], ['Nut', 2]] }) + '\n```';
      for (let i = 0; i < entries; i += 1) {
        const user = i % 2 === 0;
        let content = user ? `Question ${i}: how do I fix part ${i}?`
          : `Answer **${i}** with a list:\n\n- one\n- two\n\n\`\`\`js\nconst part${i} = load(${i});\n\`\`\``;
        if (!user && i % 50 === 1) content += `\n\n${(i / 50) % 2 < 1 ? table(i) : chart(i)}`;
        service.messages.push(user ? { role: 'user', content, timestamp: new Date() }
          : { role: 'assistant', content, timestamp: new Date(), isStreaming: false, queryId: `query_${i}`, toolCalls: [] });
      }
      service.notify();
      await painted();
      await sleep(300);
      const box = doc.getElementById('assistant-input');
      input(box, 'stream please');
      doc.getElementById('assistant-send-btn').click();
      await waitFor(() => typeof win.__finish === 'function', 'the turn started');
      await painted();

      mark('stream');
      const beats = heartbeat();
      const stop = recordFrames();
      const words = 'the bolt and nut fit ';
      const work = [];
      const delays = [];
      let pending = [];
      let watching = false;
      for (let i = 0; i < chunks; i += 1) {
        const at = now();
        win.__fake.emit('azure-chat-stream-chunk', i % 40 === 39 ? `${words}\n\n` : words);
        work.push(now() - at);
        pending.push(at);
        if (!watching) {
          watching = true;
          win.requestAnimationFrame(() => afterTask(() => {
            const t = now();
            for (const sent of pending) delays.push(t - sent);
            pending = [];
            watching = false;
          }));
        }
        await sleep(0);
      }
      await painted();
      await painted();
      const frames = stop();
      const gaps = beats();
      mark('end');
      win.__finish({ success: true, content: 'done', tokens: {}, iterations: 1 });
      await waitFor(() => !box.disabled, 'the turn ended');
      return { work, delays, frames, gaps };
    },

    // The property grid of `rows` components x `props` properties from the fake bridge's tool
    // server, loaded as the user loads it; answers once it and its cache write are done.
    async gridLoad({ rows }) {
      await waitFor(() => doc.querySelector('.tool-btn[data-tool-id="property-editor"]'), 'the tool button').then((b) => b.click());
      const fetch = await waitFor(() => doc.querySelector('.property-editor-fetch-btn'), 'the fetch button');
      const editor = win.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      const started = now();
      fetch.click();
      await waitFor(() => doc.querySelector('.property-editor-status-bar')?.textContent.includes(`${rows} items`)
        && !editor.progressService.isLoading, 'the rows loaded');
      const load = now() - started;
      await waitFor(() => !editor.cacheService.hasPendingWrite, 'the cache written');
      await painted();
      return { load };
    },

    // Search keystrokes, a column filter set and cleared, a sort and its undoing, each to the
    // next frame; then the grid scrolled through 600 px a frame, between frames as a wheel does,
    // with the distance each frame really moved.
    async grid({ rounds = 3 } = {}) {
      const editor = win.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      const out = { search: [], filter: [], sort: [] };
      mark('search');
      const search = doc.querySelector('.property-search-input');
      search.focus();
      for (let round = 0; round < rounds; round += 1) {
        for (const ch of 'Number 12') out.search.push(await interaction(() => input(search, search.value + ch)));
        input(search, '');
      }
      mark('filter');
      const filter = doc.querySelector('.column-filter-input[data-column="Number"]');
      for (let round = 0; round < rounds; round += 1) {
        out.filter.push(await interaction(() => input(filter, 'Number 12')));
        out.filter.push(await interaction(() => input(filter, '')));
      }
      mark('sort');
      const sortBy = (sorting) => () => {
        editor.tableAdapter.setSorting(sorting);
        editor.updateTableBodyOnly();
      };
      for (let round = 0; round < rounds; round += 1) {
        out.sort.push(await interaction(sortBy([{ id: 'Property 10', desc: true }])));
        out.sort.push(await interaction(sortBy([])));
      }

      const scroller = doc.querySelector('.table-container');
      scroller.scrollTop = 0;
      await painted();
      await painted();
      mark('wheel');
      // The scroll handlers' time: from the scroll event's first listener to the frame's first
      // callback, which the engine runs right after the scroll steps.
      const handlers = [];
      let scrolled = null;
      const onScroll = () => { if (scrolled === null) scrolled = now(); };
      win.addEventListener('scroll', onScroll, { capture: true, passive: true });
      const beats = heartbeat();
      const stop = recordFrames();
      const moved = [];
      await new Promise((resolve) => {
        let last = scroller.scrollTop;
        const frame = () => {
          if (scrolled !== null) handlers.push(now() - scrolled);
          scrolled = null;
          afterTask(() => {
            const top = scroller.scrollTop;
            moved.push(top - last);
            last = top;
            if (top + scroller.clientHeight >= scroller.scrollHeight - 1) {
              resolve();
              return;
            }
            scroller.scrollTop = top + 600;
            win.requestAnimationFrame(frame);
          });
        };
        win.requestAnimationFrame(frame);
      });
      await painted();
      const frames = stop();
      const gaps = beats();
      mark('end');
      win.removeEventListener('scroll', onScroll, { capture: true });
      out.wheel = { frames, gaps, moved: moved.slice(1), handlers, rows: doc.querySelectorAll('tbody tr[data-position]').length };
      return out;
    },

    // The change log overlay on `records` records: from the open call to the first frame with
    // rows in the table, then every frame until the last row is in.
    async changelog({ records }) {
      await waitFor(() => doc.querySelector('.tool-btn[data-tool-id="property-editor"]'), 'the tool button').then((b) => b.click());
      await waitFor(() => doc.querySelector('.property-editor-fetch-btn'), 'the property editor');
      const log = win.app.toolManager.propertyEditorInstances.get('tool-property-editor').dataManager.changelog;
      for (let i = 0; i < records; i++) {
        log.recordChange({ partName: `Bracket ${i} of the frame weldment`, partPath: `C:/cad/frame/bracket-${i}.SLDPRT`,
          changeType: 'property_update', property: i % 3 ? 'Material' : 'Description', oldValue: `S235 ${i}`,
          newValue: `Aluminium 6061-T6 ${i}`, user: 'Ada' });
      }
      await painted();
      await sleep(100);
      const rowsNow = () => doc.getElementsByClassName('changelog-row').length;
      const beats = heartbeat();
      const stop = recordFrames();
      mark('open');
      const opened = now();
      let first = null;
      let filled = null;
      const watch = () => win.requestAnimationFrame(() => afterTask(() => {
        const rows = rowsNow();
        if (rows && !first) {
          mark('fill');
          first = { at: now() - opened, rows, frame: recording.length - 1 };
        }
        if (rows >= records) filled = now() - opened;
        else watch();
      }));
      watch();
      await win.app.uiManager.getDependency('openChangelog')();
      const call = now() - opened;
      await waitFor(() => filled !== null, 'every row drawn');
      await painted();
      const frames = stop();
      const gaps = beats();
      mark('end');
      const firstFrame = frames[first.frame];
      return { call, first: { ...first, script: firstFrame.script, render: firstFrame.render }, filled, frames, gaps, rows: rowsNow() };
    },

    // The hierarchy canvas's test page: a tree of `nodes` nodes (fan-out 8) laid out into view,
    // then a drag of 120 moves and 60 wheel steps, one event between each two frames.
    async hierarchy({ nodes: total }) {
      await waitFor(() => win.tree?.viewportManager.size.width > 0, 'the canvas sized');
      const tree = win.tree;
      const nodes = [];
      const links = [];
      const make = (depth, parent) => {
        const node = { id: `n${nodes.length}`, name: `Component ${nodes.length} of the sample assembly`, type: depth ? 'part' : 'assembly',
          depth, quantity: (nodes.length % 5) + 1, children: [] };
        nodes.push(node);
        if (parent) { parent.children.push(node); links.push({ source: parent, target: node }); }
        return node;
      };
      const top = make(0, null);
      for (let at = 0; nodes.length < total; at++) {
        for (let k = 0; k < 8 && nodes.length < total; k++) make(nodes[at].depth + 1, nodes[at]);
      }
      const height = (n) => (n.h ??= n.children.length ? n.children.reduce((s, c) => s + height(c), 0) : 60);
      const place = (n, x, y) => {
        n.x = x; n.y = y;
        let run = y - height(n) / 2;
        for (const c of n.children) { place(c, x + 250, run + height(c) / 2); run += height(c); }
      };
      place(top, 100, 350);
      const start = now();
      tree.showLayout(top, nodes, links);
      const fit = now() - start;
      await painted();

      const draws = [];
      const render = tree.renderManager.render.bind(tree.renderManager);
      tree.renderManager.render = () => {
        const at = now();
        render();
        draws.push(now() - at);
      };
      const canvas = tree.canvas;
      const box = canvas.getBoundingClientRect();
      const mouse = (type, x, y) => canvas.dispatchEvent(new win.MouseEvent(type, { bubbles: true, cancelable: true,
        clientX: box.left + x, clientY: box.top + y, buttons: type === 'mouseup' ? 0 : 1 }));
      const wheel = (x, y, deltaY) => canvas.dispatchEvent(new win.WheelEvent('wheel', { bubbles: true, cancelable: true,
        clientX: box.left + x, clientY: box.top + y, deltaY }));
      // One event in the task after each frame, `count` frames long.
      const drive = async (name, count, event) => {
        draws.length = 0;
        const handlers = [];
        mark(name);
        const beats = heartbeat();
        const stop = recordFrames();
        await new Promise((resolve) => {
          let i = 0;
          const next = () => win.requestAnimationFrame(() => afterTask(() => {
            if (i === count) { resolve(); return; }
            const at = now();
            event(i++);
            handlers.push(now() - at);
            next();
          }));
          next();
        });
        await painted();
        const frames = stop();
        const gaps = beats();
        return { frames, gaps, draws: [...draws], handlers };
      };
      mouse('mousedown', 500, 300);
      const pan = await drive('pan', 120, (i) => mouse('mousemove', 500 + (i % 40) * 5, 300 + (i % 30) * 4));
      mouse('mouseup', 500, 300);
      const zoom = await drive('zoom', 60, (i) => wheel(450, 300, i < 30 ? -100 : 100));
      mark('end');
      tree.renderManager.render = render;
      return { fit, pan, zoom };
    },
  };
  return probes;
}
