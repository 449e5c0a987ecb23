// CTest's limit on each test: every test of the build tree has one of its own, and the limits
// are stretched by VELTO_TEST_TIMEOUT_SCALE as the harnesses' bounds are (cmake/test_limits.cmake).
//   VELTO_CTEST=<ctest> VELTO_CMAKE=<cmake> VELTO_BUILD_TREE=<build folder> node --test test_limits.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const limits = fileURLToPath(new URL('../../cmake/test_limits.cmake', import.meta.url));
const { VELTO_CTEST: ctest, VELTO_CMAKE: cmake, VELTO_BUILD_TREE: tree } = process.env;

function run(program, args, env = process.env) {
  const done = spawnSync(program, args, { encoding: 'utf8', env });
  assert.equal(done.status, 0, `${program} ${args.join(' ')}\n${done.stdout}${done.stderr}`);
  return done;
}

// name -> TIMEOUT (undefined when the test has none) of every test in `folder`.
function timeouts(folder) {
  const listed = JSON.parse(run(ctest, ['--show-only=json-v1', '--test-dir', folder]).stdout);
  return new Map(listed.tests.map((t) => [t.name, t.properties?.find((p) => p.name === 'TIMEOUT')?.value]));
}

// The test lists of `tree` (each folder's CTestTestfile.cmake, found through its subdirs) copied
// into `copy`: CTest, even only listing, writes its logs beside the lists, and the build tree's
// are those of the test run this test is part of.
function copyTestLists(tree, copy, folder = '.') {
  mkdirSync(join(copy, folder), { recursive: true });
  const list = join(tree, folder, 'CTestTestfile.cmake');
  copyFileSync(list, join(copy, folder, 'CTestTestfile.cmake'));
  for (const [, sub] of readFileSync(list, 'utf8').matchAll(/^subdirs\("([^"]+)"\)$/gm)) copyTestLists(tree, copy, join(folder, sub));
}

test('every test of the build has its own limit', () => {
  const copy = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-test-lists-'));
  try {
    copyTestLists(tree, copy);
    const all = timeouts(copy);
    assert.ok(all.size > 100, `only ${all.size} tests listed in ${tree}`);
    const without = [...all].filter(([, limit]) => !(limit > 0)).map(([name]) => name);
    assert.deepEqual(without, [], `${without.length} of ${all.size} tests have no limit of their own`);
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
});

test('a limit is stretched by the scale of the configuring environment, and never shortened', () => {
  const project = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-limits-'));
  try {
    writeFileSync(join(project, 'CMakeLists.txt'), [
      'cmake_minimum_required(VERSION 3.25)', 'project(limits NONE)', 'enable_testing()',
      `include(${JSON.stringify(limits)})`, 'add_test(NAME waits COMMAND true)', 'velto_test_timeout(240 waits)', ''].join('\n'));
    // [VELTO_TEST_TIMEOUT_SCALE, CTest's limit for 240 s, a warning expected]
    const cases = [[undefined, 240], ['', 240], ['1', 240], ['3', 720], ['2.5', 600], ['1.05', 252], ['1.08', 260],
      ['1.0001', 240], ['0.5', 240], ['fast', 240, true], ['-2', 240, true]];
    for (const [scale, expected, warned] of cases) {
      const env = { ...process.env };
      delete env.VELTO_TEST_TIMEOUT_SCALE;
      if (scale !== undefined) env.VELTO_TEST_TIMEOUT_SCALE = scale;
      const build = join(project, 'build');
      rmSync(build, { recursive: true, force: true });
      const configured = run(cmake, ['-S', project, '-B', build], env);
      assert.equal(timeouts(build).get('waits'), expected, `scale ${JSON.stringify(scale)}`);
      assert.equal(/VELTO_TEST_TIMEOUT_SCALE=.* is not a plain number/.test(configured.stderr), !!warned, `scale ${JSON.stringify(scale)}: ${configured.stderr}`);
    }
  } finally {
    rmSync(project, { recursive: true, force: true });
  }
});
