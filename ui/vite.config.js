// Builds the page into dist/, which the native build embeds into the executable.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
// One policy text for the page's meta element and the native scheme's header.
// The feedback deployment's address (the build's VELTO_FEEDBACK_URL setting) is the one
// outside origin the page may connect to.
const feedbackUrl = process.env.VELTO_FEEDBACK_URL ?? '';
const feedbackOrigin = feedbackUrl ? new URL(feedbackUrl).origin : '';
const csp = readFileSync(here + 'csp.txt', 'utf8').trim()
  .replace(/connect-src ([^;]*)/, (all) => (feedbackOrigin ? `${all} ${feedbackOrigin}` : all));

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
  define: { __VELTO_FEEDBACK_URL__: JSON.stringify(feedbackUrl) },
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
  },
  // The page's tests live in the repository's tests/ folder.
  server: { fs: { allow: [here, here + '../tests'] } },
  test: {
    dir: here + '../tests/ui/unit',
    environment: 'happy-dom',
    include: ['**/*.test.js'],
  },
});
