// The backdrop behind the rating dialog and the export dialog, in the real window with its mode
// forced (this display has software GL only, on which the application would not composite):
// composited, the page behind each overlay is blurred; without compositing it is only dimmed.
// The page behind is compared with itself without the overlay, in a region beside the dialog.
//
//   netns/run.sh --host <authority host> -- node real_dialog_blur.mjs --compositing always|never
//     --app <velto-test> --server <velto-server> --backend <velto-fake-backend> --screenshots <folder>
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { chatStream, startFakeBackend } from "../../fakes/fake_backend/process.mjs";
import { hangBound } from "../../support/timing.mjs";
import { decodePng, sharpness } from "./pixels.mjs";
import { signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, takeScreenshot, waitFor } from "./window.mjs";

const { option, shots } = scriptOptions();
const compositing = option("--compositing");
assert.ok(compositing === "always" || compositing === "never", "--compositing always|never");
const composited = compositing === "always";

// Sharp edges behind the dialogs: a table of text in the reply.
const table = { title: "Parts", headers: ["Part", "Qty", "Material"],
  rows: [["Side Rail", 2, "Aluminium"], ["Cross Member", 3, "Steel"], ["Drive Roller", 1, "Steel"]] };
const answer = `The conveyor has these parts:\n\n\`\`\`table\n${JSON.stringify(table)}\n\`\`\``;

// Sharpness of the region beside the dialog with the overlay over it, as a share of the same
// region's without: a dimming overlay keeps it near 1, a blur of a few pixels takes most of it.
const blurredBelow = 0.5;
const sharpAbove = 0.8;

await runWindowScript(async ({ step, own }) => {
  const idp = own(await startNetnsIdentityProvider());
  const backend = own(await startFakeBackend(option("--backend"), { routes: { "POST /api/chat": [
    chatStream({ content: answer, done: false }),
  ] } }));
  const window = own(newWindow({ app: option("--app"), companionServer: option("--server"),
                                 env: { VELTO_API_URL: backend.url, VELTO_COMPOSITING: compositing } }));
  await window.start();
  const { driver } = window;
  const script = (body, ...args) => driver.executeScript(body, ...args);
  await signIn(window, idp);

  // The window's pixels once a frame was painted; kept under `name` when given.
  const pixels = async (name) => {
    await window.paintedFrame();
    const png = await takeScreenshot(driver);
    if (name) {
      writeFileSync(join(shots, name), png);
      console.log(`# screenshot ${join(shots, name)}`);
    }
    return decodePng(png);
  };
  // The region left of the dialog's panel, the full height of the window, a margin off both.
  const besidePanel = (css) => script(`
    const panel = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: 8, y: 8, width: panel.left - 24, height: innerHeight - 16 };`, css);
  // Opens the dialog and answers the share of the region's sharpness that is left behind it.
  const sharpnessKept = async ({ open, overlay, panel, name }) => {
    const before = await pixels();
    await open();
    await waitFor(() => script(`const overlay = document.querySelector(arguments[0]);
      return !!overlay && getComputedStyle(overlay).opacity === "1";`, overlay), hangBound(), `${overlay} shown`);
    const region = await besidePanel(panel);
    const after = await pixels(`real-dialog-blur-${name}-${compositing}.png`);
    assert.equal(after.width, before.width);
    const kept = sharpness(after, region) / sharpness(before, region);
    console.log(`# ${name}: ${kept.toFixed(3)} of the sharpness beside the dialog kept (${JSON.stringify(region)})`);
    return kept;
  };
  const expectBackdrop = (kept) => {
    if (composited) assert.ok(kept < blurredBelow, `composited, the backdrop keeps ${kept} of its sharpness`);
    else assert.ok(kept > sharpAbove, `without compositing, the backdrop keeps only ${kept} of its sharpness`);
  };

  await step(`the start says the mode VELTO_COMPOSITING=${compositing} forces`, async () => {
    await window.waitForLog(new RegExp(`Drawing with${composited ? "" : "out"} compositing: VELTO_COMPOSITING=${compositing}`));
  });

  await step(`the rating dialog's backdrop is ${composited ? "blurred" : "only dimmed"}`, async () => {
    await driver.findElement(By.id("assistant-input")).sendKeys("Which parts does the conveyor have?");
    await driver.findElement(By.id("assistant-send-btn")).click();
    await waitFor(() => script(`return !!document.querySelector("#pavin-messages-area table.dynamic-table")
      && !!document.querySelector(".rate-reply-btn") && !document.getElementById("assistant-input").disabled`),
    hangBound(), "the reply with its table and rating button");
    const kept = await sharpnessKept({
      name: "rating", overlay: ".feedback-modal-overlay", panel: ".feedback-modal-container",
      open: () => driver.findElement(By.css(".rate-reply-btn")).click(),
    });
    // Closed first: the next step needs the page without it.
    await driver.findElement(By.css(".feedback-modal-close")).click();
    await waitFor(async () => (await driver.findElements(By.css(".feedback-modal-overlay"))).length === 0,
                  hangBound(), "the rating dialog gone");
    expectBackdrop(kept);
  });

  await step(`the export dialog's backdrop is ${composited ? "blurred" : "only dimmed"}`, async () => {
    await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                  hangBound(), "tool server connected");
    await driver.findElement(By.css('.tool-btn[data-tool-id="property-editor"]')).click();
    await waitFor(async () => (await driver.findElements(By.css(".property-editor-fetch-btn"))).length === 1,
                  hangBound(), "the Fetch Properties button");
    await driver.findElement(By.css(".property-editor-fetch-btn")).click();
    const first = ".property-table tbody tr[data-position='0'] .row-number-cell";
    await waitFor(async () => (await driver.findElements(By.css(first))).length === 1, hangBound(), "the first row");
    await waitFor(() => script(`const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      return !editor.progressService.isLoading;`), hangBound(), "the rows loaded");
    await driver.findElement(By.css(first)).click();
    await waitFor(async () => (await driver.findElements(By.css(".property-table tbody tr.selected"))).length === 1,
                  hangBound(), "one row selected");
    const kept = await sharpnessKept({
      name: "export", overlay: ".export-dialog-overlay", panel: ".export-dialog-overlay .modal-content",
      open: () => driver.findElement(By.css(".property-editor-toolbar .export-step-btn")).click(),
    });
    expectBackdrop(kept);
  });
});
