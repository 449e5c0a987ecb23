// The page build into a private folder: it warns of no oversized chunk and of no module that is
// imported both statically and dynamically, and no script it writes is over the bundler's limit.
//   node --test page_build.test.mjs   (the sign-in settings from the environment, else test ones)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hangBound } from '../../support/timing.mjs';

const ui = fileURLToPath(new URL('../../../ui/', import.meta.url));
// The bundler's own warning limit, in its units (1000 bytes to the kB).
const CHUNK_LIMIT_BYTES = 500 * 1000;
const WARNINGS = [
  ['a chunk over the size limit', /Some chunks are larger than/],
  ['an import both dynamic and static', /INEFFECTIVE_DYNAMIC_IMPORT|is dynamically imported by .* but also statically imported/],
];

function build(outDir, cacheDir) {
  const env = {
    ...process.env,
    VELTO_MSAL_CLIENT_ID: process.env.VELTO_MSAL_CLIENT_ID ?? '00000000-0000-4000-8000-000000000000',
    VELTO_AUTHORITY: process.env.VELTO_AUTHORITY ?? 'https://login.test/tenant.test',
    VELTO_SEARCH_SIGNUP_URL: process.env.VELTO_SEARCH_SIGNUP_URL ?? 'https://search.test/signup',
    VELTO_VITE_CACHE: cacheDir,
    NO_COLOR: '1',
  };
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ['node_modules/vite/bin/vite.js', 'build', '--logLevel', 'warn', '--outDir', outDir, '--emptyOutDir'],
      { cwd: ui, env, timeout: hangBound(240_000), maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`the build failed: ${error.message}\n${stdout}${stderr}`));
        else resolve(stdout + stderr);
      });
  });
}

test('the page builds without chunk warnings, every script under the limit', async () => {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-page-build-'));
  try {
    const output = await build(join(folder, 'dist'), join(folder, 'cache'));
    const warned = WARNINGS.filter(([, pattern]) => pattern.test(output)).map(([what]) => what);
    assert.deepEqual(warned, [], `the build warned of ${warned.join(' and ')}:\n${output}`);
    const assets = join(folder, 'dist', 'assets');
    const scripts = readdirSync(assets).filter((name) => name.endsWith('.js'));
    assert.ok(scripts.length > 1, `the build wrote ${scripts.length} scripts`);
    const large = scripts.map((name) => [name, statSync(join(assets, name)).size]).filter(([, size]) => size > CHUNK_LIMIT_BYTES);
    assert.deepEqual(large, []);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
