// The real window ends while its sign-in callback server runs: closed from the page's close
// button or told to end by SIGTERM, the process exits, port 8080 and the single instance are
// free, and the next launch of the same user starts a window of its own instead of handing
// itself over. Runs in a network namespace of its own (tests/support/netns_run.sh).
//
//   netns_run.sh node real_exit.mjs --app <velto-test>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createConnection } from "node:net";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { gateShown } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, waitFor, within } from "./window.mjs";

const { option } = scriptOptions();
const app = option("--app");

const listening = (port) => new Promise((resolve) => {
  const socket = createConnection({ host: "127.0.0.1", port });
  socket.once("connect", () => { socket.destroy(); resolve(true); });
  socket.once("error", () => resolve(false));
});

const appPid = (window) => Number(readFileSync(join(window.home, "app-pid"), "utf8"));

// A window whose page has started the callback server.
const windowWithServer = async (own) => {
  const window = own(newWindow({ app }));
  await window.start();
  // Booted: the page no longer replaces what a click reaches.
  await gateShown(window);
  const started = await window.invoke("start_auth_server");
  assert.equal(started.ok, true, started.error);
  assert.equal(await listening(8080), true, "the callback server does not listen");
  return window;
};

const ended = async (window, expectedCode) => {
  const code = await waitFor(() => window.exitCode(), hangBound(), "the application's end");
  assert.equal(code, String(expectedCode), "exit code");
  assert.equal(await listening(8080), false, "port 8080 is still taken");
};

// The next launch with the same instance folder must come up as the running instance: it logs
// its set-up and keeps running, where a launch handed over to a stuck one exits at once.
const nextLaunchStarts = async (window) => {
  const child = spawn(app, [], { env: window.env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  let exit = null;
  child.stdout.on("data", (data) => { log += data; });
  child.stderr.on("data", (data) => { log += data; });
  child.on("exit", (code, signal) => { exit = { code, signal }; });
  try {
    // A start of its own, as slow as the first under load (the sanitizer build's loading).
    await waitFor(() => exit || log.includes("Deep link protocols registered successfully"), hangBound(90_000),
                  "the next launch's set-up");
    assert.equal(exit, null, `the next launch ended (${JSON.stringify(exit)}):\n${log}`);
  } finally {
    if (!exit) {
      child.kill("SIGTERM");
      await waitFor(() => exit, hangBound(), "the next launch's end");
    }
  }
};

await runWindowScript(async ({ step, own }) => {
  await step("the page's close button ends the process; the next launch starts", async () => {
    const window = await windowWithServer(own);
    // The session ends with the window; its answer to the click may never come.
    await within(window.driver.findElement(By.id("close-btn")).click(), hangBound(), "close click").catch(() => {});
    window.forgetSession();
    await ended(window, 0);
    await nextLaunchStarts(window);
  });

  await step("SIGTERM ends the process; the next launch starts", async () => {
    const window = await windowWithServer(own);
    process.kill(appPid(window), "SIGTERM");
    window.forgetSession();
    await ended(window, 128 + 15);
    await nextLaunchStarts(window);
  });
});
