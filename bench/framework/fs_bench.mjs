// Whole-file reads and writes through velto-headless: for each size, a fresh velto-headless
// reads a file of that size in $TEMP with plugin:fs|read_file, and another writes one with
// plugin:fs|write_file. Prints the time from the call to its answer and the process's peak
// resident memory above its idle memory (VmHWM after the call, reset just before it, against
// VmRSS then). Prints figures; never fails on them.
//
//   node bench/framework/fs_bench.mjs --headless <velto-headless> [--numbers] [--only read|write]
//        [MiB ...]
//
// The write sends the bytes as the call's raw payload with the path and options in its headers,
// as the page does; --numbers sends them as {path, data: [numbers], options}, the form a build
// without the headers takes. Sizes default to 1, 64 and 256 MiB.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const argv = process.argv.slice(2);
const at = argv.indexOf('--headless');
const headless = at >= 0 ? resolve(argv[at + 1]) : undefined;
const numbers = argv.includes('--numbers');
const only = argv.includes('--only') ? argv[argv.indexOf('--only') + 1] : undefined;
const sizes = argv.filter((a, i) => /^\d+$/.test(a) && argv[i - 1] !== '--headless').map(Number);
if (!headless) {
  console.error('usage: node fs_bench.mjs --headless <velto-headless> [--numbers] [--only read|write] [MiB ...]');
  process.exit(2);
}
const MiB = 1048576;

const status = (pid, field) => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
};

// One velto-headless in a private world; answers are read from its output as buffers, so that a
// line larger than a string may be is still taken whole.
async function start() {
  const world = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-fs-bench-'));
  for (const dir of ['hkcu', 'hklm', 'instance', 'config', 'data', 'cache', 'tmp']) mkdirSync(join(world, dir), { mode: 0o700 });
  const app = spawn(headless, [], {
    cwd: world,
    stdio: ['pipe', 'pipe', 'ignore'],
    env: {
      ...process.env, VELTO_REGISTRY_HKCU: `${world}/hkcu`, VELTO_REGISTRY_HKLM: `${world}/hklm`,
      VELTO_INSTANCE_DIR: `${world}/instance`, XDG_CONFIG_HOME: `${world}/config`, XDG_DATA_HOME: `${world}/data`,
      XDG_CACHE_HOME: `${world}/cache`, XDG_RUNTIME_DIR: world, TMPDIR: `${world}/tmp`, NO_COLOR: '1',
    },
  });
  const waiting = new Map();
  let pieces = [];
  app.stdout.on('data', (chunk) => {
    for (let from = 0; ;) {
      const end = chunk.indexOf(10, from);
      if (end < 0) { pieces.push(chunk.subarray(from)); break; }
      pieces.push(chunk.subarray(from, end));
      const line = Buffer.concat(pieces);
      pieces = [];
      from = end + 1;
      const arrived = performance.now();
      const head = line.subarray(0, 64).toString('latin1');
      if (head.startsWith('{"bytes":"')) {
        // {"bytes":"...","id":N}
        const close = line.lastIndexOf('","id":');
        const id = Number(line.subarray(close + 7, line.length - 1).toString());
        const bytes = Buffer.from(line.subarray(10, close).toString('latin1'), 'base64');
        waiting.get(id)?.({ bytes, arrived });
      } else {
        let message;
        try { message = JSON.parse(line.toString()); } catch { continue; }
        if (message.id !== undefined) waiting.get(message.id)?.({ ...message, arrived });
      }
    }
  });
  let next = 1;
  // `write` puts the line on standard input, in pieces when it is given as a function of a sink.
  const call = async (write) => {
    const id = next++;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    const started = performance.now();
    await write(id);
    const answer = await answered;
    waiting.delete(id);
    return { ...answer, took: answer.arrived - started };
  };
  const send = (text) => new Promise((resolve) => { if (app.stdin.write(text)) resolve(); else app.stdin.once('drain', resolve); });
  const simple = (cmd, args) => call((id) => send(`${JSON.stringify({ id, cmd, args })}\n`));
  const temp = (await simple('plugin:path|resolve_directory', { directory: 12 })).ok;
  const stop = async () => {
    app.stdin.end();
    await new Promise((resolve) => { app.once('exit', resolve); setTimeout(() => { app.kill('SIGKILL'); resolve(); }, 30_000).unref(); });
    rmSync(world, { recursive: true, force: true });
  };
  return { app, call, send, simple, temp, stop };
}

// Resets the peak to what the process holds now; answers that idle figure.
const idleOf = (pid) => {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return status(pid, 'VmRSS');
};

const content = (size) => {
  const body = Buffer.alloc(size);
  for (let i = 0; i + 4 <= size; i += 4) body.writeUInt32LE(Math.imul(i, 2654435761) >>> 0, i);
  return body;
};
const digest = (buffer) => createHash('sha256').update(buffer).digest('hex').slice(0, 16);
const mb = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;

async function readCase(size) {
  const app = await start();
  try {
    const body = content(size);
    writeFileSync(join(app.temp, 'bench.bin'), body);
    await app.simple('plugin:fs|exists', { path: 'bench.bin', options: { baseDir: 12 } });
    const idle = idleOf(app.app.pid);
    const answer = await app.call((id) => app.send(`${JSON.stringify({ id, cmd: 'plugin:fs|read_file', args: { path: 'bench.bin', options: { baseDir: 12 } } })}\n`));
    const peak = status(app.app.pid, 'VmHWM') - idle;
    const right = answer.bytes && answer.bytes.length === size && digest(answer.bytes) === digest(body);
    return { took: answer.took, peak, idle, note: right ? '' : ` WRONG ANSWER: ${answer.err ?? answer.error ?? 'other bytes'}` };
  } finally {
    await app.stop();
  }
}

async function writeCase(size) {
  const app = await start();
  try {
    const body = content(size);
    const idle = idleOf(app.app.pid);
    const piece = 3 * 256 * 1024;  // whole base64 quads, and a number list in pieces too
    const answer = await app.call(async (id) => {
      if (numbers) {
        await app.send(`{"id":${id},"cmd":"plugin:fs|write_file","args":{"path":"bench.bin","options":{"baseDir":12},"data":[`);
        for (let at = 0; at < size; at += piece) {
          const part = Array.from(body.subarray(at, Math.min(size, at + piece))).join(',');
          await app.send(at ? `,${part}` : part);
        }
        await app.send(']}}\n');
      } else {
        const headers = { path: 'bench.bin', options: JSON.stringify({ baseDir: 12 }) };
        await app.send(`{"id":${id},"cmd":"plugin:fs|write_file","headers":${JSON.stringify(headers)},"bytes":"`);
        for (let at = 0; at < size; at += piece) await app.send(body.subarray(at, Math.min(size, at + piece)).toString('base64'));
        await app.send('"}\n');
      }
    });
    const peak = status(app.app.pid, 'VmHWM') - idle;
    let note = '';
    if (answer.err || answer.error) note = ` FAILED: ${answer.err ?? answer.error}`;
    else if (digest(readFileSync(join(app.temp, 'bench.bin'))) !== digest(body)) note = ' WRONG FILE';
    return { took: answer.took, peak, idle, note };
  } finally {
    await app.stop();
  }
}

console.log(`plugin:fs read_file and write_file through ${headless}`);
if (only !== 'read') console.log(`write form: ${numbers ? 'JSON list of numbers {path, data, options}' : 'raw bytes (base64 line) with path and options in headers'}`);
for (const mib of sizes.length ? sizes : [1, 64, 256]) {
  for (const [name, run] of [['read_file', readCase], ['write_file', writeCase]]) {
    if (only && !name.startsWith(only)) continue;
    const { took, peak, idle, note } = await run(mib * MiB);
    console.log(`  ${name.padEnd(10)} ${String(mib).padStart(4)} MiB: ${took.toFixed(0).padStart(6)} ms, peak above idle ${mb(peak).padStart(10)}`
      + ` (${(peak / (mib * MiB)).toFixed(2)} x the size; idle ${mb(idle)})${note}`);
  }
}
