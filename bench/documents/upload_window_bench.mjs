// A 50 MiB PDF uploaded through the real window to the fake backend, as the user does it: the
// Document Handler's Upload PDF (the test variant's doubles answer the file dialog and record the
// closing alert), the form's Upload, then the page reads the file, encodes it and calls the
// upload command. Prints, on the page's clock, when each step began (file read, encoding, the command's call, the first progress event,
// the answer) and the peak resident memory of the application's process tree (application, web
// and network processes) and of the fake backend, sampled every 5 ms. Prints figures only.
//
//   tests/support/netns/run.sh --host <authority host> -- node upload_window_bench.mjs
//     --app <velto-test> --backend <velto-fake-backend> [--mib 50]
//   (VELTO_AUTHORITY and VELTO_MSAL_CLIENT_ID as the window tests have them)
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { startFakeBackend } from "../../tests/fakes/fake_backend/process.mjs";
import { hangBound } from "../../tests/support/timing.mjs";
import { signIn, startNetnsIdentityProvider } from "../../tests/e2e/webdriver/signin.mjs";
import { newWindow, runWindowScript, scriptOptions, waitFor, within } from "../../tests/e2e/webdriver/window.mjs";
import { ownRss, treeRss } from "./tree_rss.mjs";

// The driver's client is installed beside the window tests.
const { By, until } = createRequire(new URL("../../tests/e2e/webdriver/package.json", import.meta.url))("selenium-webdriver");
const { option } = scriptOptions();
const mib = Number(option("--mib") ?? 50);
// The whole upload may take minutes on a loaded machine; this only ends a hang.
const UPLOAD_BOUND = hangBound(600_000);

const mb = (v) => `${(v / 1048576).toFixed(1)} MiB`;

// A PDF's head and tail around incompressible filler.
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-upload-window-"));
const pdf = join(folder, "Bench Manual.pdf");
{
  const body = Buffer.alloc(mib * 1048576);
  for (let i = 0; i < body.length; i += 4) body.writeUInt32LE(Math.imul(i, 2654435761) >>> 0, i);
  body.write("%PDF-1.7\n", 0);
  body.write("\n%%EOF\n", body.length - 7);
  writeFileSync(pdf, body);
}

// The page's own clock: its log lines of the upload, each progress event as a second listener
// hears it, and every change of the progress panel's status line.
const INSTRUMENT = `
  const done = arguments[arguments.length - 1];
  const bench = window.__bench = { log: [], progress: [], status: [] };
  const print = console.log;
  console.log = (...parts) => {
    const text = parts.map(String).join(' ');
    if (text.includes('[DocumentManager]') || text.includes('[DocumentUIManager]')) bench.log.push({ at: performance.now(), text: text.slice(0, 100) });
    return print.apply(console, parts);
  };
  new MutationObserver(() => {
    const status = document.querySelector('#upload-progress .upload-progress-status')?.textContent;
    if (status && status !== bench.status.at(-1)?.text) bench.status.push({ at: performance.now(), text: status });
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  const ipc = window.__VELTO_IPC__;
  const id = ipc.addListener('rag-document-upload-progress', (event) => bench.progress.push({ at: performance.now(), percent: event.payload?.percent }));
  ipc.invoke('plugin:event|listen', { event: 'rag-document-upload-progress', target: null, handler: id }).then(() => done(true), (e) => done(String(e)));
`;

await runWindowScript(async ({ step, own }) => {
  own({ close: () => rmSync(folder, { recursive: true, force: true }) });
  const idp = own(await startNetnsIdentityProvider());
  const backend = own(await startFakeBackend(option("--backend"), { routes: {} }));
  const window = own(newWindow({ app: option("--app"), env: { VELTO_API_URL: backend.url, VELTO_TEST_DIALOG_ANSWERS: pdf } }));
  await window.start();
  const { driver } = window;
  await signIn(window, idp);
  const appPid = Number(readFileSync(join(window.home, "app-pid"), "utf8"));

  await step(`a ${mib} MiB PDF through the Document Handler`, async () => {
    await driver.executeScript("window.app.uiManager.viewRegistry.showDocumentHandler()");
    await within(driver.wait(until.elementIsVisible(driver.findElement(By.id("upload-document-btn"))), hangBound()), hangBound(), "the document handler");
    const listening = await driver.executeAsyncScript(INSTRUMENT);
    if (listening !== true) throw new Error(`progress listener: ${listening}`);
    await driver.findElement(By.id("upload-document-btn")).click();
    const upload = await within(driver.wait(until.elementLocated(By.css("#upload-modal-overlay .modal-btn.primary")), hangBound()), hangBound(), "the form");

    const idleOwn = ownRss(appPid);
    const idleApp = treeRss(appPid);
    const idleFake = treeRss(backend.child.pid);
    const peak = { own: idleOwn, app: idleApp, fake: idleFake, both: idleApp + idleFake };
    const sampler = setInterval(() => {
      peak.own = Math.max(peak.own, ownRss(appPid));
      const a = treeRss(appPid);
      const f = treeRss(backend.child.pid);
      peak.app = Math.max(peak.app, a);
      peak.fake = Math.max(peak.fake, f);
      peak.both = Math.max(peak.both, a + f);
    }, 5);
    const clickedAt = await driver.executeScript("return performance.now()");
    const from = window.log().length;
    await upload.click();
    // The success alert ends the upload in the page; the test variant's double records it.
    const alertLine = await window.waitForLog(/test double: alert/, { from, ms: UPLOAD_BOUND });
    clearInterval(sampler);
    const alertText = alertLine.slice(alertLine.indexOf("alert main: ") + "alert main: ".length).trim();
    const bench = await driver.executeScript("return window.__bench");

    const since = (at) => (at === undefined ? "-" : `${(at - clickedAt).toFixed(0)} ms`);
    const logAt = (part) => bench.log.find((l) => l.text.includes(part))?.at;
    const statusAt = (text) => bench.status.find((s) => s.text === text)?.at;
    const call = logAt("Uploading document");
    const answer = logAt("Document uploaded");
    const first = bench.progress[0]?.at;
    const uploads = backend.requests.filter((r) => String(r.path ?? "").includes("/api/documents/upload"));
    console.log(`document upload through the real window: ${mib} MiB PDF to the fake backend (${alertText})`);
    console.log(`  from the form's Upload: file read from ${since(statusAt("Reading file..."))}, encoding from ${since(statusAt("Preparing document..."))},`
      + ` command called at ${since(call)}, first progress event at ${since(first)}, answer at ${since(answer)}`);
    console.log(`  time from the page's call to its answer: ${call && answer ? (answer - call).toFixed(0) : "-"} ms;`
      + ` first progress event ${call && first ? (first - call).toFixed(0) : "-"} ms after the call`);
    console.log(`  progress events: ${bench.progress.length}, percents ${[...new Set(bench.progress.map((p) => p.percent))].join(", ")}`);
    console.log(`  upload requests at the backend: ${uploads.length}`);
    console.log(`  peak RSS: application process ${mb(peak.own)} (idle ${mb(idleOwn)}), application tree ${mb(peak.app)} (idle ${mb(idleApp)}), fake backend ${mb(peak.fake)} (idle ${mb(idleFake)}), both ${mb(peak.both)}`);
    await waitFor(async () => (await driver.executeScript("return !document.getElementById('upload-progress')")), hangBound(), "the panel removed");
  });

  // The same steps one by one in the page, to see which costs what: the file read through the
  // bridge alone, the File made of its bytes, reading them back from it (which the upload no
  // longer does), the engine's base64 encoder where it has one beside the slices of 32,768 bytes
  // and btoa, and turning the command's argument into the text the bridge sends.
  await step("the upload's steps one by one in the page", async () => {
    const parts = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const at = () => performance.now();
        let start = at();
        const bytes = new Uint8Array(await window.__VELTO_IPC__.invoke('plugin:fs|read_file', { path: arguments[0], options: null }));
        const read = at() - start;
        start = at();
        const made = new File([bytes], 'x.pdf', { type: 'application/pdf' });
        const file = at() - start;
        start = at();
        const copy = new Uint8Array(await made.arrayBuffer());
        const back = at() - start;
        let native = null;
        if (typeof copy.toBase64 === 'function') {
          start = at();
          const encoded = copy.toBase64();
          native = at() - start;
          if (encoded.length !== Math.ceil(copy.length / 3) * 4) throw new Error("the engine's base64 has the wrong length");
        }
        start = at();
        let binary = '';
        for (let i = 0; i < copy.length; i += 32768) binary += String.fromCharCode.apply(null, copy.subarray(i, i + 32768));
        const text = at() - start;
        start = at();
        const base64 = btoa(binary);
        const encode = at() - start;
        start = at();
        const argument = JSON.stringify({ fileBytesBase64: base64, metadata: { title: 'x' }, requestId: 'r' });
        const json = at() - start;
        return { size: bytes.length, read, file, back, native, text, encode, json, argument: argument.length };
      })().then(done, (error) => done({ error: String(error) }));
    `, pdf);
    if (parts.error) throw new Error(parts.error);
    console.log(`  in the page alone: file read through the bridge ${parts.read.toFixed(0)} ms (${mb(parts.size)}), File made`
      + ` ${parts.file.toFixed(0)} ms, its bytes read back ${parts.back.toFixed(0)} ms, the engine's base64 encoder`
      + ` ${parts.native === null ? "absent" : `${parts.native.toFixed(0)} ms`}; by slices: bytes to text ${parts.text.toFixed(0)} ms,`
      + ` btoa ${parts.encode.toFixed(0)} ms; the argument as JSON ${parts.json.toFixed(0)} ms (${mb(parts.argument)})`);
  });
}, { overallMs: hangBound(900_000) });
