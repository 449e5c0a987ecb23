// Calls made of many tiny values through velto-headless: for 1 MB and 32 MB, the arguments
// {"event": "tiny", "payload": [0,0,...]} to get_system_prompt_version (which ignores them) and to
// plugin:event|emit (which hands the payload on as an event). A fresh velto-headless per case;
// prints the time from the call to its answer, the peak resident memory above idle (VmHWM after
// the call, reset just before it) and that peak as a multiple of the line, and the start of the
// answer. With --before, the same for another velto-headless (today's build, say) beside it.
// Prints figures; never fails on them.
//
//   node bench/framework/many_values_bench.mjs --headless <velto-headless>
//        [--before <velto-headless>] [KB ...]
import { resolve } from 'node:path';
import { idleOf, startHeadless, status } from './headless_bench.mjs';

const argv = process.argv.slice(2);
const option = (name) => (argv.includes(name) ? resolve(argv[argv.indexOf(name) + 1]) : undefined);
const headless = option('--headless');
const before = option('--before');
const sizes = argv
  .filter((a, i) => /^\d+$/.test(a) && !['--headless', '--before'].includes(argv[i - 1]))
  .map(Number);
if (!headless) {
  console.error('usage: node many_values_bench.mjs --headless <velto-headless> [--before <velto-headless>] [KB ...]');
  process.exit(2);
}
const KB = 1024;
const commands = ['get_system_prompt_version', 'plugin:event|emit'];

// The whole line is `size` bytes: each value "0," is two of them.
const lineOf = (id, command, size) => {
  const head = `{"id":${id},"cmd":${JSON.stringify(command)},"args":{"event":"tiny","payload":[`;
  const tail = '0]}}';
  const count = Math.max(0, Math.floor((size - head.length - tail.length - 1) / 2));
  return `${head}${'0,'.repeat(count)}${tail}\n`;
};

const mb = (bytes) => `${(bytes / (1024 * KB)).toFixed(1)} MiB`;

async function measure(program, command, size) {
  const app = await startHeadless(program);
  try {
    const idle = idleOf(app.app.pid);
    let length = 0;
    const answer = await app.call((id) => {
      const line = lineOf(id, command, size);
      length = line.length;
      return app.send(line);
    });
    const peak = status(app.app.pid, 'VmHWM') - idle;
    const said = answer.err !== undefined ? `err ${JSON.stringify(answer.err).slice(0, 70)}`
      : answer.error !== undefined ? `error ${JSON.stringify(answer.error).slice(0, 70)}`
        : `ok ${JSON.stringify(answer.ok).slice(0, 40)}`;
    return `${answer.took.toFixed(0).padStart(6)} ms, peak above idle ${mb(peak).padStart(10)} `
      + `(${(peak / length).toFixed(1).padStart(5)} x the line): ${said}`;
  } finally {
    await app.stop();
  }
}

const programs = before ? [['before', before], ['now', headless]] : [['now', headless]];
console.log(`calls of many tiny values through ${programs.map(([name, p]) => `${p} (${name})`).join(' and ')}`);
for (const kb of sizes.length ? sizes : [1024, 32 * 1024]) {
  for (const command of commands) {
    for (const [name, program] of programs) {
      const figures = await measure(program, command, kb * KB);
      console.log(`  ${command.padEnd(26)} ${String(kb).padStart(6)} KB ${name.padEnd(6)}: ${figures}`);
    }
  }
}
