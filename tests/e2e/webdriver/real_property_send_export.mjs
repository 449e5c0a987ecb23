// What the property editor hands to the tool server, in the real window against velto-server:
// an edited Number sent inline and, with the inline tool left out of the server's tool list, by
// temporary file, each read back by a new Fetch; STEP and PDF exports of selected rows into a
// folder picked through Browse; a cell block copied and pasted through the clipboard; and a
// value filled down by its handle.
//
//   netns/run.sh --host <authority host> -- node real_property_send_export.mjs --app <velto-test>
//     --server <velto-server> --sample <sample_assembly.json> --screenshots <folder>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { recordedCalls, serverWithSwitches } from "./tool_server.mjs";
import { absent, newWindow, runWindowScript, scriptOptions, waitFor, waitUntil } from "./window.mjs";

const { option, shots } = scriptOptions();
const sample = JSON.parse(readFileSync(option("--sample"), "utf8"));
const component = (name) => sample.components.find((c) => c.name === name);
const topLevel = sample.components.filter((c) => c.parent === sample.path);
// The export's rows: a part with a drawing and one without (both outside the top level).
const withDrawing = component("Drive Roller");
const withoutDrawing = component("Gear Motor");
assert.ok(withDrawing.properties.HasDrawing === true && withoutDrawing.properties.HasDrawing === false);
assert.ok(withDrawing.parent !== sample.path && withoutDrawing.parent !== sample.path);

// The grid of one window, driven as a user drives it.
function grid(window) {
  const { driver } = window;
  const editor = "window.app.toolManager.propertyEditorInstances.get('tool-property-editor')";
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const status = () => script("return document.querySelector('.property-editor-status-bar')?.textContent ?? ''");
  const located = async (css, what) => {
    const element = await waitUntil(driver, until.elementLocated(By.css(css)), what);
    await waitUntil(driver, until.elementIsVisible(element), `${what} shown`);
    return element;
  };
  // The displayed rows in their order, each as [[column, text], ...] of the shown columns.
  const rows = () => script(`return [...document.querySelectorAll('.property-table tbody tr[data-position]')]
    .map((tr) => [...tr.querySelectorAll('.property-cell')].map((td) => [td.dataset.column, td.querySelector('.cell-content').textContent]));`);
  // The same as {PartName: {column: text}}, and the part names in display order.
  const table = async () => Object.fromEntries((await rows()).map((cells) => Object.fromEntries(cells))
    .map((cells) => [cells.PartName, cells]));
  const order = async () => (await rows()).map((cells) => Object.fromEntries(cells).PartName);
  const cellCss = async (partName, column) => {
    const position = await script(`return [...document.querySelectorAll('.property-table tbody tr[data-position]')]
      .find((tr) => tr.querySelector('.property-cell[data-column="PartName"]')?.textContent === arguments[0])?.dataset.position ?? null;`,
    partName);
    assert.notEqual(position, null, `a displayed row ${partName}`);
    return `.property-table tbody tr[data-position="${position}"] ${column === "#" ? ".row-number-cell" : `.property-cell[data-column="${column}"]`}`;
  };
  const cell = async (partName, column) => located(await cellCss(partName, column), `the cell ${column} of ${partName}`);
  const keys = (...sequence) => driver.actions().sendKeys(...sequence).perform();
  const chord = (modifier, key) => driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
  return {
    editor, script, status, located, table, order, cell, keys, chord,
    async open() {
      await driver.findElement(By.css('.tool-btn[data-tool-id="property-editor"]')).click();
      await located(".property-editor-fetch-btn", "the Fetch Properties button").catch(async (error) => {
        const seen = await script(`const view = document.getElementById('tool-view-tool-property-editor');
          return { view: !!view, display: view ? getComputedStyle(view).display : null,
                   tabs: window.app?.stateManager?.getState?.()?.tabs?.map((t) => t.id) ?? null,
                   dialogs: [...document.querySelectorAll('[data-modal-dialog]')].map((d) => d.dataset.modalDialog) };`);
        throw new Error(`${error.message} (${JSON.stringify(seen)})`);
      });
    },
    // Fetch Properties, until the load has ended: its rows are drawn and no redraw is to come.
    async fetch(count) {
      const from = window.log().length;
      await (await located(".property-editor-fetch-btn", "the Fetch Properties button")).click();
      await window.waitForLog(new RegExp(`Starting progressive loading: ${count} components found`), { from });
      await waitFor(async () => (await script(`return !${editor}.progressService.isLoading`))
        && (await status()).includes(`${count} items`), hangBound(), `${count} rows loaded`);
    },
    // The cell's editor open and holding the focus.
    async editorOpen(partName, column) {
      const css = `${await cellCss(partName, column)} .cell-input`;
      await waitFor(() => script(`return document.activeElement === document.querySelector(arguments[0])`, css),
                    hangBound(), `the editor of ${column} in ${partName}`).catch(async (error) => {
        const seen = await script(`const input = document.querySelector('.cell-input');
          return { input: !!input, inputCell: input?.parentElement?.dataset.column ?? null,
                   focused: document.querySelector('.cell-focused')?.dataset.column ?? null,
                   active: document.activeElement?.className ?? null };`);
        throw new Error(`${error.message} (${JSON.stringify(seen)})`);
      });
      // The editor puts the caret at the end again a moment later and on the next frame; a
      // selection made before then would be collapsed under the typing.
      await window.paintedFrame();
    },
    // The toolbar's button, and the alert its action ends with.
    async runAndAlert(buttonCss, pattern, during = async () => {}) {
      const from = window.log().length;
      await (await located(`.property-editor-toolbar ${buttonCss}`, buttonCss)).click();
      await during();
      const line = await window.waitForLog(/test double: alert main: /, { from });
      const text = line.slice(line.indexOf("alert main: ") + "alert main: ".length).trim();
      assert.match(text, pattern);
      return text;
    },
  };
}

await runWindowScript(async ({ step, own }) => {
  const work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-send-export-"));
  own({ close: () => rmSync(work, { recursive: true, force: true }) });
  const exports = join(work, "exports");
  const temp = join(work, "tmp");
  for (const dir of [exports, temp]) mkdirSync(dir);
  const idp = own(await startNetnsIdentityProvider());
  const signedIn = async (server, env = {}) => {
    const window = own(newWindow({ app: option("--app"), companionServer: server, env: { TMPDIR: temp, ...env } }));
    await window.start();
    await signIn(window, idp);
    await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                  hangBound(), "tool server connected");
    return window;
  };

  // ---- the server lists the inline tool ----
  const inlineRecord = join(work, "inline-record.jsonl");
  const window = await signedIn(serverWithSwitches(option("--server"), work, "inline-server.sh", ["--record", inlineRecord]),
                                { VELTO_TEST_DIALOG_ANSWERS: exports });
  const g = grid(window);
  const { driver } = window;
  const all = sample.components.length;

  await step("Select Properties: all components with Supplier and Material, fetched", async () => {
    await g.open();
    await (await g.located(".property-editor-select-columns-btn", "Select properties")).click();
    await g.located(".property-selection-modal", "the Select Properties modal");
    const scope = await driver.findElement(By.css(".property-editor-scope-checkbox"));
    assert.equal(await scope.isSelected(), true, "top-level only at first");
    await scope.click();
    for (const name of ["Material", "Supplier"]) {
      await driver.findElement(By.xpath(`//label[contains(@class,'property-selection-modal-checkbox-label')][span='${name}']/input`)).click();
    }
    await window.screenshot(shots, "real-send-export-select.png");
    await driver.findElement(By.css('.property-selection-modal-footer button[title="Apply selection"]')).click();
    await waitFor(() => absent(driver, ".property-selection-modal"),
                  hangBound(), "the modal closed");
    await g.fetch(all);
    const [overview] = recordedCalls(inlineRecord, "cad_PropertyOverview");
    assert.deepEqual(overview.customColumns, ["Supplier", "Material"], "the ticked names in list order");
    assert.equal(overview.topLevelOnly, false);
    assert.deepEqual(await g.order(), sample.components.map((c) => c.name));
    const shown = await g.table();
    assert.equal(shown["Belt"].Supplier, component("Belt").properties.Supplier);
    assert.equal(shown["Belt"].Material, component("Belt").properties.Material);
  });

  const inlineNumber = `${component("Belt").properties.Number}-B`;
  await step("An edited Number sent inline comes back with the next Fetch", async () => {
    // A click, F2, the text selected and typed over, Enter. (A double-click is not used: the
    // driver's two clicks count as one double-click only when they come close enough in time.)
    await (await g.cell("Belt", "Number")).click();
    await g.keys(Key.F2);
    await g.editorOpen("Belt", "Number");
    await g.chord(Key.CONTROL, "a");
    await g.keys(inlineNumber, Key.ENTER);
    assert.equal((await g.table())["Belt"].Number, inlineNumber);
    const text = await g.runAndAlert(".export-btn", /^Successfully sent/);
    assert.equal(text, `Successfully sent ${all} properties to SolidWorks!`);
    const sent = recordedCalls(inlineRecord, "UIOnly_ImportFromJson");
    assert.equal(sent.length, 1);
    const [args] = sent;
    assert.deepEqual(Object.keys(args).sort(), ["columns", "json", "rows", "source", "templateType"]);
    assert.equal(args.source, "property-editor-ref");
    assert.equal(args.templateType, "Constructor");
    const payload = JSON.parse(args.json);
    assert.deepEqual(payload, { columns: args.columns, data: args.rows });
    assert.equal(args.json, JSON.stringify(payload, null, 2), "indented by two spaces");
    assert.ok(args.columns.includes("FilePath"), "hidden columns are sent too");
    const belt = args.rows.find((row) => row.FilePath === component("Belt").path);
    assert.equal(belt.Number, inlineNumber);
    assert.equal(args.rows.length, all);
    await g.fetch(all);
    assert.equal((await g.table())["Belt"].Number, inlineNumber);
    await window.screenshot(shots, "real-send-export-inline.png");
  });

  await step("Export STEP and PDF of two selected rows into the folder picked with Browse", async () => {
    await (await g.cell(withDrawing.name, "#")).click();
    await driver.actions().keyDown(Key.CONTROL).click(await g.cell(withoutDrawing.name, "#")).keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await driver.findElements(By.css(".property-table tbody tr.selected"))).length === 2,
                  hangBound(), "two rows selected");
    const summary = await g.runAndAlert(".export-step-btn", /exported/, async () => {
      await g.located(".export-dialog-overlay", "the export dialog");
      await driver.findElement(By.css(".export-browse-btn")).click();
      await waitFor(async () => (await driver.findElement(By.css(".export-folder-input")).getAttribute("value")) === exports,
                    hangBound(), "the picked folder in the dialog");
      await driver.findElement(By.css(".export-pdf-checkbox")).click();
      await window.screenshot(shots, "real-send-export-dialog.png");
      await driver.findElement(By.css(".export-confirm-btn")).click();
    });
    assert.equal(summary, "Successfully exported 2 STEP files. Successfully exported 1 drawing PDF. "
      + `Failed to export 1 drawing PDF (${withoutDrawing.name}: drawing file missing).`);
    assert.deepEqual(readdirSync(exports).sort(), [`${withDrawing.name}.pdf`, `${withDrawing.name}.stp`, `${withoutDrawing.name}.stp`].sort());
    for (const c of [withDrawing, withoutDrawing]) {
      const step = readFileSync(join(exports, `${c.name}.stp`), "utf8");
      assert.ok(step.startsWith("ISO-10303-21;"), `${c.name}.stp is a STEP file`);
      assert.ok(step.includes(`FILE_NAME('${c.path}'`), `${c.name}.stp is of ${c.path}`);
    }
    const pdf = execFileSync("pdftotext", [join(exports, `${withDrawing.name}.pdf`), "-"], { encoding: "utf8" });
    assert.match(pdf, new RegExp(`Component: ${withDrawing.name} \\(${withDrawing.properties.Number}\\)`));
    assert.ok(pdf.includes(`Drawing: ${withDrawing.path.replace(/\.SLDPRT$/, ".SLDDRW")}`), pdf);
    await window.screenshot(shots, "real-send-export-exported.png");
  });

  await step("Cells copied with Ctrl+C are pasted with Ctrl+V and undone in one step", async () => {
    // Number and Supplier of the first two rows, pasted onto the last two.
    const [a, b] = sample.components;
    const [c, d] = sample.components.slice(-2);
    const before = await g.table();
    await (await g.cell(a.name, "Number")).click();
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.ARROW_DOWN, Key.ARROW_RIGHT).keyUp(Key.SHIFT).perform();
    await waitFor(async () => (await driver.findElements(By.css(".property-table .in-selection"))).length === 4,
                  hangBound(), "a range of two by two cells");
    await g.chord(Key.CONTROL, "c");
    await waitFor(async () => (await driver.findElements(By.css(".property-table .copy-source"))).length === 4,
                  hangBound(), "the copied cells marked");
    const from = window.log().length;
    await (await g.cell(c.name, "Number")).click();
    await g.chord(Key.CONTROL, "v");
    const expected = (rows) => rows.map((r) => [r.Number, r.Supplier]);
    const pasted = await waitFor(async () => {
      const failed = window.log().slice(from).split("\n").find((l) => /Clipboard read failed/.test(l));
      if (failed) throw new Error(`the page could not read the clipboard: ${failed}`);
      const now = await g.table();
      return now[c.name].Number === a.properties.Number ? now : null;
    }, hangBound(), "the pasted cells");
    assert.deepEqual(expected([pasted[c.name], pasted[d.name]]), expected([before[a.name], before[b.name]]));
    await window.screenshot(shots, "real-send-export-pasted.png");
    await g.chord(Key.CONTROL, "z");
    await window.waitForLog(/Undid: Pasted 4 cells/, { from });
    const undone = await g.table();
    assert.deepEqual(expected([undone[c.name], undone[d.name]]), expected([before[c.name], before[d.name]]));
  });

  await step("A Number dragged down by its fill handle is copied and undone in one step", async () => {
    // A part number is a code, not a number: the two cells below get it as it is.
    const names = (await g.order()).slice(2, 5);
    const before = await g.table();
    const source = before[names[0]].Number;
    assert.ok(!/^[+-]?\d/.test(source), `the source ${source} is a code`);
    const from = window.log().length;
    const handle = await (await g.cell(names[0], "Number")).findElement(By.css(".cell-drag-handle"));
    const target = await g.cell(names[2], "Number");
    // The page looks up the cell under each move, so the pointer passes through the middle row.
    await driver.actions().move({ origin: handle }).press()
      .move({ origin: await g.cell(names[1], "Number") }).move({ origin: target }).release().perform();
    const filled = await waitFor(async () => {
      const now = await g.table();
      return now[names[2]].Number === source ? now : null;
    }, hangBound(), "the filled cells");
    assert.deepEqual(names.map((n) => filled[n].Number), [source, source, source]);
    await window.screenshot(shots, "real-send-export-filled.png");
    await g.chord(Key.CONTROL, "z");
    await window.waitForLog(/Undid: Filled 2 cells in Number/, { from });
    const undone = await g.table();
    assert.deepEqual(names.map((n) => undone[n].Number), names.map((n) => before[n].Number));
  });
  await window.close();

  // ---- the server leaves the inline tool out of its list: the page sends a file ----
  // The server's own list, less the inline tool.
  const serverTools = execFileSync(option("--server"), [], { input: [
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}', ""].join("\n"), encoding: "utf8",
  stdio: ["pipe", "pipe", "ignore"] }).split("\n").filter(Boolean).map((line) => JSON.parse(line)).find((m) => m.id === 2).result.tools;
  const listed = { tools: serverTools.filter((t) => t.name !== "UIOnly_ImportFromJson") };
  const fileRecord = join(work, "file-record.jsonl");
  const second = await signedIn(serverWithSwitches(option("--server"), work, "file-server.sh",
    ["--record", fileRecord, "--tools-result", JSON.stringify(listed)]));
  const f = grid(second);
  const fileNumber = `${component("Idler Roller").properties.Number}-F`;

  await step("Without the inline tool listed an edited Number is sent by file and comes back", async () => {
    const tools = (await second.invoke("mcp_get_status", {})).value.available_tools;
    assert.ok(tools.includes("cad_PropertyOverview") && !tools.includes("UIOnly_ImportFromJson"), tools.join(", "));
    await f.open();
    await f.fetch(topLevel.length);
    // A click, then typing: the first key opens the editor with itself. No Enter: the press on
    // Send commits the edit.
    await (await f.cell("Idler Roller", "Number")).click();
    await f.keys(fileNumber);
    await f.editorOpen("Idler Roller", "Number");
    await second.screenshot(shots, "real-send-export-typing.png");
    const text = await f.runAndAlert(".export-btn", /^Successfully sent/);
    assert.equal((await f.table())["Idler Roller"].Number, fileNumber);
    assert.equal(text, `Successfully sent ${topLevel.length} properties to SolidWorks via temp file!`);
    const sent = recordedCalls(fileRecord, "UIOnly_ImportFromJson");
    assert.equal(sent.length, 1);
    assert.deepEqual(Object.keys(sent[0]).sort(), ["file_path", "templateType"]);
    assert.equal(sent[0].templateType, "Constructor");
    assert.match(basename(sent[0].file_path), /^properties_\d+\.json$/);
    assert.ok(sent[0].file_path.startsWith(temp + "/"), `${sent[0].file_path} in the user's temporary folder`);
    const payload = JSON.parse(readFileSync(sent[0].file_path, "utf8"));
    assert.equal(payload.data.length, topLevel.length);
    assert.equal(payload.data.find((row) => row.FilePath === component("Idler Roller").path).Number, fileNumber);
    await f.fetch(topLevel.length);
    assert.equal((await f.table())["Idler Roller"].Number, fileNumber);
    assert.deepEqual(await f.order(), topLevel.map((c) => c.name));
    await second.screenshot(shots, "real-send-export-by-file.png");
  });
});
