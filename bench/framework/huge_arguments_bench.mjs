// Arguments past any bound through velto-headless: for 1 KB, 1 MB and 16 MB, a path for
// plugin:fs|exists (parts below $TEMP) and for plugin:path|normalize, and a table and a chart for
// validate_table_data and validate_chart_data. A fresh velto-headless per case; prints the time
// from the call to its answer, the peak resident memory above idle (VmHWM after the call, reset
// just before it), and the start of the answer. Prints figures; never fails on them.
//
//   node bench/framework/huge_arguments_bench.mjs --headless <velto-headless> [KB ...]
import { resolve } from 'node:path';
import { idleOf, startHeadless, status } from './headless_bench.mjs';

const argv = process.argv.slice(2);
const at = argv.indexOf('--headless');
const headless = at >= 0 ? resolve(argv[at + 1]) : undefined;
const sizes = argv.filter((a, i) => /^\d+$/.test(a) && argv[i - 1] !== '--headless').map(Number);
if (!headless) {
  console.error('usage: node huge_arguments_bench.mjs --headless <velto-headless> [KB ...]');
  process.exit(2);
}
const KB = 1024;

// Each argument's JSON text is about `size` bytes.
const cases = {
  'plugin:fs|exists': (size) => ({ path: 'a/'.repeat(size / 2), options: { baseDir: 12 } }),
  'plugin:path|normalize': (size) => ({ path: 'a/'.repeat(size / 2) }),
  // A row ["x"], is six bytes.
  validate_table_data: (size) => ({ data: { headers: ['h'], rows: Array.from({ length: size / 6 }, () => ['x']) } }),
  // A value 2, is two bytes; the labels take half of them.
  validate_chart_data: (size) => ({
    data: { chart_type: 'bar', title: 't', labels: Array(size / 8).fill('l'), datasets: [{ label: 'd', data: Array(size / 8).fill(2) }] },
  }),
};

const mb = (bytes) => `${(bytes / (1024 * KB)).toFixed(1)} MiB`;
console.log(`arguments past any bound through ${headless}`);
for (const kb of sizes.length ? sizes : [1, 1024, 16 * 1024]) {
  for (const [command, make] of Object.entries(cases)) {
    const app = await startHeadless(headless);
    try {
      // Written before the clock starts: the figures are the application's.
      const rest = `,"cmd":${JSON.stringify(command)},"args":${JSON.stringify(make(kb * KB))}}\n`;
      const idle = idleOf(app.app.pid);
      const answer = await app.call((id) => app.send(`{"id":${id}${rest}`));
      const peak = status(app.app.pid, 'VmHWM') - idle;
      const said = answer.err !== undefined ? `err ${JSON.stringify(answer.err).slice(0, 60)} (${answer.err.length} bytes)`
        : `ok ${JSON.stringify(answer.ok).slice(0, 40)}`;
      console.log(`  ${command.padEnd(22)} ${String(kb).padStart(6)} KB: ${answer.took.toFixed(0).padStart(6)} ms, peak above idle ${mb(peak).padStart(10)}: ${said}`);
    } finally {
      await app.stop();
    }
  }
}
