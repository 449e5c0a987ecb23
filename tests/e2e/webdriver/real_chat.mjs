// A chat turn in the real window: signed in by the sign-in harness, the application talks to the
// fake backend, whose first reply (held until released) asks for a tool of the velto-server
// found beside the application and whose second answers with text, code and two tables (one in
// Markdown, one a table block), each seen whole in both themes.
//
//   netns/run.sh --host <authority host> -- node real_chat.mjs --app <velto-test>
//     --server <velto-server> --backend <velto-fake-backend> --screenshots <folder>
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { chatStream, startFakeBackend } from "../../fakes/fake_backend/process.mjs";
import { applyTheme, assertTablesWhole, readReplyTables } from "../../support/page_look.mjs";
import { hangBound } from "../../support/timing.mjs";
import { signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, waitFor } from "./window.mjs";

const { option, shots } = scriptOptions();

const table = { title: "Parts", headers: ["Part", "Qty"], rows: [["Side Rail", 2], ["Cross Member", 3]] };
const answer = ["The conveyor has these parts:", "", "```js", "const rails = 2;", "```", "",
  "| Part | Qty |", "|---|---|", "| Side Rail | 2 |", "| Cross Member | 3 |", "",
  "```table", JSON.stringify(table), "```"].join("\n");
// Well past the length at which a link once overflowed the native matcher's stack.
const longLink = `https://example.invalid/long/${"b".repeat(200_000)}`;
const toolCall = { id: "call-1", type: "function", function: { name: "cad_ListComponents", arguments: "{}" } };
const chat = (requests) => requests.filter((r) => r.method === "POST" && r.path === "/api/chat");

await runWindowScript(async ({ step, own }) => {
  const idp = own(await startNetnsIdentityProvider());
  const backend = own(await startFakeBackend(option("--backend"), { routes: { "POST /api/chat": [
    { ...chatStream({ tool_calls: [toolCall], done: false }), stallHead: true },
    chatStream({ content: answer, done: false }),
    chatStream({ content: `The [whole standard](${longLink}) is online.`, done: false }),
  ] } }));
  const window = own(newWindow({ app: option("--app"), companionServer: option("--server"), env: { VELTO_API_URL: backend.url } }));
  await window.start();
  const { driver } = window;
  const signedIn = await signIn(window, idp);
  const input = () => driver.findElement(By.id("assistant-input"));
  const service = (body) => driver.executeScript(`const service = window.app.assistantInterface.azureController; ${body}`);

  await step("the tool server beside the application is connected", async () => {
    await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                  hangBound(), "tool server connected");
    await window.screenshot(shots, "real-chat-welcome.png");
  });

  await step("while the first reply is held the thinking line shows and the input waits", async () => {
    await input().sendKeys("Which parts does the conveyor have?");
    await driver.findElement(By.id("assistant-send-btn")).click();
    await backend.waitFor((requests) => chat(requests).length === 1, "the first chat request");
    // The line, and the chat area fading in around it, are read in one script each time: an
    // element found in one request may be drawn again before the next.
    const shown = await waitFor(() => driver.executeScript(`
      const line = document.querySelector(".pavin-tool-inline-running");
      const box = line?.getBoundingClientRect();
      if (!line || !box.width || !box.height || !line.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return null;
      return { text: line.textContent, input: document.getElementById("assistant-input").disabled,
               send: document.getElementById("assistant-send-btn").disabled };
    `), hangBound(), "the thinking line shown");
    await window.screenshot(shots, "real-chat-thinking.png");
    assert.ok(shown.text.length > 0);
    assert.equal(shown.input, true, "the input takes text while the turn runs");
    assert.equal(shown.send, true, "the send button is enabled while the turn runs");
  });

  await step("released: the tool runs on velto-server and the answer shows its table", async () => {
    backend.release();
    // The reply is drawn again as its stream ends, so the table is read in one script each time.
    const headers = await waitFor(() => driver.executeScript(`
      const table = document.querySelector("#pavin-messages-area table.dynamic-table");
      const headers = table ? [...table.querySelectorAll("th")].map((th) => th.textContent) : [];
      return headers.length ? headers : null;
    `), hangBound(), "the reply's table");
    assert.deepEqual(headers, ["Part", "Qty"]);
    const area = await driver.findElement(By.id("pavin-messages-area")).getText();
    assert.ok(area.includes("The conveyor has these parts:"), area);
    assert.equal(area.includes("cad_ListComponents"), false, "a tool element is shown");
    assert.equal((await driver.findElements(By.css(".pavin-tool-inline-running"))).length, 0);
    const calls = await service("return service.messages.at(-1).toolCalls");
    assert.equal(calls.length, 1);
    assert.equal(calls[0].id, "call-1");
    assert.equal(calls[0].name, "cad_ListComponents");
    assert.equal(calls[0].status, "completed");
    assert.ok(JSON.stringify(calls[0].result).includes("Side Rail"), JSON.stringify(calls[0].result));
  });

  await step("the second request carries the tool's result; both carry the signed-in token", async () => {
    const [first, second] = chat(await backend.waitFor((requests) => chat(requests).length === 2 && requests,
                                                        "the second chat request"));
    const messages = JSON.parse(second.body).messages;
    const result = messages.find((m) => m.role === "tool");
    assert.ok(result, JSON.stringify(messages));
    assert.equal(result.tool_call_id, "call-1");
    assert.ok(String(result.content).includes("Side Rail"), String(result.content));
    for (const request of [first, second]) {
      const auth = request.headers.find(([name]) => name.toLowerCase() === "authorization");
      assert.equal(auth?.[1], `Bearer ${signedIn.accessToken}`);
    }
  });

  await step("the input comes back enabled", async () => {
    await waitFor(() => driver.executeScript(`return !document.getElementById("assistant-input").disabled`),
                  hangBound(), "input enabled");
    assert.equal(await driver.executeScript(`return document.getElementById("assistant-send-btn").disabled`), false);
    await window.screenshot(shots, "real-chat-reply.png");
  });

  await step("the reply's Markdown table and table block are seen whole, in both themes", async () => {
    for (const theme of ["light", "dark"]) {
      await driver.executeScript(`return (${applyTheme})(arguments[0])`, theme);
      assertTablesWhole(await driver.executeScript(`return (${readReplyTables})()`), ["markdown", "payload"]);
      await window.screenshot(shots, `real-chat-reply-${theme}.png`);
    }
  });

  await step("a very long link clicked in a reply goes to the browser, and the window stays", async () => {
    await input().sendKeys("Where is the whole standard?");
    await driver.findElement(By.id("assistant-send-btn")).click();
    // The reply is drawn again as its stream ends: the link is taken once the turn is over.
    await waitFor(() => driver.executeScript(`return !document.getElementById("assistant-input").disabled`),
                  hangBound(), "the turn over");
    const link = await waitFor(async () => (await driver.findElements(By.css(`#pavin-messages-area a[href^="https://example.invalid/long/"]`)))[0],
                               hangBound(), "the reply's long link");
    // The link wraps over thousands of lines: the click goes to the middle of its first one.
    const point = await driver.executeScript(`
      const link = arguments[0];
      link.scrollIntoView({ block: "start" });
      const line = link.getClientRects()[0];
      return { x: Math.round(line.left + Math.min(line.width, 200) / 2), y: Math.round(line.top + line.height / 2) };
    `, link);
    await window.paintedFrame();
    const from = window.log().length;
    await driver.actions().move({ x: point.x, y: point.y, origin: "viewport" }).click().perform();
    const opened = await window.waitForLog(/test double: open https:\/\/example\.invalid\/long\//, { from });
    assert.ok(opened.endsWith(longLink), `the link opened whole (${opened.length} characters logged)`);
    const status = await window.invoke("mcp_get_status", {});
    assert.equal(status.ok, true, status.error);
    assert.equal(await driver.executeScript(`return location.href.startsWith("app://")`), true);
  });
});
