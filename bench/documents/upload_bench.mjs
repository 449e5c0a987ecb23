// A 50 MiB PDF through the document commands: velto-headless (the application on its headless
// back end: the same command, base64 decoding, HTTP client and progress events as the window)
// uploads it to the fake backend on loopback. Prints the time from the call to its answer, the
// progress events seen, and the peak resident memory of the application's process tree, of the
// fake backend, and of both, sampled every 5 ms. Prints figures; never fails on them.
//   node bench/documents/upload_bench.mjs --headless <velto-headless> --backend <velto-fake-backend> [MiB]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { treeRss } from './tree_rss.mjs';

const argv = process.argv.slice(2);
const option = (name) => { const at = argv.indexOf(name); return at >= 0 ? argv[at + 1] : undefined; };
const resolved = (name) => (option(name) ? resolve(option(name)) : undefined);
const headless = resolved('--headless');
const backend = resolved('--backend');
const mib = Number(argv.find((a, i) => /^\d+$/.test(a) && !argv[i - 1]?.startsWith('--')) ?? 50);
if (!headless || !backend) {
  console.error('usage: node upload_bench.mjs --headless <velto-headless> --backend <velto-fake-backend> [MiB]');
  process.exit(2);
}


const home = mkdtempSync(join(tmpdir(), 'velto-upload-bench-'));
const env = { ...process.env, HOME: home, TMPDIR: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
  http_proxy: '', https_proxy: '', HTTP_PROXY: '', HTTPS_PROXY: '', all_proxy: '', ALL_PROXY: '' };
const fake = spawn(backend, ['-'], { cwd: home, env, stdio: ['pipe', 'pipe', 'inherit'] });
fake.stdin.end('{"routes": {}}');
const fakeLines = createInterface({ input: fake.stdout });
const port = await new Promise((resolve, reject) => {
  fakeLines.once('line', (line) => resolve(Number(line)));
  fake.once('exit', () => reject(new Error('the fake backend ended')));
});
const received = [];
fakeLines.on('line', (line) => { try { received.push(JSON.parse(line)); } catch { /* not a record */ } });

const app = spawn(headless, [], { cwd: home, env: { ...env, VELTO_API_URL: `http://127.0.0.1:${port}` }, stdio: ['pipe', 'pipe', 'ignore'] });
const waiting = new Map();
const progress = [];
createInterface({ input: app.stdout, crlfDelay: Infinity }).on('line', (line) => {
  let message;
  try { message = JSON.parse(line); } catch { return; }
  if (message.event === 'rag-document-upload-progress') progress.push({ at: performance.now(), ...message.payload });
  if (message.id !== undefined && waiting.has(message.id)) {
    waiting.get(message.id)(message);
    waiting.delete(message.id);
  }
});
let next = 1;
const call = (cmd, args) => new Promise((resolve) => {
  const id = next++;
  waiting.set(id, resolve);
  app.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
});

try {
  const token = await call('azure_api_set_auth_token', { token: 'bench-token' });
  if (token.err) throw new Error(token.err);
  // A PDF's head and tail around incompressible filler.
  const body = Buffer.alloc(mib * 1048576);
  for (let i = 0; i < body.length; i += 4) body.writeUInt32LE((Math.imul(i, 2654435761) >>> 0), i);
  body.write('%PDF-1.7\n', 0);
  body.write('\n%%EOF\n', body.length - 7);
  const base64 = body.toString('base64');
  const idleApp = treeRss(app.pid);
  const idleFake = treeRss(fake.pid);
  let peakApp = idleApp;
  let peakFake = idleFake;
  let peakBoth = idleApp + idleFake;
  const sampler = setInterval(() => {
    const a = treeRss(app.pid);
    const f = treeRss(fake.pid);
    peakApp = Math.max(peakApp, a);
    peakFake = Math.max(peakFake, f);
    peakBoth = Math.max(peakBoth, a + f);
  }, 5);
  const start = performance.now();
  const answer = await call('upload_document', { fileBytesBase64: base64, metadata: { title: 'Bench manual' }, requestId: 'bench-1' });
  const took = performance.now() - start;
  clearInterval(sampler);
  if (answer.err) throw new Error(answer.err);
  const upload = received.find((r) => String(r.target ?? r.path ?? '').includes('/api/documents/upload') || String(r.route ?? '').includes('upload'));
  const mb = (v) => `${(v / 1048576).toFixed(1)} MiB`;
  const first = progress[0]?.at;
  console.log(`document upload: ${mib} MiB PDF (${mb(base64.length)} of base64) through velto-headless to the fake backend`);
  console.log(`  time from the call to its answer: ${took.toFixed(0)} ms (${(mib / (took / 1000)).toFixed(1)} MiB/s)`);
  console.log(`  progress events: ${progress.length}, last ${progress.at(-1)?.percent ?? 'none'} %,`
    + ` first after ${first === undefined ? '-' : (first - start).toFixed(0)} ms`);
  console.log(`  backend received: ${upload ? JSON.stringify(Object.fromEntries(Object.entries(upload).filter(([k]) => k !== 'body'))) : 'no upload request seen'}`);
  console.log(`  peak RSS: application tree ${mb(peakApp)} (idle ${mb(idleApp)}), fake backend ${mb(peakFake)} (idle ${mb(idleFake)}), both ${mb(peakBoth)}`);
} finally {
  app.stdin.end();
  await new Promise((resolve) => { app.once('exit', resolve); setTimeout(() => { app.kill('SIGKILL'); resolve(); }, 30_000).unref(); });
  fake.kill('SIGTERM');
  await new Promise((resolve) => fake.once('exit', resolve));
  rmSync(home, { recursive: true, force: true });
}
