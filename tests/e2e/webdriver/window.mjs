// The real window under a private X server, driven through WebKitWebDriver: Xvfb, openbox, the
// driver on a loopback port and a session whose browser is the given executable, started by a
// wrapper that records its process id, its exit code and its log (its output). Every folder
// the application writes to (home, XDG folders, instance lock, registry) is private to the run.
//
//   const window = newWindow({ app, args, env });
//   try { await window.start(); ... } finally { await window.close(); }
//   window.driver (selenium), window.invoke(command, args), await window.waitForLog(/re/),
//   window.launchSecond(args) (a second launch with the same surroundings), window.close()
//
// A time-out only ends a hang (tests/support/timing.mjs): every step waits for its event, and
// every wait is named, so that a bound that ends a run says what it was still waiting for.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { basename, join } from "node:path";
import { Builder } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// What the run is waiting for at this moment, each by name and since when: the whole run's bound
// prints them, so a run that ends there says where it hung.
const awaited = new Set();
export const awaiting = (what, promise) => {
  const entry = { what, since: Date.now() };
  awaited.add(entry);
  return Promise.resolve(promise).finally(() => awaited.delete(entry));
};
export const awaitedNow = () => [...awaited].map(({ what, since }) => `${what} (for ${((Date.now() - since) / 1000).toFixed(1)} s)`);
// The machine's load, printed beside a bound that ended something.
export const machineLoad = () => `load ${loadavg().map((n) => n.toFixed(1)).join(" ")}`;

export const within = (promise, ms, what) => {
  let timer;
  return awaiting(what, Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms (${machineLoad()})`)), ms); }),
  ]).finally(() => clearTimeout(timer)));
};

export const waitFor = (check, ms, what) => awaiting(what, (async () => {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const value = await check();
    if (value) return value;
    await pause(50);
  }
  throw new Error(`${what}: not within ${ms} ms (${machineLoad()})`);
})());

// Whether no element matches, asked inside the page in one step: the driver's findElements
// fails with a stale element when its match is removed while it makes the handle.
export const absent = (driver, css) =>
  driver.executeScript("return document.querySelector(arguments[0]) === null", css);

// A selenium condition (until.*, or a function of the driver) awaited under a name: the driver's
// own wait names only its condition's kind, a function's not at all. Its bound is the driver's;
// `within`'s, a little longer, ends a wait whose condition's command never answers.
export const waitUntil = (driver, condition, what, ms = hangBound()) =>
  within(driver.wait(condition, ms, `${what}: not within ${ms} ms (${machineLoad()})`), ms + 5_000, what);

// Named steps, each reported as "ok - name" or "not ok - name: why"; `failures` counts them.
// `current` is the step under way, for the report of a bound that ends the run.
export function stepRunner() {
  const runner = {
    failures: 0,
    current: null,
    async step(name, body) {
      runner.current = name;
      try {
        await body();
        console.log(`ok - ${name}`);
      } catch (error) {
        runner.failures += 1;
        console.log(`not ok - ${name}: ${error && error.stack || error}`);
      } finally {
        runner.current = null;
      }
    },
  };
  return runner;
}

// What a run ended by its whole bound was doing: the step and every wait still open.
export function reportHang(runner, overallMs) {
  console.log(`not ok - the whole run took longer than ${overallMs / 1000} s (${machineLoad()})`);
  console.log(`# in step: ${runner.current ?? "(none: outside the steps)"}`);
  const open = awaitedNow();
  console.log(`# still waiting for: ${open.length ? open.join("; ") : "nothing named"}`);
}

// A window script's command-line options, and its screenshot folder (made if missing).
export function scriptOptions(argv = process.argv.slice(2)) {
  const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
  const shots = option("--screenshots") ?? join(process.env.TMPDIR ?? tmpdir(), "velto-e2e-shots");
  mkdirSync(shots, { recursive: true });
  return { option, shots };
}

// Runs a window script's body and exits with its verdict. A throw outside a step counts as a
// failure, the whole run is bounded, and what the body owns (`own(x)`: windows, fakes, anything
// with close()) is closed last-owned first; on a failure each owned window prints its log tail.
export async function runWindowScript(body, { overallMs = hangBound(240_000) } = {}) {
  const runner = stepRunner();
  const owned = [];
  const own = (resource) => { owned.push(resource); return resource; };
  // Each close is bounded too: a run that ends at its bound still ends before CTest's.
  const closeAll = async () => {
    for (const resource of owned.splice(0).reverse()) {
      try { await within(resource.close(), hangBound(), "closing"); } catch (error) { console.log(`# closing failed: ${error}`); }
    }
  };
  const printLogs = () => { for (const resource of owned) resource.printLogTail?.(); };
  console.log(`# ${basename(process.argv[1] ?? "window script")} started (${machineLoad()})`);
  const overall = setTimeout(async () => {
    reportHang(runner, overallMs);
    printLogs();
    await closeAll();
    process.exit(1);
  }, overallMs);
  try {
    await body({ step: runner.step, own });
  } catch (error) {
    runner.failures += 1;
    console.log(`not ok - ${error && error.stack || error}`);
  } finally {
    if (runner.failures) printLogs();
    clearTimeout(overall);
    await closeAll();
  }
  process.exit(runner.failures ? 1 : 0);
}

// The window's screenshot through the driver. Drawn without compositing, the engine answers a
// screenshot only once the page paints again after the request, and a still page never does:
// a transparent mark, outside the page's body, is repainted every frame until the answer came.
export const takeScreenshot = async (driver) => {
  await within(driver.executeScript(`
    const mark = document.createElement("div");
    mark.id = "__velto_screenshot_repaint";
    mark.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
    let flip = false;
    const repaint = () => {
      if (!mark.isConnected) return;
      flip = !flip;
      mark.style.backgroundColor = flip ? "rgba(255,255,255,0)" : "rgba(0,0,0,0)";
      requestAnimationFrame(repaint);
    };
    document.documentElement.appendChild(mark);
    requestAnimationFrame(repaint);
  `), hangBound(), "screenshot repaint mark");
  try {
    return Buffer.from(await within(driver.takeScreenshot(), hangBound(), "screenshot"), "base64");
  } finally {
    await within(driver.executeScript(`document.getElementById("__velto_screenshot_repaint")?.remove()`),
                 hangBound(), "screenshot repaint mark removed");
  }
};

// A text as one word for /bin/sh.
export const shellQuote = (text) => "'" + String(text).replaceAll("'", "'\\''") + "'";

const startXvfbOnce = (children, { tcp = false } = {}) => new Promise((resolve, reject) => {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", tcp ? "-listen" : "-nolisten", "tcp"],
                      { stdio: ["ignore", "ignore", "inherit", "pipe"] });
  children.push(child);
  let text = "";
  child.stdio[3].on("data", (data) => {
    text += data.toString();
    if (text.includes("\n")) resolve(":" + text.trim());
  });
  child.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
});

// Two servers starting at once can pick the same free display, and the loser exits: it tries again.
// Answers the display's name; the server is pushed onto `children`. With `tcp` it also listens on
// the loopback, for a test in a network namespace of its own that speaks the X protocol itself:
// there the loopback is the test's own, while the display's socket file in /tmp may belong to
// another namespace's server of the same number.
export const startXvfb = async (children, { tcp = false } = {}) => {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await startXvfbOnce(children, { tcp });
    } catch (error) {
      if (attempt === 3) throw error;
      console.log(`# ${error.message}; starting another`);
    }
  }
};

export const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
  server.on("error", reject);
});

// The driver on a port that was free a moment ago; another program may take it first, and then
// the driver ends: try again on another port. Answers the port once /status answers.
const startDriver = async (env, children) => {
  const deadline = Date.now() + hangBound();
  for (;;) {
    const port = await freePort();
    const driver = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"],
                         { env, stdio: ["ignore", "ignore", "inherit"] });
    children.push(driver);
    let ended = false;
    driver.on("exit", () => { ended = true; });
    while (!ended) {
      try {
        const response = await fetch(`http://127.0.0.1:${port}/status`);
        if (response.ok) return port;
      } catch {}
      if (Date.now() > deadline) throw new Error("WebKitWebDriver did not come up");
      await pause(20);
    }
    if (Date.now() > deadline) throw new Error("WebKitWebDriver did not come up");
  }
};

// openbox in a home of its own; it runs its start-up command once it manages the screen.
export const startWindowManager = async (env, home, children) => {
  const ready = join(home, "wm-ready");
  const wmHome = join(home, "wm");
  const wm = spawn("openbox", ["--sm-disable", "--startup", `touch ${ready}`], {
    env: { ...env, HOME: wmHome, XDG_CONFIG_HOME: join(wmHome, "config"), XDG_CACHE_HOME: join(wmHome, "cache"),
           XDG_DATA_HOME: join(wmHome, "data"), XDG_STATE_HOME: join(wmHome, "state") },
    stdio: "ignore",
  });
  children.push(wm);
  let ended = false;
  wm.on("exit", () => { ended = true; });
  const deadline = Date.now() + hangBound();
  while (!existsSync(ready)) {
    if (ended) throw new Error("openbox ended before it managed the screen");
    if (Date.now() > deadline) throw new Error("openbox did not come up");
    await pause(10);
  }
};

// `app` is the executable, `args` its arguments, `env` more variables for it; `companionServer`
// a velto-server the application finds beside itself (the executable is then copied into the
// run's folder, with the server in its "server" folder). start() brings up
// everything up to the session; the session request hangs without an error when the
// application does not allow automation: `sessionBound` ends it. `browserName` is the name the
// executable gives its automation sessions.
// The session waits for the executable's start, and the sanitizer build's loading alone takes
// half a minute on a crowded machine: its bound, and a second launch's, are longer than a step's.
const startBound = hangBound(90_000);
export function newWindow({ app: given, args = [], env: extraEnv = {}, companionServer = null, sessionBound = startBound,
                            browserName = "velto", xTcp = false }) {
  const children = [];
  const home = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-e2e-"));
  for (const dir of ["home", "hkcu", "hklm"]) mkdirSync(join(home, dir));
  let app = given;
  if (companionServer) {
    app = join(home, "app", basename(given));
    mkdirSync(join(home, "app", "server"), { recursive: true });
    copyFileSync(given, app);
    chmodSync(app, 0o755);
    symlinkSync(companionServer, join(home, "app", "server", "velto-server"));
  }
  const appPidFile = join(home, "app-pid");
  const exitFile = join(home, "exit-code");
  const logFile = join(home, "app.log");
  const launched = join(home, "velto-wrapper.sh");
  // The driver, not this script, starts the application: the wrapper keeps what the test needs.
  // It runs in a session of its own, so its web and network processes end with it.
  // Both files are written beside their place and moved there whole: a read never sees one empty.
  writeFileSync(launched, `#!/bin/sh\nsetsid ${shellQuote(app)} "$@" >>${shellQuote(logFile)} 2>&1 &\n` +
                `echo $! > ${shellQuote(appPidFile)}.part\nmv ${shellQuote(appPidFile)}.part ${shellQuote(appPidFile)}\n` +
                `wait $!\necho $? > ${shellQuote(exitFile)}.part\nmv ${shellQuote(exitFile)}.part ${shellQuote(exitFile)}\n`);
  chmodSync(launched, 0o755);

  const window = {
    driver: null, home, env: null, logFile, exitFile,
    log: () => { try { return readFileSync(logFile, "utf8"); } catch { return ""; } },
    exitCode: () => existsSync(exitFile) ? readFileSync(exitFile, "utf8").trim() : null,
  };

  // A shipped executable that refused automation keeps running (and writing into `home`) after
  // the session request failed: its end is ours to see to.
  const stopApp = () => {
    let pid;
    try { pid = Number(readFileSync(appPidFile, "utf8")); } catch { return; }
    // Signalling group 0 would end this script's own group.
    if (!Number.isInteger(pid) || pid <= 1) return;
    try { process.kill(-pid, "SIGTERM"); } catch { return; }
    const wait = new Int32Array(new SharedArrayBuffer(4));
    const deadline = Date.now() + hangBound();
    while (Date.now() < deadline) {
      let state;
      try { state = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0]; } catch { return; }
      if (state === "Z") return;
      Atomics.wait(wait, 0, 0, 20);
    }
    console.log(`# the application had not ended ${hangBound() / 1000} s after SIGTERM (${machineLoad()}): killed`);
    try { process.kill(-pid, "SIGKILL"); } catch {}
  };
  // WebKit's helper processes may still be finishing their last writes after the group was told
  // to end; the removal is tried again until they are gone.
  const removeHome = () => {
    const wait = new Int32Array(new SharedArrayBuffer(4));
    const deadline = Date.now() + hangBound();
    for (;;) {
      try { rmSync(home, { recursive: true, force: true }); return; } catch (error) {
        if (Date.now() > deadline) throw error;
      }
      Atomics.wait(wait, 0, 0, 50);
    }
  };
  let closed = false;
  window.close = async () => {
    if (closed) return;
    closed = true;
    if (window.driver) await within(window.driver.quit(), hangBound(), "session end").catch(() => {});
    stopApp();
    for (const child of children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    }
    removeHome();
  };
  // The browser is gone (the application ended): the session ends with it.
  window.forgetSession = () => { window.driver = null; };

  window.invoke = (command, commandArgs = {}) => window.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__VELTO_IPC__.invoke(arguments[0], arguments[1])
      .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
  `, command, commandArgs);

  // The end of the application's log as comment lines, for a failed run's report.
  window.printLogTail = (lines = 60) => {
    console.log(`# the application's log:\n${window.log().split("\n").slice(-lines).map((l) => `#   ${l}`).join("\n")}`);
  };

  // Resolves once the page has painted a frame after this call: work it deferred to a timer or
  // to the next frame has run.
  window.paintedFrame = () => within(window.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    `), hangBound(), "painted frame");

  // A screenshot of the window once a frame was painted, written to `folder`/`name`.
  window.screenshot = async (folder, name) => {
    await window.paintedFrame();
    const png = await takeScreenshot(window.driver);
    if (png.subarray(1, 4).toString() !== "PNG") throw new Error("the screenshot is no PNG");
    // Written beside its place and moved there whole: another run may write the same file.
    writeFileSync(join(folder, `${name}.${process.pid}`), png);
    renameSync(join(folder, `${name}.${process.pid}`), join(folder, name));
    console.log(`# screenshot ${join(folder, name)}`);
  };

  // The first log line matching `pattern` written after `from` characters of the log.
  window.waitForLog = (pattern, { from = 0, ms = hangBound() } = {}) => waitFor(() => {
    const text = window.log().slice(from);
    return text.split("\n").find((line) => pattern.test(line));
  }, ms, `log line ${pattern}`);

  // Another launch of the same executable in the same surroundings (the single instance hands it
  // over to the running one); answers its exit code.
  window.launchSecond = (launchArgs) => awaiting("the second launch's end", new Promise((resolve, reject) => {
    const second = spawn(app, launchArgs, { env: window.env, stdio: ["ignore", "ignore", "pipe"] });
    children.push(second);
    let errors = "";
    second.stderr.on("data", (data) => { errors += data; });
    const timer = setTimeout(() => {
      second.kill("SIGKILL");
      reject(new Error(`the second launch did not end within ${startBound} ms (${machineLoad()}): ${errors}`));
    }, startBound);
    second.on("exit", (code) => { clearTimeout(timer); resolve({ code, errors }); });
  }));

  // Each stage of the start says it is done, so that a start that hangs shows how far it came.
  window.start = async () => {
    const display = await within(startXvfb(children, { tcp: xTcp }), hangBound(), "Xvfb");
    console.log(`# X server ${display}`);
    const env = {
      ...process.env, DISPLAY: display, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1",
      VELTO_TEST_AUTOMATION: "1",
      HOME: join(home, "home"), XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: home, VELTO_INSTANCE_DIR: join(home, "instance"),
      VELTO_REGISTRY_HKCU: join(home, "hkcu"), VELTO_REGISTRY_HKLM: join(home, "hklm"),
      // A companion server install, should one be tried, lands here, never in /opt.
      ProgramFiles: join(home, "programs"),
      ...extraEnv,
    };
    delete env.WAYLAND_DISPLAY;
    window.env = env;
    await awaiting("the window manager", startWindowManager(env, home, children));
    const port = await awaiting("WebKitWebDriver", startDriver(env, children));
    console.log(`# WebKitWebDriver on port ${port}`);
    window.sessionRequested = true;
    const driver = await within(new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName, "webkitgtk:browserOptions": { binary: launched, args } })
      .build(), sessionBound, "session creation");
    // Every command awaits the driver's answer under its name, bounded above the session's own
    // script bound: a window that stops answering fails the command that found it so.
    const execute = driver.execute.bind(driver);
    const commandBound = hangBound(90_000);
    driver.execute = (command) => within(execute(command), commandBound, `the driver's answer to ${command.getName()}`);
    window.driver = driver;
    await driver.manage().setTimeouts({ script: hangBound(), pageLoad: hangBound(), implicit: 0 });
    console.log("# session started");
  };
  return window;
}
