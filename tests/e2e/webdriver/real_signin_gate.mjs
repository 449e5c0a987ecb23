// The real window's sign-in gate when the desktop has no browser to open: the test variant's
// opener is the real one here, over data folders that register no handler for web addresses,
// so the native open really fails. The copied address then signs in from the test's own
// "browser". Also: the page's policy still refuses frames. Runs in a network namespace of its
// own (tests/support/netns/run.sh).
//
//   netns/run.sh --host <authority host> -- node real_signin_gate.mjs --app <velto-test> --screenshots <folder>
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { authority, followProvider, gateMessage, gateShown, startNetnsIdentityProvider, unlocked } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, waitFor } from "./window.mjs";

const { option, shots } = scriptOptions();
const NO_BROWSER = "No web browser could be opened.";

// The window's clipboard as a paste into a text field of the page sees it.
async function pastedText(driver) {
  await driver.executeScript(`
    const field = document.createElement("textarea");
    field.id = "__velto_paste_probe";
    field.style.cssText = "position:fixed;left:0;bottom:0;width:40px;height:20px;z-index:2147483647";
    document.body.appendChild(field);
    field.focus();
  `);
  try {
    await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    return await waitFor(async () => driver.executeScript(`return document.getElementById("__velto_paste_probe").value`),
                         hangBound(), "the pasted text");
  } finally {
    await driver.executeScript(`document.getElementById("__velto_paste_probe")?.remove()`);
  }
}

// The gate in both themes, as the preferences apply them on the page's body.
async function gateInBothThemes(window, name) {
  for (const theme of ["light", "dark"]) {
    await window.driver.executeScript(`document.body.classList.remove("theme-light", "theme-dark");
                                       document.body.classList.add("theme-" + arguments[0]);`, theme);
    await window.screenshot(shots, `${name}-${theme}.png`);
  }
  await window.driver.executeScript(`document.body.classList.remove("theme-dark"); document.body.classList.add("theme-light");`);
}

await runWindowScript(async ({ step, own }) => {
  const idp = own(await startNetnsIdentityProvider());
  // The machine's shared data folder without its desktop entries: no browser is registered.
  const noApplications = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "velto-no-applications-"));
  own({ close: () => rmSync(noApplications, { recursive: true, force: true }) });
  for (const name of readdirSync("/usr/share")) {
    if (name !== "applications") symlinkSync(join("/usr/share", name), join(noApplications, name));
  }
  const window = own(newWindow({ app: option("--app"), env: {
    VELTO_TEST_SYSTEM_OPENER: "1", XDG_DATA_DIRS: noApplications,
  } }));
  await window.start();
  const { driver } = window;

  await step("the page's policy refuses frames, the sign-in library's hidden one among them", async () => {
    await gateShown(window);
    const policy = await driver.executeScript(
      `return document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? ""`);
    assert.match(policy, /(^|; )frame-src 'none'(;|$)/);
    // A hang ends at the session's script bound.
    const refusedBy = await driver.executeAsyncScript(`
      const [url, done] = arguments;
      const frame = document.createElement("iframe");
      document.addEventListener("securitypolicyviolation", (event) => {
        frame.remove();
        done(event.effectiveDirective);
      }, { once: true });
      frame.src = url;
      document.body.appendChild(frame);
    `, `${authority}/oauth2/v2.0/authorize`);
    assert.equal(refusedBy, "frame-src");
  });

  await step("Sign In without a browser: one short sentence and the address to copy", async () => {
    await gateShown(window);
    const from = window.log().length;
    await driver.findElement(By.id("auth-sign-in-btn")).click();
    await waitFor(async () => (await gateMessage(window)) === NO_BROWSER, hangBound(), "the no-browser sentence");
    // The desktop's opener itself refused, not a double.
    const refusal = await window.waitForLog(/cannot open https:\/\//, { from });
    assert.match(refusal, /Operation not supported/);
    assert.equal(window.log().slice(from).includes("test double: open"), false);
    const copy = driver.findElement(By.id("auth-copy-address-btn"));
    assert.equal(await copy.isDisplayed(), true);
    assert.equal(await copy.getText(), "Copy sign-in address");
    assert.doesNotMatch(await driver.findElement(By.id("auth-gate")).getText(), /https?:|authorize/);
    await gateInBothThemes(window, "real-gate-no-browser");
  });

  await step("the copy control puts the sign-in address on the clipboard, and it signs in", async () => {
    // The mark shows for a moment only, shorter than a few of the driver's round trips on a
    // loaded machine: the page records what the control said, and that record is waited for.
    await driver.executeScript(`
      const button = document.getElementById("auth-copy-address-btn");
      window.__veltoCopyTexts = [];
      new MutationObserver(() => window.__veltoCopyTexts.push(button.textContent))
        .observe(button, { childList: true, characterData: true, subtree: true });
    `);
    await driver.findElement(By.id("auth-copy-address-btn")).click();
    const said = await waitFor(() => driver.executeScript(`return window.__veltoCopyTexts.find((t) => t !== "Copy sign-in address")`),
                               hangBound(), "the copy control's outcome");
    assert.equal(said, "Copied");
    const address = await pastedText(driver);
    assert.ok(address.startsWith(`${authority}/oauth2/v2.0/authorize?`), address);
    assert.ok(new URL(address).searchParams.get("state"), address);
    // The callback server kept running for the browser the user opens with the address.
    const link = await followProvider(idp, address);
    const second = await window.launchSecond([link]);
    assert.equal(second.code, 0, `the second launch ended with ${second.code}: ${second.errors}`);
    await unlocked(window);
    assert.equal(idp.log.token.at(-1).grant_type, "authorization_code");
  });
});
