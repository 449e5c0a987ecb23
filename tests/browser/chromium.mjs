// Starts Debian's chromium headless for a test: a fresh profile folder, no background
// traffic (this machine's network is closed, and every blocked connection slows the start).
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { hangBound } from "../support/timing.mjs";

export const chromiumPath = process.env.VELTO_CHROMIUM ?? "/usr/bin/chromium";

const baseArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Returns { browser, context, close }. `args` adds switches (host resolver rules, say);
// `contextOptions` go to the browser context (ignoreHTTPSErrors stays false by default).
export async function launchChromium({ args = [], contextOptions = {} } = {}) {
  const profile = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [...baseArgs, ...args],
    timeout: hangBound(60_000),
    ...contextOptions,
  });
  // Playwright's own waits (a click's wait for its element, say) end after a fixed 30 s unless
  // told otherwise: they are hang bounds like the tests' own.
  context.setDefaultTimeout(hangBound());
  const close = async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
