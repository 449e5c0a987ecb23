// Drives the desktop application through WebKitWebDriver: a private X server with openbox,
// the driver on a loopback port, a session whose browser is our executable, then commands
// invoked from the page, events received, a title-bar click and a screenshot.
//
//   node run.mjs --app <executable> --page <folder> --screenshot <file.png> [-- <app args>]
//   node run.mjs --app <executable> --expect-no-session   (passes when no session can start)
//
// Every step has its own time-out: a session request hangs without an error when the
// application does not allow automation.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { Builder, By, until } from "selenium-webdriver";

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
const appArgs = page ? ["--page", page, "--timeout", "150", ...extra] : extra;

const children = [];
const home = mkdtempSync(join(tmpdir(), "velto-e2e-"));
const cleanup = () => {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  }
  rmSync(home, { recursive: true, force: true });
};
const overall = setTimeout(() => {
  console.error("not ok - the whole run took longer than 200 s");
  cleanup();
  process.exit(1);
}, 200_000);

const within = (promise, ms, what) => Promise.race([
  promise,
  new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms)),
]);

const startXvfb = () => new Promise((resolve, reject) => {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                      { stdio: ["ignore", "ignore", "inherit", "pipe"] });
  children.push(child);
  let text = "";
  child.stdio[3].on("data", (data) => {
    text += data.toString();
    if (text.includes("\n")) resolve(":" + text.trim());
  });
  child.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
});

const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
  server.on("error", reject);
});

const waitForDriver = async (port) => {
  for (let i = 0; i < 200; ++i) {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not come up");
};

let failures = 0;
const step = async (name, body) => {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`not ok - ${name}: ${error && error.message || error}`);
  }
};

const invokeIn = (driver, command, args) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  window.__VELTO_IPC__.invoke(arguments[0], arguments[1])
    .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
`, command, args);

let driver;
let sessionRequested = false;
try {
  const display = await within(startXvfb(), 10_000, "Xvfb");
  const env = {
    ...process.env, DISPLAY: display, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1",
    VELTO_TEST_AUTOMATION: "1",
    XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: home, VELTO_INSTANCE_DIR: join(home, "instance"),
  };
  delete env.WAYLAND_DISPLAY;
  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" });
  children.push(wm);
  const port = await freePort();
  const webdriver = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"],
                          { env, stdio: ["ignore", "ignore", "inherit"] });
  children.push(webdriver);
  await within(waitForDriver(port), 15_000, "WebKitWebDriver start");

  sessionRequested = true;
  driver = await within(new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: "velto",
      "webkitgtk:browserOptions": { binary: app, args: appArgs },
    })
    .build(), 30_000, "session creation");
  if (expectNoSession) throw new Error("a session started with an executable that must refuse automation");
  await driver.manage().setTimeouts({ script: 15_000, pageLoad: 20_000, implicit: 0 });
  console.log("ok - session created");

  await step("the page is the application's own content", async () => {
    if (page) {
      await within(driver.wait(until.elementTextIs(driver.findElement(By.id("status")), "ready"), 15_000),
                   20_000, "page ready");
    } else {
      await within(driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete",
                               15_000), 20_000, "page load");
    }
    assert.equal(await driver.executeScript("return location.origin"), "app://localhost");
    assert.equal(await driver.executeScript("return typeof window.__VELTO_IPC__"), "object");
  });

  await step("a command invoked from the page answers", async () => {
    const answer = await within(invokeIn(driver, "plugin:app|version", {}), 15_000, "invoke");
    assert.deepEqual(answer, { ok: true, value: "0.1.0" });
    const refused = await within(invokeIn(driver, "plugin:window|set_title", { title: "x" }), 15_000, "invoke");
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
      `), 15_000, "listen");
    }
    const emitted = await within(invokeIn(driver, "plugin:event|emit", { event: "ping", payload: { n: 42 } }),
                                 15_000, "emit");
    assert.equal(emitted.ok, true, JSON.stringify(emitted));
    const item = await within(driver.wait(until.elementLocated(By.css(page ? "#events li" : "#e2e-event")), 15_000),
                              20_000, "event");
    assert.equal(await item.getText(), '{"n":42}');
  });

  await step("double-clicking the title bar's drag area maximizes the window", async () => {
    const area = await driver.findElement(By.css("[data-drag-region]"));
    const maximized = async () => (await invokeIn(driver, "plugin:window|is_maximized", {})).value;
    assert.equal(await maximized(), false);
    await driver.actions().doubleClick(area).perform();
    await within(driver.wait(maximized, 15_000), 20_000, "maximize");
    await invokeIn(driver, "plugin:window|unmaximize", {});
    await within(driver.wait(async () => !(await maximized()), 15_000), 20_000, "restore");
  });

  if (page) await step("clicking the title bar's maximize control maximizes the window", async () => {
    const button = await driver.findElement(By.id("maximize-btn"));
    await button.click();
    await within(driver.wait(async () => (await button.getAttribute("title")) === "Restore", 15_000),
                 20_000, "maximize");
    const state = await invokeIn(driver, "plugin:window|is_maximized", {});
    assert.deepEqual(state, { ok: true, value: true });
    await button.click();
    await within(driver.wait(async () => (await button.getAttribute("title")) === "Maximize", 15_000),
                 20_000, "restore");
  });

  await step("a screenshot of the window is written", async () => {
    const png = Buffer.from(await within(driver.takeScreenshot(), 20_000, "screenshot"), "base64");
    writeFileSync(screenshot, png);
    const written = readFileSync(screenshot);
    assert.equal(written.subarray(1, 4).toString(), "PNG");
    assert.ok(written.length > 1000, `only ${written.length} bytes`);
    const width = written.readUInt32BE(16);
    const height = written.readUInt32BE(20);
    assert.ok(width >= 800 && height >= 600, `${width} x ${height}`);
    console.log(`# screenshot ${screenshot}: ${width} x ${height}`);
  });
} catch (error) {
  if (expectNoSession && sessionRequested && !driver) {
    console.log(`ok - no session: ${error && error.message || error}`);
  } else {
    failures += 1;
    console.log(`not ok - ${error && error.message || error}`);
  }
} finally {
  if (driver) await within(driver.quit(), 15_000, "session end").catch(() => {});
  clearTimeout(overall);
  cleanup();
}
process.exit(failures ? 1 : 0);
