// Drives the desktop application through WebKitWebDriver: a private X server with openbox,
// the driver on a loopback port, a session whose browser is our executable, then commands
// invoked from the page, events received, a title-bar click and a screenshot. On the real
// application's own page also: the sign-in gate, the page's content-security policy, and the
// title bar's close button ending the process with exit code 0.
//
//   node run.mjs --app <executable> --page <folder> --screenshot <file.png> [-- <app args>]
//   node run.mjs --app <executable> --expect-no-session   (passes when no session can start)
//
// Every step has its own time-out: a session request hangs without an error when the
// application does not allow automation. A time-out only ends a hang (tests/support/timing.mjs):
// every step waits for its event.
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { absent, newWindow, reportHang, stepRunner, takeScreenshot, waitFor, waitUntil, within } from "./window.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 && at + 1 < argv.length ? argv[at + 1] : fallback;
};
const app = option("--app", process.env.VELTO_E2E_APP);
const page = option("--page");
const screenshot = option("--screenshot", join(tmpdir(), "velto-e2e.png"));
const expectNoSession = argv.includes("--expect-no-session");
const extra = argv.includes("--") ? argv.slice(argv.indexOf("--") + 1) : [];
if (!app) {
  console.error("usage: node run.mjs --app <executable> [--page <folder>] --screenshot <file>");
  process.exit(2);
}
const appArgs = page ? ["--page", page, "--timeout", String(Math.ceil(hangBound(150_000) / 1000)), ...extra] : extra;

// The shipped executable never answers the session request: a step's bound is enough to see so.
const window = newWindow({ app, args: appArgs, ...(expectNoSession ? { sessionBound: hangBound() } : {}) });
const runner = stepRunner();
const overallMs = hangBound(200_000);
const overall = setTimeout(async () => {
  reportHang(runner, overallMs);
  window.printLogTail();
  await within(window.close(), hangBound(), "closing").catch((error) => console.log(`# ${error.message}`));
  process.exit(1);
}, overallMs);

const step = runner.step;
const invokeIn = (_driver, command, args) => window.invoke(command, args);

let driver;
try {
  await window.start();
  driver = window.driver;
  if (expectNoSession) throw new Error("a session started with an executable that must refuse automation");
  console.log("ok - session created");

  await step("the page is the application's own content", async () => {
    if (page) {
      await waitUntil(driver, until.elementTextIs(driver.findElement(By.id("status")), "ready"), "page ready");
    } else {
      await waitUntil(driver, async () => (await driver.executeScript("return document.readyState")) === "complete", "page load");
    }
    assert.equal(await driver.executeScript("return location.origin"), "app://localhost");
    assert.equal(await driver.executeScript("return typeof window.__VELTO_IPC__"), "object");
  });

  if (!page) await step("the embedded page boots to the sign-in gate", async () => {
    const gate = await driver.findElement(By.id("auth-gate"));
    await waitUntil(driver, until.elementIsVisible(gate), "sign-in gate");
    await waitUntil(driver, () => absent(driver, "#app-init-loader"), "loader gone");
    assert.equal(await driver.findElement(By.id("app-container")).isDisplayed(), false);
    assert.equal(await driver.findElement(By.id("auth-sign-in-btn")).getText(), "Sign In");
  });

  if (!page) await step("the page's own content-security policy refuses inline script and eval", async () => {
    const result = await within(driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
      document.addEventListener("securitypolicyviolation", (event) => {
        let evalRefused = false;
        try { (0, eval)("1"); } catch (error) { evalRefused = error instanceof EvalError; }
        done({ directive: event.violatedDirective, ran: window.__e2eInlineRan === true, evalRefused,
               policy: policy && policy.content });
      }, { once: true });
      const script = document.createElement("script");
      script.textContent = "window.__e2eInlineRan = true;";
      document.body.appendChild(script);
    `), hangBound(), "policy violation");
    assert.equal(result.ran, false, "the injected inline script ran");
    assert.match(result.directive, /^script-src/);
    assert.equal(result.evalRefused, true, "eval ran");
    assert.match(result.policy, /script-src 'self'/);
    assert.match(result.policy, /object-src 'none'/);
    assert.match(result.policy, /base-uri 'none'/);
  });

  if (!page) await step("the app scheme's HTML answers carry the policy with the script files' hashes", async () => {
    const answer = await within(driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const scripts = [...document.querySelectorAll("script[src]")].map((s) => new URL(s.src).pathname);
      const digest = async (path) => {
        const bytes = await (await fetch(path)).arrayBuffer();
        const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
        return "'sha256-" + btoa(String.fromCharCode(...hash)) + "'";
      };
      Promise.all([fetch("/index.html"), fetch("/"), fetch(scripts[0])])
        .then(async ([html, entry, script]) => done({
          html: html.headers.get("Content-Security-Policy"),
          entry: entry.headers.get("Content-Security-Policy"),
          script: script.headers.get("Content-Security-Policy"),
          hashes: await Promise.all(scripts.map(digest)),
          declared: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
        }), (error) => done({ error: String(error) }));
    `), hangBound(), "policy header");
    assert.equal(answer.error, undefined, answer.error);
    assert.ok(answer.html, "no policy header on the HTML answer");
    assert.equal(answer.entry, answer.html);
    assert.equal(answer.script, null, "a script answer carries the page's policy");
    assert.ok(answer.hashes.length > 0);
    const scriptSrc = answer.html.split(";").map((d) => d.trim()).find((d) => d.startsWith("script-src "));
    for (const hash of answer.hashes) assert.ok(scriptSrc.includes(hash), `${hash} not in ${scriptSrc}`);
    // Beside the hashes, the policy the page declares itself.
    assert.ok(answer.declared, "the page declares no policy");
    assert.equal(answer.html.replace(/ 'sha256-[^']+'/g, ""), answer.declared);
  });

  await step("a command invoked from the page answers", async () => {
    const answer = await within(invokeIn(driver, "plugin:app|version", {}), hangBound(), "invoke");
    assert.deepEqual(answer, { ok: true, value: "0.1.0" });
    const refused = await within(invokeIn(driver, "plugin:window|set_title", { title: "x" }), hangBound(), "invoke");
    assert.deepEqual(refused, { ok: false, error: "Command plugin:window|set_title not allowed by ACL" });
  });

  await step("an event emitted natively reaches the page's listener", async () => {
    if (!page) {
      // The real page: a listener of our own, announced like the page's own listeners.
      await within(driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const ipc = window.__VELTO_IPC__;
        const id = ipc.addListener("ping", (event) => {
          const item = document.createElement("li");
          item.id = "e2e-event";
          item.textContent = JSON.stringify(event.payload);
          document.body.appendChild(item);
        });
        ipc.invoke("plugin:event|listen", { event: "ping", target: { kind: "Any" }, handler: id })
          .then(() => done(true), () => done(false));
      `), hangBound(), "listen");
    }
    const emitted = await within(invokeIn(driver, "plugin:event|emit", { event: "ping", payload: { n: 42 } }),
                                 hangBound(), "emit");
    assert.equal(emitted.ok, true, JSON.stringify(emitted));
    const item = await waitUntil(driver, until.elementLocated(By.css(page ? "#events li" : "#e2e-event")), "event");
    assert.equal(await item.getText(), '{"n":42}');
  });

  // A click goes where the element was laid out when the driver asked: after a maximize or a
  // restore the page may not yet have laid out at the window's new size, and a click sent then
  // lands where the control no longer is.
  const laidOut = () => waitUntil(driver, async () => {
    const size = (await invokeIn(driver, "plugin:window|inner_size", {})).value;
    return driver.executeScript(`return Math.round(innerWidth * devicePixelRatio) === arguments[0]
                                   && Math.round(innerHeight * devicePixelRatio) === arguments[1]`,
                                size.width, size.height);
  }, "the page laid out at the window's size");

  await step("double-clicking the title bar's drag area maximizes the window", async () => {
    const area = await driver.findElement(By.css("[data-drag-region]"));
    const maximized = async () => (await invokeIn(driver, "plugin:window|is_maximized", {})).value;
    assert.equal(await maximized(), false);
    await laidOut();
    await driver.actions().doubleClick(area).perform();
    await waitUntil(driver, maximized, "maximize");
    await invokeIn(driver, "plugin:window|unmaximize", {});
    await waitUntil(driver, async () => !(await maximized()), "restore");
  });

  await step("clicking the title bar's maximize control maximizes the window", async () => {
    const button = await driver.findElement(By.id("maximize-btn"));
    // A failure says what the window and the button showed when time ran out.
    const titled = (title, what) => waitUntil(driver, async () => (await button.getAttribute("title")) === title, what)
      .catch(async (error) => {
        const state = await invokeIn(driver, "plugin:window|is_maximized", {});
        throw new Error(`${error.message}; the button reads "${await button.getAttribute("title")}", ` +
                        `is_maximized answers ${JSON.stringify(state)}`);
      });
    await laidOut();
    await button.click();
    await titled("Restore", "maximize");
    const state = await invokeIn(driver, "plugin:window|is_maximized", {});
    assert.deepEqual(state, { ok: true, value: true });
    await laidOut();
    await button.click();
    await titled("Maximize", "restore");
  });

  await step("a screenshot of the window is written", async () => {
    // After the restore the page must have laid out at the window's size and painted it, or the
    // snapshot holds the last maximized frame.
    await waitUntil(driver, () => driver.executeScript("return window.innerWidth < screen.width"), "restored layout");
    await within(driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    `), hangBound(), "painted frame");
    const png = await takeScreenshot(driver);
    // Written beside its place and moved there whole: another run may write the same file.
    const own = `${screenshot}.${process.pid}`;
    writeFileSync(own, png);
    const written = readFileSync(own);
    assert.equal(written.subarray(1, 4).toString(), "PNG");
    assert.ok(written.length > 1000, `only ${written.length} bytes`);
    const width = written.readUInt32BE(16);
    const height = written.readUInt32BE(20);
    assert.ok(width >= 800 && height >= 600, `${width} x ${height}`);
    renameSync(own, screenshot);
    console.log(`# screenshot ${screenshot}: ${width} x ${height}`);
  });

  if (!page) await step("the title bar's close button ends the application with exit code 0", async () => {
    // The window goes while the click is answered, so the driver may report any error for the
    // click itself (the window gone, the browser's connection closed): the exit code decides.
    const button = await driver.findElement(By.id("close-btn"));
    await button.click().catch((error) => console.log(`# the click was answered with ${error?.name}`));
    const code = await waitFor(() => window.exitCode(), hangBound(), "exit");
    assert.equal(code, "0");
    window.forgetSession();  // the browser is gone; the session ends with it
  });
} catch (error) {
  if (expectNoSession && window.sessionRequested && !window.driver) {
    console.log(`ok - no session: ${error && error.message || error}`);
  } else {
    runner.failures += 1;
    console.log(`not ok - ${error && error.message || error}`);
  }
} finally {
  clearTimeout(overall);
  await window.close();
}
process.exit(runner.failures ? 1 : 0);
