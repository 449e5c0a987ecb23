// scripts/bootstrap.sh in a copy of the repository's layout, with apt-get, dpkg-query and npm
// replaced by recorders on the search path: what each mode installs, and that each long step is
// announced before it starts.
//   node --test bootstrap.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const scripts = fileURLToPath(new URL('../../scripts/', import.meta.url));

// A repository with the web interface's lockfile and two test harnesses' lockfiles, and
// recorders that print what they were asked (so their lines fall among the script's own).
function layout() {
  const root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-bootstrap-'));
  mkdirSync(join(root, 'scripts'));
  for (const name of ['bootstrap.sh', 'apt-packages.txt']) copyFileSync(join(scripts, name), join(root, 'scripts', name));
  for (const folder of ['ui', 'tests/browser', 'tests/e2e/webdriver']) {
    mkdirSync(join(root, folder), { recursive: true });
    writeFileSync(join(root, folder, 'package-lock.json'), '{}');
  }
  const bin = join(root, 'bin');
  mkdirSync(bin);
  const recorder = (name, body) => {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  };
  recorder('dpkg-query', 'exit 1');
  recorder('apt-get', 'echo "ran: apt-get $*"');
  recorder('npm', `echo "ran: npm $* in \${PWD#${root}/}"`);
  return root;
}

function bootstrap(...args) {
  const root = layout();
  try {
    const run = spawnSync('bash', [join(root, 'scripts', 'bootstrap.sh'), ...args], {
      env: { ...process.env, PATH: `${join(root, 'bin')}:${process.env.PATH}` }, encoding: 'utf8',
    });
    const lines = run.stdout.split('\n').filter(Boolean);
    const install = lines.find((line) => line.startsWith('ran: apt-get install'));
    return {
      status: run.status, stderr: run.stderr, lines,
      packages: install ? install.split(' ').slice(6) : [],
      npm: lines.filter((line) => line.startsWith('ran: npm')).map((line) => line.split(' in ')[1]),
    };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const RUN = ['cmake', 'ninja-build', 'libwebkit2gtk-4.1-dev', 'xvfb', 'xdg-utils', 'openssl'];
const LOCAL = ['iproute2'];
const TESTS = ['chromium', 'webkit2gtk-driver', 'openbox', 'clang-tidy', 'msitools'];
const has = (list, wanted) => wanted.filter((name) => list.includes(name));

test('each mode installs what its step needs and nothing of the later ones', () => {
  const cases = [
    { args: ['run'], apt: RUN, notApt: [...LOCAL, ...TESTS], npm: ['ui'] },
    { args: ['local'], apt: [...RUN, ...LOCAL], notApt: TESTS, npm: ['ui'] },
    { args: [], apt: [...RUN, ...LOCAL, ...TESTS], notApt: [], npm: ['tests/browser', 'tests/e2e/webdriver', 'ui'] },
  ];
  for (const { args, apt, notApt, npm } of cases) {
    const what = `bootstrap.sh ${args.join(' ')}`;
    const result = bootstrap(...args);
    assert.equal(result.status, 0, `${what}: ${result.stderr}`);
    assert.deepEqual(has(result.packages, apt), apt, `${what} installs ${result.packages.join(' ')}`);
    assert.deepEqual(has(result.packages, notApt), [], `${what} installs ${result.packages.join(' ')}`);
    assert.deepEqual(result.npm.sort(), npm, what);
  }
});

test('every long step is announced on the line before it', () => {
  const { lines } = bootstrap('run');
  const steps = lines.map((line, i) => [line, i]).filter(([line]) => line.startsWith('ran: '));
  assert.deepEqual(steps.map(([line]) => line.split(' ').slice(1, 3).join(' ')), ['apt-get update', 'apt-get install', 'npm ci']);
  for (const [line, i] of steps) assert.match(lines[i - 1] ?? '', /^bootstrap: \S/, `nothing said before "${line}"`);
});

test('an unknown mode is refused before anything is installed', () => {
  const result = bootstrap('everything');
  assert.equal(result.status, 2);
  assert.match(result.stderr, /unknown mode 'everything'/);
  assert.deepEqual(result.lines, []);
});
