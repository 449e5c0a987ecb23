// The window against this machine's stand-ins for the maker's hosted services, arranged as the
// window tests arrange them: the fake identity provider under the authority's own host, the
// fake backend with a scripted chat reply that calls a tool of velto-server, behind a document
// library that keeps the run's uploads, the fake feedback deployment, and velto-server with its
// sample assembly beside the application. Every folder the application writes to is private to
// the run and removed at its end.
//
//   tests/support/netns/run.sh --host <authority host> [--host <feedback host>] --
//     node scripts/local.mjs --app <velto> --backend <velto-fake-backend> [--feedback-url <url>]
//     [-- application arguments]
//   (scripts/run.sh --local does all of it; VELTO_AUTHORITY and VELTO_MSAL_CLIENT_ID name what
//   the application was built with.)
//
// The system browser's part of the sign-in is played here: the application hands the addresses
// it opens to a private desktop entry (or, in its test variant, names them in its log); the
// authorize address is followed through the provider and the callback server to the deep link,
// which a second launch hands to the running window. Other addresses are only printed: nothing
// outside this machine is reachable from the run's network.
import { spawn } from "node:child_process";
import { chmodSync, createWriteStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync,
  writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chatStream, startFakeBackend } from "../tests/fakes/fake_backend/process.mjs";
import { startDocumentLibrary } from "../tests/fakes/fake_backend/library.mjs";
import { startFakeFeedback } from "../tests/fakes/fake_feedback/fake_feedback.mjs";
import { authority, followProvider, startNetnsIdentityProvider } from "../tests/e2e/webdriver/provider.mjs";

const argv = process.argv.slice(2);
const split = argv.indexOf("--");
const appArgs = split >= 0 ? argv.slice(split + 1) : [];
const own = split >= 0 ? argv.slice(0, split) : argv;
const option = (name) => (own.includes(name) ? own[own.indexOf(name) + 1] : undefined);
const app = option("--app") && resolve(option("--app"));
const backendExe = option("--backend") && resolve(option("--backend"));
const feedbackUrl = option("--feedback-url") ?? "";
if (!app || !backendExe) {
  console.error("usage: node scripts/local.mjs --app <velto> --backend <velto-fake-backend> [--feedback-url <url>] [-- args]");
  process.exit(2);
}
const say = (line) => console.log(`local: ${line}`);

// The chat's script: the first reply asks for the assembly's components, the second (and every
// later one) answers with a table.
const toolCall = { id: "call-1", type: "function", function: { name: "cad_ListComponents", arguments: "{}" } };
const table = { title: "Parts", headers: ["Part", "Qty"], rows: [["Side Rail", 2], ["Cross Member", 3]] };
const answer = `The assembly's components, as velto-server listed them:\n\n\`\`\`table\n${JSON.stringify(table)}\n\`\`\``;

const owned = [];
let appChild = null;
let ending = null;
function end(code) {
  ending ??= (async () => {
    if (appChild && appChild.exitCode === null && appChild.signalCode === null) appChild.kill("SIGTERM");
    for (const resource of owned.splice(0).reverse()) {
      try { await resource.close(); } catch (error) { say(`closing failed: ${error}`); }
    }
    process.exit(code);
  })();
  return ending;
}
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => end(130));

const home = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-local-"));
owned.push({ close: () => rmSync(home, { recursive: true, force: true }) });
const folder = (name) => {
  const path = join(home, name);
  mkdirSync(path, { recursive: true, mode: 0o700 });
  return path;
};

// The addresses the application opens reach this file through a desktop entry that the
// private configuration names as the handler of web and mail addresses.
function browserEntry(config) {
  const opened = join(home, "opened.txt");
  writeFileSync(opened, "");
  const handler = join(home, "browser.sh");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(handler, 0o755);
  const entry = "velto-local-browser.desktop";
  writeFileSync(join(folder("data/applications"), entry),
    `[Desktop Entry]\nType=Application\nName=Velto local browser\nExec=${handler} %u\nNoDisplay=true\n` +
    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n");
  writeFileSync(join(config, "mimeapps.list"), "[Default Applications]\n" +
    ["http", "https", "mailto", "tel"].map((scheme) => `x-scheme-handler/${scheme}=${entry}\n`).join(""));
  return opened;
}

try {
  const idp = await startNetnsIdentityProvider();
  owned.push(idp);
  const backend = await startFakeBackend(backendExe, { routes: { "POST /api/chat": [
    chatStream({ tool_calls: [toolCall], done: false }),
    chatStream({ content: answer, done: false }),
  ] } });
  owned.push(backend);
  // The documents the user uploads stay listed until deleted, under the titles given.
  const library = await startDocumentLibrary(backend.url);
  owned.push(library);
  let feedback = null;
  if (feedbackUrl) {
    feedback = await startFakeFeedback({ port: Number(new URL(feedbackUrl).port || 80) });
    owned.push(feedback);
  }
  const server = join(dirname(app), "server", "velto-server");
  if (!existsSync(server)) throw new Error(`no velto-server beside the application (${server})`);

  const config = folder("config");
  const opened = browserEntry(config);
  const env = {
    ...process.env,
    HOME: folder("home"), XDG_CONFIG_HOME: config, XDG_DATA_HOME: folder("data"), XDG_CACHE_HOME: folder("cache"),
    XDG_STATE_HOME: folder("state"), VELTO_INSTANCE_DIR: folder("instance"),
    VELTO_REGISTRY_HKCU: folder("hkcu"), VELTO_REGISTRY_HKLM: folder("hklm"), ProgramFiles: folder("programs"),
    VELTO_API_URL: library.url,
  };
  // A display's cookie stays where the user's own home keeps it.
  const cookie = process.env.XAUTHORITY ?? (process.env.HOME && join(process.env.HOME, ".Xauthority"));
  if (cookie && existsSync(cookie)) env.XAUTHORITY = cookie;
  if (!env.XDG_RUNTIME_DIR) env.XDG_RUNTIME_DIR = folder("runtime");
  const logFile = join(home, "velto.log");
  const log = createWriteStream(logFile);

  const launch = (args, stdio) => spawn(app, args, { env, stdio });
  // What the system browser would do with an address the window opens.
  const browse = async (address) => {
    if (!address.startsWith(`${authority}/oauth2/v2.0/authorize?`)) {
      say(`the window asked to open ${address} (not opened: the local run reaches nothing outside this machine)`);
      return;
    }
    say("sign-in: the identity provider answers for the browser; handing the deep link to the window");
    try {
      const link = await followProvider(idp, address);
      const second = launch([link], ["ignore", "pipe", "pipe"]);
      for (const stream of [second.stdout, second.stderr]) stream.on("data", (data) => log.write(data));
      const code = await new Promise((done) => second.on("exit", done));
      if (code !== 0) throw new Error(`the second launch ended with ${code}`);
      say("sign-in: the deep link is with the window");
    } catch (error) {
      say(`sign-in failed: ${error?.message ?? error}`);
    }
  };

  let seen = 0;
  const readOpened = () => {
    const lines = readFileSync(opened, "utf8").split("\n").filter(Boolean);
    for (const address of lines.slice(seen)) browse(address);
    seen = lines.length;
  };
  const poll = setInterval(readOpened, 200);
  owned.push({ close: () => clearInterval(poll) });

  appChild = launch(appArgs, ["ignore", "pipe", "pipe"]);
  for (const stream of [appChild.stdout, appChild.stderr]) {
    createInterface({ input: stream }).on("line", (line) => {
      log.write(`${line}\n`);
      // The test variant records what it would open instead of opening it.
      const at = line.indexOf("test double: open ");
      if (at >= 0) browse(line.slice(at + "test double: open ".length).trim());
    });
  }
  owned.push({ close: () => new Promise((done) => log.end(done)) });
  appChild.on("exit", (code, signal) => {
    say(`the window closed (${signal ?? `exit code ${code}`})`);
    end(code ?? 1);
  });

  say("started");
  say(`  identity provider  ${authority} (on this machine, port 443; any sign-in succeeds, as Ada Lovelace)`);
  say(`  backend            ${library.url} (chat: the first reply calls cad_ListComponents, then a table;`);
  say("                     documents: the ones uploaded in this run)");
  say(feedback ? `  feedback           ${feedbackUrl} (ratings and bug reports)`
    : "  feedback           not started: this build's page names no feedback address");
  say(`  companion server   ${server} with its sample assembly`);
  say(`  window             ${app} (its log: ${logFile})`);
  say("Try: Sign In; ask the chat anything; Property Editor → Fetch Properties; Hierarchy → Fetch Hierarchy;");
  say("     the account menu's Settings and Document Handler; rate a reply; the bug button's form. Close the window (or Ctrl+C) to end.");
} catch (error) {
  say(`could not start: ${error?.stack ?? error}`);
  await end(1);
}
