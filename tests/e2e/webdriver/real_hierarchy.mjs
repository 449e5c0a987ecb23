// The Hierarchy tab, the document library and the change log in the real window: signed in by
// the sign-in harness, with the velto-server found beside the application (recording what it
// receives) and the fake backend. Fetch Hierarchy with an empty cache draws the sample's tree,
// Open File on a node reaches the server, a PDF uploads with its progress and shows in the list,
// and the change log of a property edit is saved as CSV where the save dialog says; with 450 more
// changes, its rows far below are drawn when scrolled to and reached by Tab.
//
//   netns/run.sh --host <authority host> -- node real_hierarchy.mjs --app <velto-test>
//     --server <velto-server> --backend <velto-fake-backend> --sample <sample_assembly.json>
//     --screenshots <folder>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { startFakeBackend } from "../../fakes/fake_backend/process.mjs";
import { applyTheme } from "../../support/page_look.mjs";
import { hangBound } from "../../support/timing.mjs";
import { expectTimeline, hold, release, runHeldUntil } from "./held_timeouts.mjs";
import { signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { recordedCalls, serverWithSwitches } from "./tool_server.mjs";
import { absent, newWindow, runWindowScript, scriptOptions, waitFor, waitUntil } from "./window.mjs";

const { option, shots } = scriptOptions();
const sample = JSON.parse(readFileSync(option("--sample"), "utf8"));
const component = (name) => sample.components.find((c) => c.name === name);

// The tree the sample gives: its components under their parents, depth first in row order; the
// open assembly itself is no row, so its children hang under a root named after the folder all
// the files share.
const shared = sample.components.map((c) => c.path.split("/").filter(Boolean).slice(0, -1))
  .reduce((common, folders) => common.filter((name, i) => folders[i] === name));
const expectedTree = [{ name: shared.at(-1), depth: 0, parent: null, quantity: 1 }];
const addChildren = (parentPath, parentName, depth) => {
  for (const c of sample.components.filter((x) => x.parent === parentPath)) {
    expectedTree.push({ name: c.name, depth, parent: parentName, quantity: c.quantity });
    addChildren(c.path, c.name, depth + 1);
  }
};
addChildren(sample.path, shared.at(-1), 1);
assert.equal(expectedTree.length, sample.components.length + 1, "every component sits under the assembly");
const label = ({ name, quantity }) => (quantity > 1 ? `${name} (${quantity})` : name);

const opened = component("Side Rail");
const edited = component("Belt");
const newNumber = `${edited.properties.Number}-R2`;

// One CSV line split into its cells ("" quoting undone).
function csvCells(line) {
  const cells = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quoted) {
      if (ch === '"' && line[i + 1] === '"') { cell += '"'; i++; } else if (ch === '"') quoted = false; else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ",") { cells.push(cell); cell = ""; } else cell += ch;
  }
  cells.push(cell);
  return cells;
}

// A PDF of ten upload pieces exactly, so that each piece moves the progress by ten percent.
const PIECE = 64 * 1024;
function writePdf(path) {
  const head = "%PDF-1.4\n";
  const tail = "\n%%EOF\n";
  const padding = "%" + "0".repeat(10 * PIECE - head.length - tail.length - 1);
  writeFileSync(path, head + padding + tail);
  return 10 * PIECE;
}

const tree = "window.app.toolManager.hierarchyInstances.get('tool-tree')";

await runWindowScript(async ({ step, own }) => {
  const work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-hierarchy-"));
  own({ close: () => rmSync(work, { recursive: true, force: true }) });
  const record = join(work, "server-record.jsonl");
  const server = serverWithSwitches(option("--server"), work, "recording-server.sh", ["--record", record]);
  const pdf = join(work, "Belt Standard.pdf");
  const pdfSize = writePdf(pdf);
  const downloads = join(work, "downloads");
  mkdirSync(downloads);
  // The page names its CSV after the day (UTC); the save dialog is answered with that name.
  const csvTarget = join(downloads, `Change_Logg_${new Date().toISOString().slice(0, 10)}.csv`);

  const uploaded = { id: 7, title: "Belt Standard", docType: "standard", industry: "mechanical", totalChunks: 12,
                     status: "ready", createdAt: "2026-03-02T10:00:00Z" };
  const idp = own(await startNetnsIdentityProvider());
  const backend = own(await startFakeBackend(option("--backend"), { routes: {
    "POST /api/documents/upload": { stallHead: true, body: JSON.stringify({ documentId: uploaded.id, title: uploaded.title,
      totalChunks: uploaded.totalChunks, status: "processed", message: "Uploaded" }) },
    "GET /api/rag/documents": [{ body: JSON.stringify({ documents: [] }) }, { body: JSON.stringify({ documents: [uploaded] }) }],
  } }));
  const window = own(newWindow({ app: option("--app"), companionServer: server, env: {
    VELTO_API_URL: backend.url, VELTO_TEST_DIALOG_ANSWERS: `${pdf}\n${csvTarget}\n`,
  } }));
  await window.start();
  const { driver } = window;
  await signIn(window, idp);
  await waitFor(async () => (await window.invoke("mcp_get_status", {})).value?.connected === true,
                hangBound(), "tool server connected");
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const located = async (css, what) => {
    const element = await waitUntil(driver, until.elementLocated(By.css(css)), what);
    await waitUntil(driver, until.elementIsVisible(element), `${what} shown`);
    return element;
  };
  // The alert the page shows next (the test variant answers it and logs its text).
  const alertAfter = async (from) => {
    const line = await window.waitForLog(/test double: alert main: /, { from });
    return line.slice(line.indexOf("alert main: ") + "alert main: ".length).trim();
  };
  // The tree's drawing settled: no sizing or resize pending and no frame requested.
  const settled = () => waitFor(() => script(`const t = ${tree};
    return t.firstSizing === null && t.interactionManager.resizeTimer === null && t.frame === null`),
  hangBound(), "the hierarchy's drawing settled");

  await step("the Hierarchy tab shows its view with an empty canvas", async () => {
    await driver.findElement(By.css('.tool-btn[data-tool-id="tree"]')).click();
    try {
      await located("#tool-view-tool-tree .hierarchy-fetch-btn", "the Fetch Hierarchy button");
      // The other views are hidden in the next frame: until then the new view sits below them.
      await window.paintedFrame();
    } catch (error) {
      // What the page shows instead, for the report.
      const seen = await script(`return { active: window.app.stateManager.getState().activeTabId,
        views: [...document.querySelectorAll('.tool-view')].map((v) => [v.id, getComputedStyle(v).display]) }`);
      console.log(`# the page instead: ${JSON.stringify(seen)}`);
      await window.screenshot(shots, "real-hierarchy-no-view.png");
      throw error;
    }
    await located("#tool-view-tool-tree #tree-hierarchy-canvas", "the hierarchy canvas");
    assert.equal(await driver.findElement(By.css("#tool-view-tool-tree .tool-title")).getText(), "Hierarchy Visualization");
    await settled();
    // Every frame's texts are kept from here on: the labels are what the canvas was told to draw.
    await script(`const t = ${tree};
      const fill = t.ctx.fillText.bind(t.ctx);
      t.ctx.fillText = (text, ...rest) => { window.__drawnTexts.push(String(text)); return fill(text, ...rest); };
      const render = t.render.bind(t);
      t.render = () => { window.__drawnTexts = []; render(); window.__frames = (window.__frames ?? 0) + 1; };
      window.__drawnTexts = []; t.requestRender();`);
    await waitFor(() => script("return window.__frames >= 1"), hangBound(), "a frame drawn");
    assert.deepEqual(await script("return window.__drawnTexts"),
                     ["Assembly Tree View", "No hierarchy data loaded", 'Click "Fetch Hierarchy" in the header to load data']);
    await window.screenshot(shots, "real-hierarchy-empty.png");
  });

  await step("Fetch Hierarchy with an empty cache draws the sample's tree", async () => {
    await driver.findElement(By.css("#tool-view-tool-tree .hierarchy-fetch-btn")).click();
    await waitFor(() => script(`return ${tree}.nodes.length === arguments[0]`, expectedTree.length),
                  hangBound(), "the tree's nodes");
    // The fetch has ended: its loader gone and the button enabled again.
    await waitFor(() => script(`return !document.querySelector('#tool-view-tool-tree .banter-loader-overlay')
      && !document.querySelector('#tool-view-tool-tree .hierarchy-fetch-btn').disabled`), hangBound(), "the fetch ended");
    const calls = recordedCalls(record, "cad_PropertyOverview");
    assert.equal(calls.length, 1, "one overview asked for");
    assert.equal(calls[0].templateType, "Constructor");
    assert.equal(calls[0].topLevelOnly, false);
    const nodes = await script(`const t = ${tree}; const byId = new Map(t.nodes.map((n) => [n.id, n]));
      return t.nodes.map((n) => ({ name: n.name, depth: n.depth, parent: n.parentId ? byId.get(n.parentId).name : null,
                                   quantity: n.quantity }));`);
    assert.deepEqual(nodes, expectedTree);
    await settled();
    const drawn = await waitFor(async () => {
      const texts = await script("return window.__drawnTexts");
      return texts.length === expectedTree.length && texts;
    }, hangBound(), "the labels drawn");
    assert.deepEqual(drawn, expectedTree.map(label));
    // Every node inside the canvas after the fit.
    const outside = await script(`const t = ${tree}; const { width, height } = t.viewportManager.size;
      return t.nodes.map((n) => ({ name: n.name, at: t.worldToScreen(n.x, n.y) }))
        .filter(({ at }) => at.x < 0 || at.y < 0 || at.x > width || at.y > height).map(({ name }) => name);`);
    assert.deepEqual(outside, []);
    await window.screenshot(shots, "real-hierarchy-tree.png");
  });

  await step("Open File on a node asks the tool server to open its file", async () => {
    await settled();
    const at = await script(`const t = ${tree}; const node = t.nodes.find((n) => n.name === arguments[0]);
      const box = t.canvas.getBoundingClientRect(); const p = t.worldToScreen(node.x, node.y);
      return { x: Math.round(box.left + p.x), y: Math.round(box.top + p.y) };`, opened.name);
    await driver.actions().move({ origin: "viewport", x: at.x, y: at.y }).press().release().perform();
    const card = await located("#tool-view-tool-tree .tree-info-card", "the information card");
    assert.equal(await card.findElement(By.css(".info-card-header h4")).getText(), opened.name);
    await waitFor(() => script("return document.querySelector('.tree-info-card')?.classList.contains('visible')"),
                  hangBound(), "the card faded in");
    await window.screenshot(shots, "real-hierarchy-card.png");
    // A notice goes by itself after 2 s: the page's timeouts are held from before each click, so
    // that it stays while looked at, and then run to the moment it goes. Each notice is kept as it
    // comes, with the held time it came at and where it lies, against the title bar, which lies
    // over everything at the top.
    await hold(script);
    await script(`window.__notices = []; window.__noticeBoxes = []; window.__noticeTimes = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (!n.classList?.contains('tree-notice')) continue;
            n.dataset.seen = window.__notices.length;
            window.__notices.push([n.className, n.textContent]);
            window.__noticeTimes.push(window.__veltoHeld.now());
            window.__noticeBoxes.push({ top: n.getBoundingClientRect().top, right: n.getBoundingClientRect().right,
              bar: document.querySelector('.custom-title-bar').getBoundingClientRect().bottom, width: innerWidth });
          }
        }
      }).observe(document.body, { childList: true });`);
    // The notice of `seen`: its text while it shows, then leaving for 300 ms, then gone.
    const noticeState = (seen) => {
      const notice = document.querySelector(`.tree-notice[data-seen="${seen}"]`);
      if (!notice) return "gone";
      return notice.classList.contains("leaving") ? "leaving" : notice.textContent;
    };
    const noticeLife = (text) => [[0, text], [2000, "leaving"], [2300, "gone"]];
    await card.findElement(By.css(".info-card-open-btn")).click();
    const calls = await waitFor(() => recordedCalls(record, "cad_OpenFile").length > 0 && recordedCalls(record, "cad_OpenFile"),
                                hangBound(), "the cad_OpenFile call");
    assert.deepEqual(calls, [{ filePath: opened.path }]);
    const notices = await runHeldUntil(script, () => script("return window.__notices.length && window.__notices"), "a notice");
    assert.deepEqual(notices, [["tree-notice tree-notice--success", `Opened ${opened.path}`]]);
    const [box] = await script("return window.__noticeBoxes");
    assert.equal(box.bar, 32, JSON.stringify(box));
    assert.deepEqual([box.top, box.right], [box.bar + 20, box.width - 20], `20 px below the title bar: ${JSON.stringify(box)}`);
    await window.screenshot(shots, "real-hierarchy-opened.png");
    await expectTimeline(script, (await script("return window.__noticeTimes"))[0], noticeState, 0, noticeLife(`Opened ${opened.path}`));
    // The same notice over the dark theme's title bar.
    await script(`return (${applyTheme})("dark")`);
    await hold(script);
    await card.findElement(By.css(".info-card-open-btn")).click();
    await runHeldUntil(script, () => script("return window.__notices.length > 1"), "the second notice");
    await window.screenshot(shots, "real-hierarchy-opened-dark.png");
    await expectTimeline(script, (await script("return window.__noticeTimes"))[1], noticeState, 1, noticeLife(`Opened ${opened.path}`));
    await release(script);
    await script(`return (${applyTheme})("light")`);
  });

  await step("a PDF uploads with its progress shown and then appears in the document list", async () => {
    await driver.findElement(By.id("user-account-btn")).click();
    // The menu is placed again in the next frame, once it holds the signed-in user.
    await window.paintedFrame();
    await (await located("#document-handler-btn", "the Document Handler entry")).click();
    await (await located("#view-documents-btn", "View Documents")).click();
    await waitFor(async () => (await script("return document.querySelector('#document-list-container .document-count')?.textContent"))
      === "No documents", hangBound(), "the empty list");
    // Every percent the panel shows, kept as the text nodes that replace each other.
    await script(`window.__percents = [];
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.target.closest?.('#upload-progress .upload-progress-percent')) {
            for (const n of r.addedNodes) window.__percents.push(n.textContent);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });`);
    await driver.findElement(By.id("upload-document-btn")).click();
    const title = await located("#upload-modal-overlay #doc-title", "the upload form");
    assert.equal(await title.getAttribute("value"), uploaded.title, "the title from the file name");
    await driver.findElement(By.css('#doc-type option[value="standard"]')).click();
    await driver.findElement(By.css('#doc-industry option[value="mechanical"]')).click();
    await driver.findElement(By.id("doc-year")).sendKeys("2020");
    await window.screenshot(shots, "real-documents-form.png");
    await driver.findElement(By.css("#upload-modal-overlay .modal-btn.primary")).click();

    const upload = (requests) => requests.find((r) => r.method === "POST" && r.path === "/api/documents/upload");
    const sent = await backend.waitFor(upload, "the upload request");
    assert.equal(sent.bodySize, pdfSize);
    const query = new URLSearchParams(sent.query);
    assert.deepEqual(Object.fromEntries(query), { title: uploaded.title, docType: "standard", industry: "mechanical",
                                                  yearPublished: "2020" });
    // The answer is held: the panel stands at the end of the upload, in the open list.
    const panel = () => script(`const p = document.getElementById('upload-progress');
      return p && { inList: !!p.closest('#document-list-container'), title: p.querySelector('.upload-progress-title').textContent,
        percent: p.querySelector('.upload-progress-percent').textContent, status: p.querySelector('.upload-progress-status').textContent,
        moving: p.querySelector('.upload-progress-fill').classList.contains('upload-progress-fill--indeterminate') };`);
    const held = await waitFor(async () => { const p = await panel(); return p?.percent === "100%" && p; },
                               hangBound(), "the upload at 100%");
    assert.deepEqual(held, { inList: true, title: uploaded.title, percent: "100%", status: "Indexing...", moving: true });
    await window.screenshot(shots, "real-documents-uploading.png");
    const shown = (await script("return window.__percents")).filter((p, i, all) => p !== all[i - 1]);
    assert.deepEqual(shown, ["0%", "5%", "12%", "0%", ...Array.from({ length: 10 }, (_, i) => `${(i + 1) * 10}%`)]);

    const from = window.log().length;
    backend.release();
    assert.equal(await alertAfter(from),
                 `Document "${uploaded.title}" uploaded successfully! ${uploaded.totalChunks} chunks indexed.`);
    await waitFor(async () => (await driver.findElements(By.css("#document-list .document-item"))).length === 1,
                  hangBound(), "the uploaded document listed");
    assert.equal(await script("return document.getElementById('upload-progress')"), null, "the panel removed");
    await window.screenshot(shots, "real-documents-listed.png");
    const item = await script(`const item = document.querySelector('#document-list .document-item');
      const text = (css) => item.querySelector(css).textContent;
      return { id: item.dataset.documentId, title: text('.document-title'), meta: text('.document-meta'),
               badge: [item.querySelector('.document-status').className, text('.document-status')],
               count: document.querySelector('#document-list-container .document-count').textContent };`);
    assert.equal(item.id, String(uploaded.id));
    assert.equal(item.title, uploaded.title);
    assert.ok(item.meta.startsWith(`${uploaded.totalChunks} chunks • `) && item.meta.endsWith(" • standard • mechanical"), item.meta);
    assert.deepEqual(item.badge, ["document-status ready", "ready"]);
    assert.equal(item.count, "1 document");
    assert.equal(await driver.findElement(By.css("#document-list .document-item .document-title")).isDisplayed(), true);
    const lists = backend.requests.filter((r) => r.method === "GET" && r.path === "/api/rag/documents");
    assert.equal(lists.length, 2, "the list loaded again after the upload");
  });

  await step("the Hierarchy tab shows again after the document library is closed", async () => {
    // Closing it shows home while the Hierarchy tab stays the active one.
    await driver.findElement(By.id("document-handler-close-btn")).click();
    const shown = (id) => waitFor(() => script(`return getComputedStyle(document.getElementById(arguments[0])).display !== 'none'
      && [...document.querySelectorAll('.main-content-area > *')].every((e) => e.id === arguments[0]
        || getComputedStyle(e).display === 'none')`, id), hangBound(), `${id} alone shown`);
    await shown("home-view");
    await driver.findElement(By.css('.tool-btn[data-tool-id="tree"]')).click();
    await shown("tool-view-tool-tree");
    assert.equal(await script(`return ${tree}.nodes.length`), expectedTree.length, "the tree kept");
    await window.screenshot(shots, "real-hierarchy-again.png");
  });

  await step("the change log of a property edit is saved as CSV where the save dialog says", async () => {
    await driver.findElement(By.css('.tool-btn[data-tool-id="property-editor"]')).click();
    const fetch = await located(".property-editor-fetch-btn", "the Fetch Properties button");
    // The other views are hidden in the next frame: until then the new view sits below them.
    await window.paintedFrame();
    const topLevel = sample.components.filter((c) => c.parent === sample.path);
    const fetchedFrom = window.log().length;
    await fetch.click();
    // Until the load has ended: its rows are drawn and no redraw is to come.
    await window.waitForLog(new RegExp(`Starting progressive loading: ${topLevel.length} components found`), { from: fetchedFrom });
    await waitFor(async () => (await script(`return !window.app.toolManager.propertyEditorInstances.get('tool-property-editor')
      .progressService.isLoading`)) && (await script("return document.querySelector('.property-editor-status-bar')?.textContent ?? ''"))
      .includes(`${topLevel.length} items`), hangBound(), "the loaded rows");
    const position = await waitFor(() => script(`return [...document.querySelectorAll('.property-table tbody tr[data-position]')]
      .find((tr) => tr.querySelector('.property-cell[data-column="PartName"]')?.textContent.trim() === arguments[0])
      ?.dataset.position ?? null;`, edited.name), hangBound(), `the row of ${edited.name}`);
    const cellCss = `.property-table tbody tr[data-position="${position}"] .property-cell[data-column="Number"]`;
    // A click and F2 rather than a double click: two clicks further apart than the system's
    // double-click time (a busy machine) would be no double click.
    await (await located(cellCss, "the Number cell")).click();
    await waitFor(() => script(`const focused = window.app.toolManager.propertyEditorInstances.get('tool-property-editor')
      .rowManager.focusedCell; return focused?.row === Number(arguments[0]) && focused.columnName === 'Number'`, position),
    hangBound(), "the Number cell focused");
    await driver.actions().sendKeys(Key.F2).perform();
    await waitFor(() => script("return document.activeElement === document.querySelector(arguments[0])", `${cellCss} .cell-input`),
                  hangBound(), "the cell's editor");
    // The editor puts the caret at the end of the text again in the next frame: after it, the
    // suffix typed makes the new number.
    await window.paintedFrame();
    await driver.actions().sendKeys(newNumber.slice(edited.properties.Number.length)).perform();
    const typed = () => script(`const input = document.activeElement;
      return { focused: input === document.querySelector(arguments[0] + ' .cell-input'), value: input?.value ?? null,
               cell: document.querySelector(arguments[0])?.textContent.trim() }`, cellCss);
    try {
      await waitFor(async () => { const t = await typed(); return t.focused && t.value === newNumber; }, hangBound(), "the typed number");
      await driver.actions().sendKeys(Key.ENTER).perform();
      await waitFor(async () => (await typed()).cell === newNumber, hangBound(), "the edited cell");
    } catch (error) {
      console.log(`# the cell and its editor: ${JSON.stringify(await typed())}`);
      throw error;
    }

    // The change log tool is kept out of the sidebar: a caller opens the overlay through the
    // shell's change log service, as the sidebar would.
    await script("window.app.uiManager.getDependency('openChangelog')()");
    const overlay = await located(".changelog-overlay .changelog-modal", "the change log");
    await waitFor(async () => (await overlay.findElement(By.css(".changelog-stats")).getText()) === "Showing 1 of 1 changes",
                  hangBound(), "the change counted");
    // The rows follow in the next animation frame.
    const row = await waitFor(() => script(`const cells = [...document.querySelectorAll(
      '.changelog-table tbody tr.changelog-row td.changelog-td')].map((td) => td.textContent); return cells.length && cells`),
    hangBound(), "the change's row");
    assert.deepEqual(row.slice(1, 5), [edited.name, "Number", edited.properties.Number, newNumber]);
    await window.screenshot(shots, "real-changelog.png");

    const from = window.log().length;
    await overlay.findElement(By.xpath(".//button[contains(., 'Export CSV')]")).click();
    const asked = await window.waitForLog(/test double: save_download main: /, { from });
    assert.equal(asked.slice(asked.indexOf("save_download main: ") + "save_download main: ".length).trim(), basename(csvTarget));
    // The file may be seen while it is still being written: its whole text is waited for, and
    // a file that never gets it is compared below.
    const expected = await script(`return window.app.toolManager.propertyEditorInstances.get('tool-property-editor')
      .dataManager.changelog.exportToCSV()`);
    const saved = () => (existsSync(csvTarget) ? readFileSync(csvTarget, "utf8") : null);
    await waitFor(() => saved() === expected, hangBound(), "the saved CSV").catch(() => {});
    const text = saved();
    assert.equal(text, expected, "the file holds the page's CSV");
    const [head, line, ...rest] = text.split("\n");
    assert.deepEqual(rest, []);
    assert.equal(head, "Change ID,Date/Time,Session ID,User,Part Name,Part Path,Change Type,Property,Old Value,New Value,"
      + "Description,Tool Used,Severity,Category");
    assert.ok(line.endsWith(',"",""'), `absent severity and category: ${line}`);
    const cells = csvCells(line);
    assert.equal(cells.length, 14, line);
    assert.match(cells[0], /^change_\d+_[0-9a-z]{6}$/);
    assert.match(cells[2], /^session_\d+_[0-9a-z]{9}$/);
    assert.deepEqual(cells.slice(3), ["Unknown User", edited.name, "", "property_update", "Number",
                                      edited.properties.Number, newNumber, "", "Manual", "", ""]);
    await driver.findElement(By.css(".changelog-close-btn")).click();
    await waitFor(() => absent(driver, ".changelog-overlay"),
                  hangBound(), "the change log closed");
  });

  await step("the change log's rows far below are drawn when scrolled to and reached by Tab", async () => {
    await script(`const log = window.app.toolManager.propertyEditorInstances.get('tool-property-editor').dataManager.changelog;
      for (let i = 0; i < 450; i++) log.recordChange({ partName: 'Arm ' + i, property: 'Material', oldValue: 'S235', newValue: 'Alu ' + i });`);
    await script("window.app.uiManager.getDependency('openChangelog')()");
    await located(".changelog-overlay .changelog-modal", "the change log");
    await waitFor(() => script("return document.querySelectorAll('.changelog-row').length === 451"), hangBound(), "every row");
    await window.paintedFrame();
    const drawn = (index) => script(`const row = document.querySelectorAll('.changelog-row')[arguments[0]];
      const wrap = document.querySelector('.changelog-table-wrap').getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return row.getClientRects().length > 0 && box.bottom > wrap.top && box.top < wrap.bottom`, index);
    assert.equal(await drawn(450), false, "the last row is not drawn before it is needed");

    // Tab goes from each row's description to the next row's, past the rows first drawn.
    await script("document.querySelector('.changelog-textarea').focus()");
    const visited = [];
    for (let i = 0; i < 40; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      visited.push(await script("return [...document.querySelectorAll('.changelog-textarea')].indexOf(document.activeElement)"));
    }
    assert.deepEqual(visited, Array.from({ length: 40 }, (_, i) => i + 1));

    // Scrolled to the end, as by the scroll bar, the last row is drawn in the view.
    await script("const wrap = document.querySelector('.changelog-table-wrap'); wrap.scrollTop = wrap.scrollHeight");
    await waitFor(async () => {
      await script("const wrap = document.querySelector('.changelog-table-wrap'); wrap.scrollTop = wrap.scrollHeight");
      await window.paintedFrame();
      return drawn(450);
    }, hangBound(), "the last row drawn");
    assert.deepEqual(await script(`return [...document.querySelectorAll('.changelog-row')[450].cells].slice(1, 5)
      .map((td) => td.textContent)`), ["Arm 449", "Material", "S235", "Alu 449"]);
    await window.screenshot(shots, "real-changelog-end.png");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => absent(driver, ".changelog-overlay"),
                  hangBound(), "the change log closed");
  });
});
