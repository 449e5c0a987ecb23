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
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { idleOf, startHeadless, status } from './headless_bench.mjs';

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

const content = (size) => {
  const body = Buffer.alloc(size);
  for (let i = 0; i + 4 <= size; i += 4) body.writeUInt32LE(Math.imul(i, 2654435761) >>> 0, i);
  return body;
};
const digest = (buffer) => createHash('sha256').update(buffer).digest('hex').slice(0, 16);
const mb = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;

async function readCase(size) {
  const app = await startHeadless(headless);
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
  const app = await startHeadless(headless);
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
