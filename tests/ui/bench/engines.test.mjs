// The engine comparison's harness (bench/ui/engines.mjs) on tiny workloads, both engines, one
// round: it runs to its end, each engine gave every figure as a number at the same viewport (the
// web process's page faults are WebKitGTK's alone, and were counted in every workload), the
// machine's price of a fault was measured, and the grid scrolled exactly the 600 px a frame it
// asked for in both (a wheel event that an engine also scrolls by itself would double it). No
// figure's size is judged.
//   VELTO_PAGE_DIST=<built page> VELTO_BARE_WEBVIEW=<velto_gtk_bare_webview> node --test engines.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { hangBound } from '../../support/timing.mjs';

const engines = fileURLToPath(new URL('../../../bench/ui/engines.mjs', import.meta.url));
const NUMBER = /^-?\d+(\.\d+)?$/;

function runSmoke() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [engines, process.env.VELTO_PAGE_DIST, '--smoke', '--bare', process.env.VELTO_BARE_WEBVIEW],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGTERM'), hangBound(540_000));
    child.on('error', reject);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, out, err }); });
  });
}

// Each workload's section: its title line, then figure rows "  <name>  <chromium>  <WebKitGTK>  <ratio>".
function sections(out) {
  const found = new Map();
  let current = null;
  for (const line of out.split('\n')) {
    const title = line.match(/^(chat|grid|change log|hierarchy): .*; viewport chromium (\S+), WebKitGTK (\S+)$/);
    if (title) {
      current = { viewports: [title[2], title[3]], rows: [] };
      found.set(title[1], current);
    } else if (current && line.startsWith('  ') && !line.trimStart().startsWith('figure')) {
      const [name, chromium, webkit] = line.trim().split(/\s{2,}/);
      current.rows.push({ name, chromium, webkit });
    } else if (!line.startsWith('  ')) current = null;
  }
  return found;
}

test('every probe gives every figure as a number in both engines', { timeout: hangBound(600_000) }, async () => {
  assert.ok(process.env.VELTO_PAGE_DIST && process.env.VELTO_BARE_WEBVIEW, 'VELTO_PAGE_DIST and VELTO_BARE_WEBVIEW name the page and the bare window');
  const { code, signal, out, err } = await runSmoke();
  const said = `${out}\n${err.split('\n').slice(-40).join('\n')}`;
  assert.equal(code, 0, `engines.mjs ended with ${code ?? signal}:\n${said}`);
  const steps = out.match(/^performance\.now\(\) step: chromium (\S+) ms, WebKitGTK (\S+) ms$/m);
  assert.ok(steps && NUMBER.test(steps[1]) && NUMBER.test(steps[2]), `no timer steps in:\n${out}`);
  const fault = out.match(/^a page fault here: (\S+) us \(a fresh \d+x\d+ shared buffer, \d+ pages/m);
  assert.ok(fault && NUMBER.test(fault[1]), `no price of a page fault in:\n${out}`);

  const found = sections(out);
  assert.deepEqual([...found.keys()].sort(), ['change log', 'chat', 'grid', 'hierarchy'], said);
  for (const [workload, { viewports, rows }] of found) {
    assert.equal(viewports[0], viewports[1], `${workload}: the engines' viewports differ`);
    assert.ok(rows.length >= 10, `${workload}: only ${rows.length} figures`);
    const webkitOnly = (r) => r.name.includes('page faults');
    const missing = rows.filter((r) => !NUMBER.test(r.webkit) || (webkitOnly(r) ? r.chromium !== '-' : !NUMBER.test(r.chromium)));
    assert.deepEqual(missing, [], `${workload}: figures that are no number`);
    const faults = rows.filter((r) => webkitOnly(r) && r.name.includes('page faults per') && Number(r.webkit) > 0);
    assert.ok(faults.length >= 1, `${workload}: no page faults counted in WebKitGTK's web process`);
  }
  const scrolled = found.get('grid').rows.find((r) => r.name.startsWith('wheel: px scrolled per frame, median'));
  assert.deepEqual([scrolled?.chromium, scrolled?.webkit], ['600', '600'], 'px scrolled per frame');
});
