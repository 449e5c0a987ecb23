// The property editor in the real window: signed in by the sign-in harness, Fetch Properties
// loads the open assembly from the velto-server found beside the application, and the grid
// shows its top-level components.
//
//   netns/run.sh --host <authority host> -- node real_property_editor.mjs --app <velto-test>
//     --server <velto-server> --sample <sample_assembly.json> --screenshots <folder>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { By, until } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, waitFor, waitUntil } from "./window.mjs";

const { option, shots } = scriptOptions();

// What the server serves: the sample's components directly under the assembly, in its order.
const sample = JSON.parse(readFileSync(option("--sample"), "utf8"));
const topLevel = sample.components.filter((c) => c.parent === sample.path);
assert.ok(topLevel.length > 1 && topLevel.length < sample.components.length, "the sample has sub-assemblies");

await runWindowScript(async ({ step, own }) => {
  const idp = own(await startNetnsIdentityProvider());
  const window = own(newWindow({ app: option("--app"), companionServer: option("--server") }));
  await window.start();
  const { driver } = window;
  await signIn(window, idp);
  await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                hangBound(), "tool server connected");

  await step("Fetch Properties shows the assembly's top-level components", async () => {
    await driver.findElement(By.css('.tool-btn[data-tool-id="property-editor"]')).click();
    const fetch = await waitUntil(driver, until.elementLocated(By.css(".property-editor-fetch-btn")), "the Fetch Properties button");
    await waitUntil(driver, until.elementIsVisible(fetch), "the button shown");
    await fetch.click();
    // Until the load has ended: the grid is drawn afresh once its last rows came.
    const loaded = () => driver.executeScript(`
      const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      return !editor.progressService.isLoading
        && (document.querySelector('.property-editor-status-bar')?.textContent ?? '').includes(arguments[0]);`,
    `${topLevel.length} items`);
    await waitFor(loaded, hangBound(), "the loaded rows");
    const column = (name) => `[...document.querySelectorAll('tbody tr[data-position] .property-cell[data-column="${name}"]')]
      .map((cell) => cell.textContent.trim())`;
    const { numbers, names } = await driver.executeScript(`return { numbers: ${column("Number")}, names: ${column("PartName")} }`);
    assert.deepEqual(numbers, topLevel.map((c) => c.properties.Number));
    assert.deepEqual(names, topLevel.map((c) => c.name));
    await window.screenshot(shots, "real-property-editor.png");
  });
});
