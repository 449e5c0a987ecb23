// The page build takes its version from the native build and refuses a package.json that says
// another one, so a release cannot bump one and ship the other.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { hangBound } from '../../support/timing.mjs';

const ui = fileURLToPath(new URL('../../../ui/', import.meta.url));
const packageVersion = JSON.parse(readFileSync(join(ui, 'package.json'), 'utf8')).version;

const build = (version) => {
  const out = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-page-'));
  try {
    return spawnSync(process.execPath, ['node_modules/vite/bin/vite.js', 'build', '--logLevel', 'error',
                                        '--outDir', out, '--emptyOutDir'], {
      cwd: ui, encoding: 'utf8', timeout: hangBound(120_000),
      env: { ...process.env, VELTO_VERSION: version, VELTO_MSAL_CLIENT_ID: '00000000-0000-4000-8000-000000000000',
             VELTO_AUTHORITY: 'https://login.test/tenant.test', VELTO_SEARCH_SIGNUP_URL: 'https://search.test/signup',
             VELTO_VITE_CACHE: join(out, '.vite') },
    });
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
};

test('the native build names the version: the build agrees with the version it was given', () => {
  assert.equal(process.env.VELTO_EXPECTED_VERSION, packageVersion,
               "ui/package.json's version differs from CMake's project version");
});

test('a version other than package.json\'s fails the page build, naming both', () => {
  const other = `${packageVersion}-other`;
  const run = build(other);
  assert.notEqual(run.status, 0, 'the build succeeded');
  const output = run.stdout + run.stderr;
  assert.match(output, new RegExp(`ui/package\\.json has version ${packageVersion.replaceAll('.', '\\.')}`));
  assert.match(output, new RegExp(`the build's version \\(CMake's project version\\) is ${other.replaceAll('.', '\\.')}`));
});
