// The success page in headless chromium: velto-headless starts the callback server, the page is
// loaded from it as a browser would after the sign-in redirect, and the deep link the page
// navigates to is read from the browser's navigation requests.
//   node success_page.mjs --headless PATH --screenshot FILE
import { spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { createInterface } from "node:readline";
import { launchChromium } from "../browser/chromium.mjs";
import { headlessWorld } from "../support/headless_world.mjs";
import { hangBound } from "../support/timing.mjs";

const arg = (name) => process.argv[process.argv.indexOf(name) + 1];
const headless = arg("--headless");
const screenshot = arg("--screenshot");
const prefix = "msal6f1c9e52-4b7d-4e0a-9a35-2d8b7c1e4f90://auth";
const deadline = hangBound();

const { world, env } = headlessWorld("velto-page-");
const app = spawn(headless, [], { stdio: ["pipe", "pipe", "inherit"], env });
const answers = new Map();
createInterface({ input: app.stdout }).on("line", (line) => {
  const message = JSON.parse(line);
  if (message.id !== undefined) answers.get(message.id)?.(message);
});
const call = (id, cmd) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error(`${cmd}: no answer`)), deadline);
  answers.set(id, (m) => { clearTimeout(timer); resolve(m); });
  app.stdin.write(JSON.stringify({ id, cmd, args: {} }) + "\n");
});

let failures = 0;
const check = (ok, what) => { if (!ok) { failures++; console.error(`FAIL: ${what}`); } else console.log(`ok: ${what}`); };

const browser = await launchChromium();
try {
  const started = await call(1, "start_auth_server");
  check(started.ok === "http://localhost:8080/callback", `start answers the callback URL (${JSON.stringify(started)})`);

  const cases = [
    { suffix: "", link: prefix, hasQuery: false, hasHash: false },
    { suffix: "?code=abc%20d&state=s", link: `${prefix}?code=abc%20d&state=s`, hasQuery: true, hasHash: false },
    { suffix: "#code=x&id_token=y", link: `${prefix}#code=x&id_token=y`, hasQuery: false, hasHash: true },
    { suffix: "?error=access_denied&error_description=No+way#frag", link: `${prefix}?error=access_denied&error_description=No+way#frag`, hasQuery: true, hasHash: true },
  ];
  for (const [index, c] of cases.entries()) {
    const page = await browser.context.newPage();
    const logs = [];
    page.on("console", (m) => logs.push(m.text()));
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("Page.enable");
    const navigated = new Promise((resolve) => {
      cdp.on("Page.frameRequestedNavigation", (e) => { if (!e.url.startsWith("http")) resolve(e.url); });
    });
    await page.goto(`http://localhost:8080/callback${c.suffix}`);
    const link = await Promise.race([navigated, new Promise((r) => setTimeout(() => r("(none)"), deadline))]);
    check(link === c.link, `deep link for "${c.suffix}" is ${link}`);
    const text = page.locator("#error");
    await text.waitFor({ state: "visible", timeout: deadline });
    check(await text.textContent() === "You can now close this window and return to Velto.", "text shown after 2 s");
    check(await page.locator(".spinner").isHidden(), "spinner hidden");
    check(logs.includes(`[AuthCallback] Has query params: ${c.hasQuery}`), `query test logged ${c.hasQuery}`);
    check(logs.includes(`[AuthCallback] Has hash fragment: ${c.hasHash}`), `fragment test logged ${c.hasHash}`);
    // The page's own lines (the browser adds one of its own about the unhandled scheme).
    const own = logs.filter((l) => l.startsWith("[AuthCallback]"));
    check(own.length >= 6 && !own.some((l) => l.includes("code") || l.includes("abc") || l.includes("msal")), "no part of the link in the page's console lines");
    if (index === cases.length - 1 && screenshot) await page.screenshot({ path: screenshot });
    await page.close();
  }
  const stopped = await call(2, "stop_auth_server");
  check(stopped.ok === null, "stop answers null");
} finally {
  await browser.close();
  app.stdin.end();
  await new Promise((r) => { app.on("exit", r); setTimeout(() => { app.kill(); r(); }, deadline); });
  rmSync(world, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
