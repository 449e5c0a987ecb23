// The start to the sign-in gate of the built page in headless chromium with the tests' fake
// bridge: from the navigation's start to the gate shown, each run in a fresh page with an empty
// cache, and what the page fetched until then. Give two folders to compare two builds, run in
// turns so that the machine's load falls on both alike. Prints figures only.
//   node bench/ui/boot_bench.mjs <built page folder> [<second folder>] [--runs N]
import { launchChromium } from '../../tests/browser/chromium.mjs';
import { installFakeBridge } from '../../tests/fakes/page_bridge.js';
import { servePage } from '../../tests/ui/browser/serve_page.mjs';

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 15;
const folders = args.length ? args : [process.env.VELTO_PAGE_DIST].filter(Boolean);
if (!folders.length || !(runs > 0)) {
  console.error('usage: node boot_bench.mjs <built page folder> [<second folder>] [--runs N]');
  process.exit(2);
}
const WAIT = { timeout: 600_000 };

// The moment the gate loses its "hidden" class, on the page's own clock (0 = navigation start).
const gateWatch = `
  new MutationObserver((changes, observer) => {
    const gate = document.getElementById('auth-gate');
    if (gate && !gate.classList.contains('hidden')) {
      window.__gateShownAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });`;

async function oneStart(browser, server) {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const scripts = [];
  page.on('response', (response) => {
    if (response.url().endsWith('.js')) scripts.push(response.body().then((body) => body.length, () => 0));
  });
  await page.addInitScript({ content: `window.__fake = (${installFakeBridge.toString()})(window, {});${gateWatch}` });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__gateShownAt !== undefined, null, WAIT);
  const shownAt = await page.evaluate(() => window.__gateShownAt);
  const sizes = await Promise.all(scripts);
  const sample = { ms: shownAt, files: sizes.length, kib: sizes.reduce((sum, size) => sum + size, 0) / 1024 };
  await page.close();
  return sample;
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const browser = await launchChromium();
const servers = await Promise.all(folders.map((folder) => servePage(folder)));
const samples = folders.map(() => []);
try {
  // One start first, unmeasured: chromium's own first-run work falls on no build.
  await oneStart(browser, servers[0]);
  for (let run = 0; run < runs; run += 1) {
    for (let i = 0; i < folders.length; i += 1) samples[i].push(await oneStart(browser, servers[i]));
  }
} finally {
  await browser.close();
  await Promise.all(servers.map((server) => server.close()));
}
console.log(`navigation start to the sign-in gate shown, headless chromium, ${runs} runs each (the page waits 100 ms before its boot)`);
for (let i = 0; i < folders.length; i += 1) {
  const times = samples[i].map((s) => s.ms);
  const { files, kib } = samples[i].at(-1);
  console.log(`${folders[i]}: median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)} ms, `
    + `max ${Math.max(...times).toFixed(1)} ms; script fetched by then: ${files} files, ${kib.toFixed(0)} KiB`);
}
