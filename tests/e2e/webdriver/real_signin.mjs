// The real window signs in: the test variant of the application under Xvfb, its real callback
// server on 8080 and its real code exchange, against the fake identity provider under the
// authority's own host. Runs in a network namespace of its own (tests/support/netns/run.sh).
//
//   netns/run.sh --host <authority host> -- node real_signin.mjs --app <velto-test> --screenshots <folder>
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:net";
import { By, until } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { gateMessage, gateShown, signIn, startNetnsIdentityProvider } from "./signin.mjs";
import { newWindow, runWindowScript, scriptOptions, waitFor, waitUntil } from "./window.mjs";

const { option, shots } = scriptOptions();

const occupy = (port) => new Promise((resolve, reject) => {
  const server = createServer();
  server.once("error", reject);
  server.listen(port, "127.0.0.1", () => resolve(server));
});

await runWindowScript(async ({ step, own }) => {
  const idp = own(await startNetnsIdentityProvider());
  const window = own(newWindow({ app: option("--app") }));
  await window.start();
  const { driver } = window;

  await step("the window boots to the gate with an empty message", async () => {
    await gateShown(window);
    assert.equal(await gateMessage(window), "");
    assert.equal(await driver.findElement(By.id("app-container")).isDisplayed(), false);
    await window.screenshot(shots, "real-signin-gate.png");
  });

  await step("a taken callback port shows its message on the gate and opens nothing", async () => {
    const blocker = await occupy(8080);
    try {
      const from = window.log().length;
      await driver.findElement(By.id("auth-sign-in-btn")).click();
      const expected = "Failed to start authentication server: Port 8080 is already in use. " +
        "Please close any application using this port and try again.";
      await waitFor(async () => (await gateMessage(window)) === expected, hangBound(), "the port message");
      assert.equal(window.log().slice(from).includes("test double: open "), false, "a browser was opened");
      await window.screenshot(shots, "real-signin-port-taken.png");
    } finally {
      await new Promise((resolve) => blocker.close(resolve));
    }
  });

  await step("Sign In, the provider, the deep link: the window unlocks with the user's name", async () => {
    idp.claims = { name: "Zoë Ørsted" };
    const result = await signIn(window, idp);
    const query = new URL(result.authorizeUrl).searchParams;
    assert.deepEqual([...query.keys()], ["client_id", "response_type", "redirect_uri", "scope", "state",
      "response_mode", "prompt", "code_challenge", "code_challenge_method"]);
    assert.equal(query.get("code_challenge_method"), "S256");
    // The verifier the native exchange sent is the one the page's challenge was made from.
    const verifier = result.token.code_verifier;
    assert.match(verifier, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(createHash("sha256").update(verifier).digest("base64url"), query.get("code_challenge"));
    assert.equal(result.token.grant_type, "authorization_code");
    assert.equal(result.token.redirect_uri, "http://localhost:8080/callback");
    // The account menu's name (the menu itself is closed) and the greeting carry the claim's name.
    await waitFor(async () => (await driver.executeScript("return document.getElementById('user-name')?.textContent")) === "Zoë Ørsted",
                  hangBound(), "the account's name");
    await waitFor(async () => (await driver.findElement(By.id("greeting-text")).getText()).includes("Zoë"),
                  hangBound(), "the greeting's name");
    assert.equal(await gateMessage(window).catch(() => ""), "");
    await window.screenshot(shots, "real-signin-signed-in.png");
  });

  await step("after the sign-in the callback server no longer runs", async () => {
    await waitFor(async () => (await window.invoke("is_auth_server_running", {})).value === false,
                  hangBound(), "callback server stopped");
  });

  await step("the account menu opens under its button", async () => {
    await driver.findElement(By.id("user-account-btn")).click();
    const menu = await driver.findElement(By.id("sign-out-btn"));
    await waitUntil(driver, until.elementIsVisible(menu), "account menu");
    await window.screenshot(shots, "real-signin-menu.png");
  });
});
