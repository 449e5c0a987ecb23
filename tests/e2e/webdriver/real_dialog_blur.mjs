// The backdrop behind the rating dialog and the export dialog, in the real window with its mode
// forced (this display has software GL only, on which the application would not composite):
// composited, the page behind each overlay is blurred; without compositing it is only dimmed.
// The page behind is compared with itself without the overlay, in a region beside the dialog.
//
//   netns/run.sh --host <authority host> -- node real_dialog_blur.mjs --compositing always|never
//     --app <velto-test> --server <velto-server> --backend <velto-fake-backend> --screenshots <folder>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { chatStream, startFakeBackend } from "../../fakes/fake_backend/process.mjs";
import { hangBound } from "../../support/timing.mjs";
import { decodePng, sharpness } from "./pixels.mjs";
import { signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, waitFor, waitUntil } from "./window.mjs";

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
  // The element once it is in the page and shown.
  const shown = async (css) => {
    const element = await waitUntil(driver, until.elementLocated(By.css(css)), css);
    await waitUntil(driver, until.elementIsVisible(element), `${css} shown`);
    return element;
  };
  // A click on the element once shown, found again when the page replaced it in between.
  const clickShown = (css) => waitFor(async () => {
    try {
      await (await shown(css)).click();
      return true;
    } catch (error) {
      if (error.name === "StaleElementReferenceError") return false;
      throw error;
    }
  }, hangBound(), `${css} clicked`);
  await signIn(window, idp);

  // The window's pixels once a frame was painted, kept as `name`.
  const pixels = async (name) => {
    await window.screenshot(shots, name);
    return decodePng(readFileSync(join(shots, name)));
  };
  // The region left of the dialog's panel, the full height of the window, a margin off both.
  const besidePanel = (css) => script(`
    const panel = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: 8, y: 8, width: panel.left - 24, height: innerHeight - 16 };`, css);
  // Opens the dialog and answers the share of the region's sharpness that is left behind it.
  const sharpnessKept = async ({ open, overlay, panel, name }) => {
    const before = await pixels(`real-dialog-blur-${name}-${compositing}-page.png`);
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
      open: () => clickShown(".rate-reply-btn"),
    });
    // Closed first: the next step needs the page without it.
    await clickShown(".feedback-modal-close");
    // Asked in the page: the driver's element search fails as stale on a node removed meanwhile.
    await waitFor(() => script(`return !document.querySelector(".feedback-modal-overlay")`),
                  hangBound(), "the rating dialog gone");
    expectBackdrop(kept);
  });

  await step(`the export dialog's backdrop is ${composited ? "blurred" : "only dimmed"}`, async () => {
    await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                  hangBound(), "tool server connected");
    await clickShown('.tool-btn[data-tool-id="property-editor"]');
    // Fetched, until the load has ended and no redraw of the rows is to come.
    const from = window.log().length;
    await clickShown(".property-editor-fetch-btn");
    const found = await window.waitForLog(/Starting progressive loading: \d+ components found/, { from });
    const count = /(\d+) components found/.exec(found)[1];
    await waitFor(() => script(`const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      const status = document.querySelector('.property-editor-status-bar')?.textContent ?? '';
      return !editor.progressService.isLoading && status.includes(arguments[0] + ' items');`, count),
    hangBound(), `${count} rows loaded`);
    // A pointer click at the cell's centre: composited, the driver's element click refuses the
    // row's number cell at times as not interactable, though it is shown and topmost there.
    const firstRow = ".property-table tbody tr[data-position='0'] .row-number-cell";
    await shown(firstRow);
    const centre = await script(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, firstRow);
    await driver.actions().move({ x: centre.x, y: centre.y }).click().perform();
    await waitFor(() => script(`return document.querySelectorAll(".property-table tbody tr.selected").length === 1`),
                  hangBound(), "one row selected");
    const kept = await sharpnessKept({
      name: "export", overlay: ".export-dialog-overlay", panel: ".export-dialog-overlay .modal-content",
      open: () => clickShown(".property-editor-toolbar .export-step-btn"),
    });
    expectBackdrop(kept);
  });
});
