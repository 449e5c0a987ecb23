// velto-server as the window tests start it: a wrapper the application runs as its companion
// server, adding switches, and the calls the server recorded (`--record`).
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { shellQuote } from "./window.mjs";

// A script in `folder` that runs `server` with `switches` and the arguments it is given.
export function serverWithSwitches(server, folder, name, switches) {
  const script = join(folder, name);
  writeFileSync(script, `#!/bin/sh\nexec ${[server, ...switches].map(shellQuote).join(" ")} "$@"\n`);
  chmodSync(script, 0o755);
  return script;
}

// The server's record: the arguments of each call of `tool`, in order.
export function recordedCalls(file, tool) {
  let text = "";
  try { text = readFileSync(file, "utf8"); } catch { return []; }
  return text.split("\n").filter(Boolean).map((line) => JSON.parse(line))
    .filter((m) => m.method === "tools/call" && m.params?.name === tool).map((m) => m.params.arguments);
}
