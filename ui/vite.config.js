// Builds the page into dist/, which the native build embeds into the executable.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { hangBound } from '../tests/support/timing.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
// The sign-in settings come from the native build (its CMake cache), so the deep-link scheme,
// the callback page and the page agree. Vitest gets fixed values of its own.
const testing = !!process.env.VITEST;
function setting(name, testValue) {
  const value = process.env[name] ?? (testing ? testValue : undefined);
  if (!value) throw new Error(`${name} is not set: the page is built by the CMake build`);
  return value;
}
// The version has one source, CMake's project version; package.json must say the same.
const packageVersion = JSON.parse(readFileSync(here + 'package.json', 'utf8')).version;
const version = setting('VELTO_VERSION', packageVersion);
if (version !== packageVersion) {
  throw new Error(`ui/package.json has version ${packageVersion}, but the build's version (CMake's project version) is ${version}: make them agree`);
}
const settings = {
  clientId: setting('VELTO_MSAL_CLIENT_ID', '00000000-0000-4000-8000-000000000000'),
  authority: setting('VELTO_AUTHORITY', 'https://login.test/tenant.test'),
  searchSignupUrl: setting('VELTO_SEARCH_SIGNUP_URL', 'https://search.test/signup'),
};
const authorityOrigin = new URL(settings.authority).origin;

// One policy text for the page's meta element and the native scheme's header; the page may
// connect to its own schemes and to the sign-in authority.
// The feedback deployment's address (the build's VELTO_FEEDBACK_URL setting) is the other
// outside origin it may connect to.
const feedbackUrl = process.env.VELTO_FEEDBACK_URL ?? '';
const feedbackOrigin = feedbackUrl ? new URL(feedbackUrl).origin : '';
const csp = readFileSync(here + 'csp.txt', 'utf8').trim()
  .replace('{authority-origin}', authorityOrigin)
  .replace(/connect-src ([^;]*)/, (all) => (feedbackOrigin ? `${all} ${feedbackOrigin}` : all));

// The libraries each in a chunk of their own, beside the code that uses them: the sign-in
// library before the gate, the others with the screens built after it (d3 and d3-sankey only
// when the data-analysis manager asks for them).
const LIBRARY_CHUNKS = [
  ['msal', /node_modules[\\/]@azure[\\/]/],
  ['charts', /node_modules[\\/](chart\.js|@kurkle)[\\/]/],
  ['highlight', /node_modules[\\/]highlight\.js[\\/]/],
  ['markdown', /node_modules[\\/](marked|marked-highlight|dompurify|parse5|entities)[\\/]/],
  ['table-engine', /node_modules[\\/]@tanstack[\\/]/],
  ['feedback-client', /node_modules[\\/]convex[\\/]/],
  ['d3-sankey', /node_modules[\\/]d3-sankey[\\/]/],
  ['d3', /node_modules[\\/](d3|d3-[a-z-]+|internmap|delaunator|robust-predicates)[\\/]/],
];

const cspMeta = {
  name: 'velto-csp-meta',
  transformIndexHtml: () => [
    { tag: 'meta', attrs: { 'http-equiv': 'Content-Security-Policy', content: csp }, injectTo: 'head-prepend' },
  ],
};

export default defineConfig({
  root: here,
  base: '/',
  // Each build tree keeps its own cache, so two test runs never share one.
  cacheDir: process.env.VELTO_VITE_CACHE ?? 'node_modules/.vite',
  plugins: [cspMeta],
  define: {
    __VELTO_SETTINGS__: JSON.stringify(settings),
    __VELTO_FEEDBACK_URL__: JSON.stringify(feedbackUrl),
  },
  resolve: {
    alias: { '~inter': here + 'node_modules/@fontsource/inter/files' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset stays a file of our own origin: the policy allows no data: addresses.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: LIBRARY_CHUNKS.map(([name, test], index) => ({ name, test, priority: LIBRARY_CHUNKS.length - index })),
        },
      },
    },
  },
  // The page's tests live in the repository's tests/ folder.
  server: { fs: { allow: [here, here + '../tests'] } },
  test: {
    dir: here + '../tests/ui/unit',
    environment: 'happy-dom',
    include: ['**/*.test.js'],
    // A bound only catches a hang; on a loaded machine the defaults (5 s a test, 10 s a hook or
    // teardown) are not one. Vitest 4 has no setting for a worker's start (a fixed 60 s): CTest
    // runs the files in shards of few workers instead (tests/ui/CMakeLists.txt).
    testTimeout: hangBound(), hookTimeout: hangBound(), teardownTimeout: hangBound(),
  },
});
