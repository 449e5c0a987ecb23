// Streaming into a long conversation: 500 entries (Markdown with code, every 50th a table or a
// chart), then one turn of 2,000 chunks of about 20 characters sent back to back. Prints, per
// chunk, the time from the event to the next painted frame (median, p95, max), the long tasks
// over 50 ms, the heap before and after, and the live chart instances against the charts shown.
//   VELTO_PAGE_DIST=<built page> node bench/ui/chat_stream.mjs [--profile <file.cpuprofile>]
// With --profile the streaming turn is recorded by the page's CPU profiler (slower; figures
// taken with it are not comparable) and written where given, for chromium's DevTools.
import { writeFile } from 'node:fs/promises';
import { launchChromium } from '../../tests/browser/chromium.mjs';
import { installFakeBridge } from '../../tests/fakes/page_bridge.js';
import { liveCharts } from '../../tests/ui/browser/live_charts.mjs';
import { signIn } from '../../tests/ui/browser/page_harness.mjs';
import { servePage } from '../../tests/ui/browser/serve_page.mjs';

const ENTRIES = 500;
const CHUNKS = 2000;
const profileAt = process.argv.indexOf('--profile');
const profileFile = profileAt > 0 ? process.argv[profileAt + 1] : null;

const server = await servePage(process.env.VELTO_PAGE_DIST);
const browser = await launchChromium({ args: ['--enable-precise-memory-info'] });
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, {
    chat_send_message: () => new Promise((resolve) => { window.__finish = resolve; }),
  });` });
  await page.goto(server.url);
  await signIn(page, { sub: 'b1', oid: 'u', name: 'Bench', preferred_username: 'bench@example.test' });
  await page.waitForFunction(() => window.app?.isInitialized && document.getElementById('assistant-input'));
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };

  await page.evaluate((count) => {
    const view = window.app.assistantInterface;
    const service = view.azureController;
    const chart = (i) => '```chart\n' + JSON.stringify({ chart_type: 'line', title: `Run ${i}`, labels: ['a', 'b', 'c'],
      datasets: [{ label: 'v', data: [i, i + 1, i + 2] }] }) + '\n```';
    const table = (i) => '```table\n' + JSON.stringify({ headers: ['Part', 'Qty'], rows: [[`P${i}`, i], ['Nut', 2]] }) + '\n```';
    for (let i = 0; i < count; i += 1) {
      const user = i % 2 === 0;
      let content = user ? `Question ${i}: how do I fix part ${i}?`
        : `Answer **${i}** with a list:\n\n- one\n- two\n\n\`\`\`js\nconst part${i} = load(${i});\n\`\`\``;
      if (!user && i % 50 === 1) content += `\n\n${(i / 50) % 2 < 1 ? table(i) : chart(i)}`;
      service.messages.push(user ? { role: 'user', content, timestamp: new Date() }
        : { role: 'assistant', content, timestamp: new Date(), isStreaming: false, queryId: `query_${i}`, toolCalls: [] });
    }
    service.notify();
  }, ENTRIES);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300))));
  const heapBefore = await heap();
  const chartsBefore = await liveCharts(page);

  await page.fill('#assistant-input', 'stream please');
  await page.press('#assistant-input', 'Enter');
  await page.waitForFunction(() => typeof window.__finish === 'function');
  if (profileFile) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  const figures = await page.evaluate(async (count) => {
    const long = [];
    const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) long.push(e.duration); });
    observer.observe({ type: 'longtask', buffered: false });
    const words = 'the bolt and nut fit ';
    const delays = [];
    let pending = [];
    // A frame callback, then a task after it: the frame has been painted by then.
    const onFrame = () => {
      const painted = performance.now();
      for (const at of pending) delays.push(painted - at);
      pending = [];
    };
    let frames = 0;
    const loop = () => { frames += 1; requestAnimationFrame(() => setTimeout(onFrame, 0)); };
    const ticker = setInterval(() => {}, 1000);
    for (let i = 0; i < count; i += 1) {
      pending.push(performance.now());
      window.__fake.emit('azure-chat-stream-chunk', i % 40 === 39 ? `${words}\n\n` : words);
      loop();
      // Chunks follow each other as fast as the page takes them: one task apart.
      await new Promise((r) => setTimeout(r, 0));
    }
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    clearInterval(ticker);
    observer.disconnect();
    delays.sort((a, b) => a - b);
    const at = (q) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))];
    return { median: at(0.5), p95: at(0.95), max: delays[delays.length - 1], measured: delays.length,
      longTasks: long.length, longest: long.length ? Math.max(...long) : 0, frames };
  }, CHUNKS);
  if (profileFile) {
    const { profile } = await cdp.send('Profiler.stop');
    await writeFile(profileFile, JSON.stringify(profile));
  }
  await page.evaluate(() => window.__finish({ success: true, content: 'done', tokens: {}, iterations: 1 }));
  await page.waitForFunction(() => !document.getElementById('assistant-input').disabled);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  const heapAfter = await heap();
  const chartsAfter = await liveCharts(page);
  const shown = await page.evaluate(() => document.querySelectorAll('#pavin-messages-area .chart-container canvas').length);
  const ms = (v) => `${v.toFixed(2)} ms`;
  const mb = (v) => `${(v / 1048576).toFixed(1)} MiB`;
  console.log(`chat stream: ${ENTRIES} entries, ${CHUNKS} chunks of ~20 characters`);
  console.log(`  event to painted frame: median ${ms(figures.median)}, p95 ${ms(figures.p95)}, max ${ms(figures.max)} (${figures.measured} chunks)`);
  console.log(`  long tasks over 50 ms: ${figures.longTasks}${figures.longTasks ? ` (longest ${ms(figures.longest)})` : ''}`);
  console.log(`  heap: before ${mb(heapBefore)}, after ${mb(heapAfter)}`);
  console.log(`  charts: ${chartsBefore} live before, ${chartsAfter} live after, ${shown} shown`);
} finally {
  await browser.close();
  await server.close();
}
