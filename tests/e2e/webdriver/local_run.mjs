// The local run (scripts/local.mjs, what run.sh --local starts) in the real window: the driver
// starts the launcher as its browser, the launcher starts the stand-ins and the application's
// test variant, which the session then drives. It says what it started, every stand-in answers,
// Sign In ends signed in through the launcher's browser part, a chat turn runs its tool on
// velto-server and shows the backend's table, and every screen opens.
//
//   netns/run.sh --host <authority host> -- node local_run.mjs --app <velto-test>
//     --backend <velto-fake-backend> --launcher <scripts/local.mjs> --screenshots <folder>
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { By, until } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { authority, httpsGet } from "./provider.mjs";
import { gateShown, unlocked } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, shellQuote, waitFor, waitUntil } from "./window.mjs";

const { option, shots } = scriptOptions();

await runWindowScript(async ({ step, own }) => {
  // The driver runs this script as the browser; the launcher's own arguments come first.
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-local-run-"));
  own({ close: () => rmSync(folder, { recursive: true, force: true }) });
  const browser = join(folder, "launcher.sh");
  writeFileSync(browser, `#!/bin/sh\nexec ${[process.execPath, option("--launcher"), "--app", option("--app"), "--backend",
    option("--backend")].map(shellQuote).join(" ")} -- "$@"\n`);
  chmodSync(browser, 0o755);
  // The file the upload's dialog picks: a small PDF of two of the library's 4 KiB chunks.
  const pdf = join(folder, "Frame.pdf");
  writeFileSync(pdf, `%PDF-1.4\n%${"0".repeat(6000)}\n%%EOF\n`);
  const window = own(newWindow({ app: browser, env: { VELTO_TEST_DIALOG_ANSWERS: `${pdf}\n` } }));
  await window.start();
  const { driver } = window;
  const said = await window.waitForLog(/^local: Try: /).then(() => window.log());
  const address = (name) => new RegExp(`^local:\\s+${name}\\s+(\\S+)`, "m").exec(said)?.[1];
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const shown = async (css, what) => {
    const element = await waitUntil(driver, until.elementLocated(By.css(css)), what);
    await waitUntil(driver, until.elementIsVisible(element), `${what} shown`);
    return element;
  };

  await step("the launcher names what it started, and each stand-in answers there", async () => {
    assert.equal(address("identity provider"), authority);
    const metadata = await httpsGet(`${authority}/v2.0/.well-known/openid-configuration`,
                                    readFileSync(join(process.env.VELTO_NETNS_PKI, "ca.pem"), "utf8"));
    assert.equal(metadata.status, 200, metadata.body);
    assert.ok(JSON.parse(metadata.body).token_endpoint.startsWith(authority));
    const backend = address("backend");
    assert.match(backend, /^http:\/\/127\.0\.0\.1:\d+$/);
    const usage = await fetch(`${backend}/api/usage`);
    assert.equal(usage.status, 200);
    assert.equal((await usage.json()).tokenLimit, 100);
    assert.match(said, /^local:\s+feedback\s+not started: this build's page names no feedback address$/m);
    assert.equal(address("companion server"), join(dirname(option("--app")), "server", "velto-server"));
  });

  await step("Sign In ends signed in: the launcher follows the provider and hands the deep link over", async () => {
    await gateShown(window);
    const from = window.log().length;
    await driver.findElement(By.id("auth-sign-in-btn")).click();
    await window.waitForLog(/^local: sign-in: the deep link is with the window$/, { from });
    await unlocked(window);
    await waitFor(() => script("return window.app?.isInitialized === true"), hangBound(), "the application initialised");
    assert.equal(await script("return window.app.getAuthState().user?.name"), "Ada Lovelace");
    await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                  hangBound(), "velto-server connected");
    await window.screenshot(shots, "local-signed-in.png");
  });

  await step("a chat turn calls the tool on velto-server and shows the backend's table", async () => {
    await driver.findElement(By.id("assistant-input")).sendKeys("Which parts are there?");
    await driver.findElement(By.id("assistant-send-btn")).click();
    const headers = await waitFor(() => script(`
      const table = document.querySelector("#pavin-messages-area table.dynamic-table");
      return table ? [...table.querySelectorAll("th")].map((th) => th.textContent) : null;`), hangBound(), "the reply's table");
    assert.deepEqual(headers, ["Part", "Qty"]);
    const calls = await script("return window.app.assistantInterface.azureController.messages.at(-1).toolCalls");
    assert.equal(calls.length, 1);
    assert.equal(calls[0].name, "cad_ListComponents");
    assert.equal(calls[0].status, "completed");
    assert.ok(JSON.stringify(calls[0].result).includes("Side Rail"), JSON.stringify(calls[0].result));
    await window.screenshot(shots, "local-chat.png");
  });

  // Each screen as a user opens it: what shows that it is there, what it then does, and how it
  // is left again after its screenshot.
  const menuItem = (id, what) => async () => {
    await driver.findElement(By.id("user-account-btn")).click();
    await (await shown(`#${id}`, what)).click();
  };
  const click = (css) => () => driver.findElement(By.css(css)).click();
  const screens = [
    { name: "rating", open: async () => (await shown(".rate-reply-btn", "the rate button")).click(),
      sign: ".feedback-modal-overlay.show",
      close: async () => {
        await click(".feedback-modal-close")();
        // The dialog fades out before it goes: until then it takes the clicks.
        await waitFor(() => script("return !document.querySelector('.feedback-modal-overlay')"), hangBound(), "the dialog gone");
      } },
    { name: "property-editor", open: click('.tool-btn[data-tool-id="property-editor"]'),
      sign: "#tool-view-tool-property-editor .property-editor-fetch-btn",
      then: async () => {
        await driver.findElement(By.css("#tool-view-tool-property-editor .property-editor-fetch-btn")).click();
        await waitFor(() => script("return document.querySelectorAll('#tool-view-tool-property-editor tbody tr[data-position]').length > 0"),
                      hangBound(), "the sample's rows");
      } },
    { name: "hierarchy", open: click('.tool-btn[data-tool-id="tree"]'), sign: "#tool-view-tool-tree #tree-hierarchy-canvas" },
    { name: "settings", open: menuItem("preferences-btn", "the Settings item"), sign: "#preferences-view",
      close: click("#preferences-close-btn") },
    { name: "document-handler", open: menuItem("document-handler-btn", "the Document Handler item"),
      sign: "#document-handler-view", close: click("#document-handler-close-btn") },
    { name: "bug-report", open: click("#bug-report-btn"), sign: "#bug-report-overlay .bug-report-modal",
      close: click("#bug-report-close-btn") },
  ];
  // The application's own log, which the launcher keeps apart from what it says.
  const appLog = () => { try { return readFileSync(/\(its log: (.+)\)$/m.exec(said)[1], "utf8"); } catch { return ""; } };
  const appLogLine = (pattern, from) => waitFor(() => appLog().slice(from).split("\n").find((line) => pattern.test(line)),
                                                hangBound(), `the application's log line ${pattern}`);

  await step("an uploaded document is listed with its title, answers a query and is deleted", async () => {
    await menuItem("document-handler-btn", "the Document Handler item")();
    try {
      await documentLibrary();
    } finally {
      // The view goes in any case: the screens after it start from the chat.
      await script(`document.getElementById("upload-modal-overlay")?.remove();
        document.getElementById("document-handler-close-btn").click();`);
    }
  });
  async function documentLibrary() {
    await (await shown("#view-documents-btn", "View Documents")).click();
    const count = () => script("return document.querySelector('#document-list-container .document-count')?.textContent");
    await waitFor(async () => (await count()) === "No documents", hangBound(), "the empty list");
    let from = appLog().length;
    await driver.findElement(By.id("upload-document-btn")).click();
    const title = await shown("#upload-modal-overlay #doc-title", "the upload form");
    assert.equal(await title.getAttribute("value"), "Frame");
    await driver.findElement(By.css('#doc-type option[value="standard"]')).click();
    await driver.findElement(By.css("#upload-modal-overlay .modal-btn.primary")).click();
    await appLogLine(/test double: alert main: Document "Frame" uploaded successfully! 2 chunks indexed\.$/, from);
    // The open list loads again after the upload.
    await waitFor(async () => (await count()) === "1 document", hangBound(), "the upload listed");
    const listed = await script(`return [...document.querySelectorAll('#document-list .document-item')].map((item) =>
      ({ id: Number(item.dataset.documentId), title: item.querySelector('.document-title')?.textContent }))`);
    assert.equal(listed.length, 1);
    assert.equal(listed[0].title, "Frame");
    await window.screenshot(shots, "local-documents-uploaded.png");

    const { value: documents } = await window.invoke("get_documents", {});
    assert.deepEqual(documents.map((d) => [d.id, d.title, d.docType, d.totalChunks, d.status]),
                     [[listed[0].id, "Frame", "standard", 2, "ready"]]);
    const asked = await window.invoke("query_documents", { query: "tolerances", documentIds: [documents[0].id], maxResults: 5 });
    assert.ok(asked.ok, asked.error);
    assert.deepEqual(asked.value.sources.map((source) => [source.documentId, source.title]), [[documents[0].id, "Frame"]]);
    assert.match(asked.value.answer, /Frame/);

    from = appLog().length;
    await driver.findElement(By.css("#document-list .document-item .document-action-btn.delete")).click();
    await appLogLine(/test double: confirm main: Are you sure you want to delete "Frame"\? This cannot be undone\.$/, from);
    await appLogLine(/test double: alert main: Document "Frame" deleted successfully$/, from);
    await waitFor(async () => (await count()) === "No documents", hangBound(), "the list empty again");
    assert.deepEqual((await window.invoke("get_documents", {})).value, []);
    // As the service does, the library answers for a document it does not hold.
    const again = await window.invoke("delete_document", { documentId: documents[0].id });
    assert.equal(again.ok, false);
    assert.match(again.error, /Document not found/);
  }

  for (const { name, open, sign, then, close } of screens) {
    await step(`the ${name} screen opens`, async () => {
      await open();
      await shown(sign, `the ${name} screen`);
      await then?.();
      await window.screenshot(shots, `local-${name}.png`);
      await close?.();
    });
  }
});
