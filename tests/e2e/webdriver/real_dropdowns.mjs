// The drop-downs of the real window as WebKitGTK draws them, in both themes: the theme box in
// Settings, the upload form's Document Type, Industry and Standard Type, and the feedback form's
// Category. In each the chosen value stands out from its box (3:1 or more, read from the window's
// own pixels), and so does every entry of its open list (read from the X server, where the
// toolkit's list is a window above the page). Each is saved as real-dropdown-<box>-<theme>.png
// (the page) and real-dropdown-<box>-open-<theme>.png (the screen with the list open).
//
//   netns/run.sh --host <authority host> -- node real_dropdowns.mjs --app <velto-test>
//     --screenshots <folder>
import assert from "node:assert/strict";
import { mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { By, until } from "selenium-webdriver";
import { applyTheme } from "../../support/page_look.mjs";
import { hangBound } from "../../support/timing.mjs";
import { decodePng } from "./pixels.mjs";
import { signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, takeScreenshot, waitFor, within } from "./window.mjs";
import { ESCAPE_KEY, screenImage, xInput, xTopWindows } from "./xscreen.mjs";

const { option, shots } = scriptOptions();
const THEMES = ["light", "dark"];

// WCAG 2's contrast of two sRGB colours.
const luminance = ([r, g, b]) => {
  const linear = (v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The text of a region against its background: the background is the region's commonest
// colour; the text is the colour, among those drawn on at least `least` pixels (a glyph's core,
// not a stray edge pixel of its smoothing), that stands out most from it.
function inkOn(image, region, least = 6) {
  const counts = new Map();
  for (let y = Math.round(region.y); y < Math.round(region.y + region.height); y += 1) {
    for (let x = Math.round(region.x); x < Math.round(region.x + region.width); x += 1) {
      const i = (y * image.width + x) * 4;
      const key = (image.rgba[i] << 16) | (image.rgba[i + 1] << 8) | image.rgba[i + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  const colour = (key) => [key >> 16, (key >> 8) & 255, key & 255];
  const [background] = [...counts].sort((a, b) => b[1] - a[1])[0];
  let best = { ratio: 1, ink: colour(background) };
  for (const [key, count] of counts) {
    if (count < least) continue;
    const ratio = contrast(colour(background), colour(key));
    if (ratio > best.ratio) best = { ratio, ink: colour(key) };
  }
  return { background: colour(background), ...best };
}

// A PNG of an RGBA image, to look at what was measured.
function encodePng({ width, height, rgba }) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => { let c = 0xffffffff; for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, "latin1");
    body.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", head), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}
const save = (name, png) => {
  writeFileSync(join(shots, `${name}.${process.pid}`), png);
  renameSync(join(shots, `${name}.${process.pid}`), join(shots, name));
  console.log(`# screenshot ${join(shots, name)}`);
};

// The pixels where two images of the same region differ, as the box that holds them; pixels in
// `apart` (a box) are not looked at. A blurred backdrop painted again may differ by a few levels
// of a channel: a pixel counts as changed from a step of `least` on.
function changed(before, after, apart = null, least = 32) {
  let box = null;
  for (let y = 0; y < after.height; y += 1) {
    for (let x = 0; x < after.width; x += 1) {
      if (apart && x >= apart.left && x < apart.right && y >= apart.top && y < apart.bottom) continue;
      const i = (y * after.width + x) * 4;
      if (Math.abs(before.rgba[i] - after.rgba[i]) < least && Math.abs(before.rgba[i + 1] - after.rgba[i + 1]) < least &&
          Math.abs(before.rgba[i + 2] - after.rgba[i + 2]) < least) continue;
      box = box ? { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x + 1), bottom: Math.max(box.bottom, y + 1) }
        : { left: x, top: y, right: x + 1, bottom: y + 1 };
    }
  }
  return box;
}

await runWindowScript(async ({ step, own }) => {
  const work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-dropdowns-"));
  own({ close: () => rmSync(work, { recursive: true, force: true }) });
  const pdf = join(work, "Frame.pdf");
  writeFileSync(pdf, "%PDF-1.4\n%%EOF\n");
  const idp = own(await startNetnsIdentityProvider());
  const window = own(newWindow({ app: option("--app"), env: { VELTO_TEST_DIALOG_ANSWERS: `${pdf}\n` }, xTcp: true }));
  await window.start();
  const { driver } = window;
  const display = window.env.DISPLAY;
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const located = async (css, what) => {
    const element = await within(driver.wait(until.elementLocated(By.css(css)), hangBound()), hangBound(), what);
    await within(driver.wait(until.elementIsVisible(element), hangBound()), hangBound(), `${what} shown`);
    return element;
  };
  const setTheme = (theme) => script(`return (${applyTheme})(arguments[0])`, theme);
  // Every animation that ends has ended (a form fading in), and a frame is painted after it.
  const settled = async () => {
    await script(`return Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => {}))).then(() => true)`);
    await window.paintedFrame();
  };
  const menuItem = async (css) => {
    await driver.findElement(By.id("user-account-btn")).click();
    await window.paintedFrame();
    await (await located(css, css)).click();
  };

  // The chosen value of each box against the box, from the window's own pixels: the text runs
  // from the box's left padding to where its arrow starts.
  const chosenValues = async (screen, ids) => {
    for (const theme of THEMES) {
      await setTheme(theme);
      await settled();
      const png = await takeScreenshot(driver);
      const image = decodePng(png);
      save(`real-dropdown-${screen}-${theme}.png`, png);
      for (const id of ids) {
        const box = await script(`const r = document.getElementById(arguments[0]).getBoundingClientRect();
          return { x: r.x * devicePixelRatio, y: r.y * devicePixelRatio, width: r.width * devicePixelRatio, height: r.height * devicePixelRatio };`, id);
        const text = { x: box.x + 4, y: box.y + 4, width: box.width - 36, height: box.height - 8 };
        const { ratio, ink, background } = inkOn(image, text);
        assert.ok(ratio >= 3, `${id} (${theme}): the chosen value stands out ${ratio.toFixed(2)}:1 (${ink} on ${background})`);
        // And it reads as a drop-down: its arrow stands out at its right end.
        const arrow = inkOn(image, { x: box.x + box.width - 28, y: box.y + 4, width: 24, height: box.height - 8 }, 3);
        assert.ok(arrow.ratio >= 3, `${id} (${theme}): the arrow stands out ${arrow.ratio.toFixed(2)}:1 (${arrow.ink} on ${arrow.background})`);
      }
    }
    await setTheme("light");
  };

  // Each box's open list, from the screen: pressed with the X server's own pointer (the
  // toolkit opens the list only for a real press), the list is the unframed window that then
  // appears on the screen; every entry's band of it has its text standing out 3:1 or more.
  const shownPopups = async () => (await xTopWindows(display)).filter((w) => w.mapped && w.popup);
  const openLists = async (screen, ids) => {
    for (const theme of THEMES) {
      await setTheme(theme);
      for (const id of ids) {
        await located(`#${id}`, id);
        const { entries, at } = await script(`const select = document.getElementById(arguments[0]);
          const r = select.getBoundingClientRect();
          return { entries: select.options.length, at: { x: screenX + r.left + r.width / 2, y: screenY + r.top + r.height / 2 } };`, id);
        await settled();
        const earlier = new Set((await shownPopups()).map((w) => w.id));
        await xInput(display, [["motion", at.x, at.y], ["buttonPress", 1], ["buttonRelease", 1]]);
        // Once the list stands (drawn, two looks in a row alike), it is read.
        let previous = null;
        const { image, list } = await waitFor(async () => {
          const list = (await shownPopups()).find((w) => !earlier.has(w.id));
          if (!list) return null;
          const now = await screenImage(display, list);
          const stood = previous && now.width === previous.width && now.height === previous.height &&
            !changed(previous, now, null, 1) && inkOn(now, { x: 0, y: 0, width: now.width, height: now.height }).ratio > 1;
          previous = now;
          return stood && { image: now, list };
        }, hangBound(), `the open list of ${id}`);
        save(`real-dropdown-${id}-open-${theme}.png`, encodePng(image));
        assert.ok(list.height >= entries * 12, `${id} (${theme}): the list holds its ${entries} entries: ${JSON.stringify(list)}`);
        // The entries share the list's height; a band of each, away from the list's frame.
        const band = (image.height - 8) / entries;
        for (let entry = 0; entry < entries; entry += 1) {
          const { ratio, ink, background } = inkOn(image, { x: 4, y: 4 + entry * band + 1, width: image.width - 8, height: band - 2 });
          assert.ok(ratio >= 3, `${id} (${theme}): entry ${entry + 1} of ${entries} of the open list stands out ${ratio.toFixed(2)}:1 (${ink} on ${background})`);
        }
        await xInput(display, [["keyPress", ESCAPE_KEY], ["keyRelease", ESCAPE_KEY]]);
        await waitFor(async () => !(await shownPopups()).some((w) => w.id === list.id), hangBound(), `the list of ${id} closed`);
      }
    }
    await setTheme("light");
  };

  await signIn(window, idp);

  await step("the theme box in Settings", async () => {
    await menuItem("#preferences-btn");
    await located("#preferences-view .settings-panel", "the settings");
    await chosenValues("settings", ["theme-select"]);
    await openLists("settings", ["theme-select"]);
    await driver.findElement(By.id("preferences-close-btn")).click();
  });

  await step("the upload form's Document Type, Industry and Standard Type", async () => {
    await menuItem("#document-handler-btn");
    await (await located("#upload-document-btn", "Upload PDF")).click();
    await located("#upload-modal-overlay #doc-title", "the upload form");
    const ids = ["doc-type", "doc-industry", "doc-standard-type"];
    try {
      await chosenValues("upload", ids);
      await openLists("upload", ids);
      await driver.findElement(By.css('#doc-type option[value="handbook"]')).click();
      await chosenValues("upload-chosen", ["doc-type"]);
    } finally {
      // The form goes in any case: it would cover the feedback form's button.
      await driver.findElement(By.css("#upload-modal-overlay .modal-btn.secondary")).click();
    }
  });

  await step("the feedback form's Category", async () => {
    await driver.findElement(By.id("bug-report-btn")).click();
    await located("#bug-report-overlay .bug-report-modal", "the feedback form");
    await chosenValues("feedback", ["feedback-category"]);
    await openLists("feedback", ["feedback-category"]);
    await driver.findElement(By.id("feedback-cancel-btn")).click();
  });
});
