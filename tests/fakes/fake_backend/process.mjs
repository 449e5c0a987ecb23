// velto-fake-backend as a child of a node test: the script written to a private file, the
// port read from its first line, every request it prints kept in `requests`.
//
//   const backend = await startFakeBackend(executable, { routes: { "POST /api/chat": [reply, reply] } });
//   backend.url, backend.requests, await backend.waitFor((requests) => ...), backend.release(), backend.close()
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { hangBound } from "../../support/timing.mjs";

// The body lines of one streamed chat reply: its events, then the closing one with the usage.
export const chatStream = (...events) => ({
  contentType: "text/event-stream", contentLength: false,
  lines: [...events, { done: true, inputTokens: 7, outputTokens: 3, totalTokens: 10 }]
    .map((event) => `data: ${JSON.stringify(event)}`),
});

export async function startFakeBackend(executable, script) {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-fake-backend-"));
  const file = join(folder, "script.json");
  writeFileSync(file, JSON.stringify(script));
  const child = spawn(executable, [file], { stdio: ["pipe", "pipe", "inherit"] });
  const backend = { requests: [], child };
  const watchers = new Set();
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the fake backend printed no port")), hangBound());
    child.once("exit", (code) => { clearTimeout(timer); reject(new Error(`the fake backend ended with ${code}`)); });
    lines.once("line", (line) => { clearTimeout(timer); resolve(Number(line)); });
  });
  lines.on("line", (line) => {
    backend.requests.push(JSON.parse(line));
    for (const watcher of watchers) watcher();
  });
  backend.url = `http://127.0.0.1:${port}`;
  // Answers what `check` answers once it answers something for the requests so far.
  backend.waitFor = (check, what = "the expected requests") => new Promise((resolve, reject) => {
    const watcher = () => {
      const value = check(backend.requests);
      if (!value) return;
      watchers.delete(watcher);
      clearTimeout(timer);
      resolve(value);
    };
    const timer = setTimeout(() => { watchers.delete(watcher); reject(new Error(`fake backend: ${what} did not come`)); }, hangBound());
    watchers.add(watcher);
    watcher();
  });
  // Every held reply goes on.
  backend.release = () => child.stdin.write("release\n");
  backend.close = () => new Promise((resolve) => {
    const done = () => { rmSync(folder, { recursive: true, force: true }); resolve(); };
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once("exit", done);
    child.stdin.end();
  });
  return backend;
}
