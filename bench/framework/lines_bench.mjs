// One long line read by plugin:fs|read_text_file_lines_next through velto-headless. For each size
// and shape, a fresh velto-headless of each build given makes the file in $TEMP and reads its
// first line; prints the time from the call to its answer, the peak resident memory above idle
// (VmHWM after the call, reset just before it, against VmRSS then), and what it answered. Prints
// figures; never fails on them.
//
//   node bench/framework/lines_bench.mjs --headless <velto-headless> [--before <velto-headless>]
//        [--limit GiB] [--shape zeros|text] [MiB ...]
//
// Shapes: "zeros" is the line the page can make itself (write_text_file of one byte, then
// truncate to the size: a byte and then zeros, each of which the answer's JSON text writes as six
// bytes); "text" is a line of letters, written by the benchmark. Both by default, for 1, 32 and
// 1024 MiB. `--before` runs the same cases on another build first (today's, say), printed beside.
// Every process runs under an address-space limit (prlimit --as, 4 GiB unless told), so that a
// build that would take many times the line's size stops there instead of taking the machine's
// memory.
import { openSync, closeSync, writeSync, ftruncateSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { idleOf, startHeadless, status } from './headless_bench.mjs';

const argv = process.argv.slice(2);
const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
const headless = option('--headless') && resolve(option('--headless'));
const before = option('--before') && resolve(option('--before'));
const limitGiB = Number(option('--limit') ?? 4);
const shapes = option('--shape') ? [option('--shape')] : ['zeros', 'text'];
const valued = new Set(['--headless', '--before', '--limit', '--shape']);
const sizes = argv.filter((a, i) => /^\d+$/.test(a) && !valued.has(argv[i - 1])).map(Number);
if (!headless || shapes.some((s) => s !== 'zeros' && s !== 'text')) {
  console.error('usage: node lines_bench.mjs --headless <velto-headless> [--before <velto-headless>] [--limit GiB] [--shape zeros|text] [MiB ...]');
  process.exit(2);
}
const MiB = 1048576;
const mb = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;
const temp = { path: 'line.txt', options: { baseDir: 12 } };

// The file of one line of `size` bytes and no line feed.
async function makeLine(app, shape, size) {
  if (shape === 'zeros') {
    await app.simple('plugin:fs|write_text_file', { ...temp, data: 'x' });
    const cut = await app.simple('plugin:fs|truncate', { ...temp, len: size });
    if (cut.err) throw new Error(`truncate: ${cut.err}`);
    return;
  }
  const fd = openSync(join(app.temp, temp.path), 'w');
  const piece = Buffer.alloc(26 * 131072, 'abcdefghijklmnopqrstuvwxyz');  // whole rounds of the letters
  for (let at = 0; at < size; at += piece.length) writeSync(fd, piece, 0, Math.min(piece.length, size - at));
  ftruncateSync(fd, size);
  closeSync(fd);
}

// The answer line a build gives when it answers the line itself.
function expectedLine(id, shape, size) {
  const head = Buffer.from(`{"id":${id},"ok":"`);
  const tail = Buffer.from('"}');
  if (shape === 'zeros') {
    const body = Buffer.alloc((size - 1) * 6, '\\u0000');
    return Buffer.concat([head, Buffer.from('x'), body, tail]);
  }
  return Buffer.concat([head, Buffer.alloc(size, 'abcdefghijklmnopqrstuvwxyz'), tail]);
}

function said(answer, id, shape, size) {
  if (answer.ended !== undefined) return `the process ended (${answer.ended})`;
  if (answer.err !== undefined) return `err ${JSON.stringify(answer.err.length > 120 ? `${answer.err.slice(0, 120)}…` : answer.err)}`;
  if (answer.length !== undefined) return `a line of ${mb(answer.length)} (too large to check)`;
  if (answer.ok === null) return 'null: taken for the end of the file, the line lost';
  const line = answer.raw ?? Buffer.from(`${JSON.stringify({ id, ok: answer.ok })}`);
  return line.equals(expectedLine(id, shape, size)) ? 'ok, the line' : 'WRONG LINE';
}

async function run(build, shape, size) {
  const app = await startHeadless(build, { limit: limitGiB * 1024 * MiB });
  try {
    await makeLine(app, shape, size);
    const rid = (await app.simple('plugin:fs|read_text_file_lines', temp)).ok;
    const idle = idleOf(app.app.pid);
    // Looked at while the call runs too: a process that ends on the way leaves no figure after.
    let seen = 0;
    const look = () => { try { seen = Math.max(seen, status(app.app.pid, 'VmHWM')); } catch { /* ended */ } };
    const watch = setInterval(look, 10);
    let id;
    const answer = await app.call((n) => { id = n; return app.send(`${JSON.stringify({ id: n, cmd: 'plugin:fs|read_text_file_lines_next', args: { rid } })}\n`); });
    clearInterval(watch);
    look();
    return { took: answer.took, peak: seen - idle, gone: answer.ended !== undefined, said: said(answer, id, shape, size) };
  } finally {
    await app.stop();
  }
}

console.log(`plugin:fs|read_text_file_lines_next of one long line, each process under a ${limitGiB} GiB address-space limit`);
const builds = before ? [['before', before], ['after', headless]] : [['', headless]];
for (const build of builds) if (build[0]) console.log(`  ${build[0].padEnd(6)} ${build[1]}`);
for (const shape of shapes) {
  for (const size of sizes.length ? sizes : [1, 32, 1024]) {
    for (const [name, build] of builds) {
      const { took, peak, gone, said: what } = await run(build, shape, size * MiB);
      const memory = `${gone ? '>= ' : ''}${mb(peak)} (${(peak / (size * MiB)).toFixed(2)} x)`;
      console.log(`  ${shape.padEnd(5)} ${String(size).padStart(5)} MiB ${name.padEnd(6)} ${took.toFixed(0).padStart(7)} ms, peak above idle ${memory.padStart(22)}: ${what}`);
    }
  }
}
