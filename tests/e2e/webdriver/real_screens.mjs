// Every screen of the real window in both themes: the gate, then, signed in by the sign-in harness
// with the velto-server found beside the application and the fake backend's document list, the
// chat, the property editor with its value list, Select Properties and the export dialog, the
// hierarchy, the change log, the settings, the document library, the feedback form and the
// account menu. On each no button is drawn as the engine's own; the shared "btn" buttons have the
// page's look, one per variant, and change under the pointer. Each screen in each theme is saved
// as real-look-<screen>-<theme>.png.
//
//   netns/run.sh --host <authority host> -- node real_screens.mjs --app <velto-test>
//     --server <velto-server> --backend <velto-fake-backend> --screenshots <folder>
import { By, Key, until } from "selenium-webdriver";
import { startFakeBackend } from "../../fakes/fake_backend/process.mjs";
import { applyTheme, assertButtonStates, assertNoEngineButtons, assertOneLookPerVariant, readLook,
         shownButtonsScript } from "../../support/page_look.mjs";
import { hangBound } from "../../support/timing.mjs";
import { gateShown, signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { absent, newWindow, runWindowScript, scriptOptions, waitFor, waitUntil } from "./window.mjs";

const { option, shots } = scriptOptions();
const THEMES = ["light", "dark"];
const documents = [
  { id: 1, title: "ISO 2768", docType: "standard", totalChunks: 4, status: "ready", createdAt: "2026-03-02T10:00:00Z" },
  { id: 2, title: "DIN 7168", docType: "standard", totalChunks: 0, status: "processing", createdAt: "2026-03-03T10:00:00Z" },
];

await runWindowScript(async ({ step, own }) => {
  const idp = own(await startNetnsIdentityProvider());
  const backend = own(await startFakeBackend(option("--backend"), { routes: {
    "GET /api/rag/documents": { body: JSON.stringify({ documents }) },
  } }));
  const window = own(newWindow({ app: option("--app"), companionServer: option("--server"), env: { VELTO_API_URL: backend.url } }));
  await window.start();
  const { driver } = window;
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const located = async (css, what) => {
    const element = await waitUntil(driver, until.elementLocated(By.css(css)), what);
    await waitUntil(driver, until.elementIsVisible(element), `${what} shown`);
    return element;
  };
  const setTheme = (theme) => script(`return (${applyTheme})(arguments[0])`, theme);
  // The screen in both themes: no engine button, and saved.
  const bothThemes = async (screen) => {
    for (const theme of THEMES) {
      await setTheme(theme);
      assertNoEngineButtons(await script(`return ${shownButtonsScript()}`), `${screen} (${theme})`);
      await window.screenshot(shots, `real-look-${screen}-${theme}.png`);
    }
    await setTheme("light");
  };
  // The named buttons, each [name, css, variant], at rest and under the pointer, in both themes.
  const away = () => driver.actions().move({ x: 4, y: 16 }).perform();
  const read = (button) => script(`const b = arguments[0];
    return Promise.all(b.getAnimations().map((a) => a.finished.catch(() => {}))).then(() => (${readLook})(b))`, button);
  const namedButtons = async (screen, buttons) => {
    for (const theme of THEMES) {
      await setTheme(theme);
      const looks = [];
      for (const [name, css, variant] of buttons) {
        const button = await located(css, `${screen}: ${name}`);
        await away();
        const rest = await read(button);
        await driver.actions().move({ origin: button }).perform();
        const hover = await read(button);
        await away();
        assertButtonStates({ rest, hover }, `${screen} (${theme}): "${name}"`);
        looks.push([name, variant, rest]);
      }
      assertOneLookPerVariant(looks, `${screen} (${theme})`);
    }
    await setTheme("light");
  };
  const menuItem = async (css) => {
    await driver.findElement(By.id("user-account-btn")).click();
    // The menu is placed again in the next frame, once it holds the signed-in user.
    await window.paintedFrame();
    await (await located(css, css)).click();
  };

  await step("the gate", async () => {
    await gateShown(window);
    await bothThemes("gate");
  });
  await signIn(window, idp);
  await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                hangBound(), "tool server connected");

  await step("the chat's welcome and its tools panel", async () => {
    await located("#assistant-input", "the chat's input");
    await bothThemes("chat-welcome");
    await driver.findElement(By.id("pavin-tools-btn-input")).click();
    await located("#pavin-tools-dropdown.active .tools-overview", "the tools panel");
    await bothThemes("chat-tools-panel");
    await driver.findElement(By.id("pavin-tools-btn-input")).click();
  });

  await step("the property editor with its rows and a value list", async () => {
    await driver.findElement(By.css('.tool-btn[data-tool-id="property-editor"]')).click();
    await located(".property-editor-fetch-btn", "Fetch Properties");
    await window.paintedFrame();
    await namedButtons("property editor", [
      ["Select properties", ".property-editor-select-columns-btn", "primary"],
      ["Fetch Properties", ".property-editor-fetch-btn", "primary"],
    ]);
    await driver.findElement(By.css(".property-editor-fetch-btn")).click();
    await waitFor(() => script(`const editor = window.app.toolManager.propertyEditorInstances.get('tool-property-editor');
      return !editor.progressService.isLoading && document.querySelectorAll('.property-table tbody tr[data-position]').length > 1`),
    hangBound(), "the loaded rows");
    await bothThemes("property-editor");
    await driver.findElement(By.css(".property-table .column-filter-btn")).click();
    await located(".column-filter-dropdown", "the value list");
    await bothThemes("property-value-list");
    await driver.findElement(By.css(".property-editor-status-bar")).click();
    await waitFor(() => absent(driver, ".column-filter-dropdown"), hangBound(), "the list closed");
  });

  await step("Select Properties", async () => {
    const modal = ".property-selection-modal";
    await driver.findElement(By.css(".property-editor-select-columns-btn")).click();
    await located(modal, "the modal");
    await namedButtons("Select Properties", [
      ["Select All", `${modal} button[title="Select all"]`, "secondary"],
      ["Clear", `${modal} button[title="Clear selection"]`, "secondary"],
      ["Add", `${modal} button[title="Add custom property"]`, "accent"],
      ["Cancel", `${modal} .property-selection-modal-footer button[title="Cancel"]`, "secondary"],
      ["Apply", `${modal} button[title="Apply selection"]`, "accent"],
    ]);
    await bothThemes("property-selection");
    await driver.findElement(By.css(`${modal} button[title="Cancel"]`)).click();
    await waitFor(() => absent(driver, modal), hangBound(), "the modal closed");
  });

  await step("the export dialog", async () => {
    await driver.findElement(By.css('.property-table tbody tr[data-position="0"] .row-number-cell')).click();
    await driver.findElement(By.css(".property-editor-toolbar .export-step-btn")).click();
    await located(".export-dialog-overlay .export-dialog", "the export dialog");
    await namedButtons("export dialog", [
      ["Browse...", ".export-browse-btn", "secondary"],
      ["Cancel", ".export-cancel-btn", "secondary"],
      ["Export", ".export-confirm-btn", "primary"],
    ]);
    await bothThemes("property-export");
    const from = window.log().length;
    await driver.findElement(By.css(".export-cancel-btn")).click();
    await window.waitForLog(/test double: alert main: Export cancelled/, { from });
  });

  await step("the hierarchy with the editor's rows", async () => {
    await driver.findElement(By.css('.tool-btn[data-tool-id="tree"]')).click();
    await located("#tool-view-tool-tree .hierarchy-fetch-btn", "Fetch Hierarchy");
    await window.paintedFrame();
    await namedButtons("hierarchy", [["Fetch Hierarchy", "#tool-view-tool-tree .hierarchy-fetch-btn", "primary"]]);
    await driver.findElement(By.css("#tool-view-tool-tree .hierarchy-fetch-btn")).click();
    await waitFor(() => script("return window.app.toolManager.hierarchyInstances.get('tool-tree').nodes.length > 1"),
                  hangBound(), "the tree");
    await bothThemes("hierarchy");
  });

  await step("the change log", async () => {
    await script("window.app.uiManager.getDependency('openChangelog')()");
    await located(".changelog-overlay .changelog-modal", "the change log");
    await namedButtons("change log", [
      ["Export CSV", ".changelog-actions .btn-accent", "accent"],
      ["Clear All", ".changelog-actions .btn-danger", "danger"],
    ]);
    await bothThemes("changelog");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => absent(driver, ".changelog-overlay"), hangBound(), "the change log closed");
  });

  await step("the settings and the document library", async () => {
    await menuItem("#preferences-btn");
    await located("#preferences-view .settings-panel", "the settings");
    await bothThemes("settings");
    await menuItem("#document-handler-btn");
    await (await located("#view-documents-btn", "View Documents")).click();
    await waitFor(async () => (await driver.findElements(By.css("#document-list .document-item"))).length === documents.length,
                  hangBound(), "the listed documents");
    await bothThemes("documents");
  });

  await step("the feedback form and the account menu", async () => {
    await driver.findElement(By.id("bug-report-btn")).click();
    await located("#bug-report-overlay .bug-report-modal", "the feedback form");
    await bothThemes("bug-report");
    await driver.findElement(By.id("feedback-cancel-btn")).click();
    await driver.findElement(By.id("user-account-btn")).click();
    await window.paintedFrame();
    await located("#user-menu-overlay", "the account menu");
    await bothThemes("account-menu");
  });
});
