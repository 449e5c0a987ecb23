// Signing the real window in against the fake identity provider, for every real-window test
// that needs a session. Runs inside tests/support/netns/run.sh --host <the authority's host>:
// there the authority's host is this machine, the test CA is the only one trusted, and the
// fake may listen on 443 and the callback server on its fixed 8080.
//
//   const idp = await startNetnsIdentityProvider();          // the fake on 443
//   const window = newWindow({ app, env });  await window.start();
//   await signIn(window, idp);                                // gate → Sign In → unlocked
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { hangBound } from "../../support/timing.mjs";
import { authority, followProvider } from "./provider.mjs";
import { waitFor, waitUntil } from "./window.mjs";

export { authority, clientId, followProvider, httpsGet, redirectUri, startNetnsIdentityProvider } from "./provider.mjs";

export const gateShown = (window) => waitUntil(window.driver, until.elementIsVisible(window.driver.findElement(By.id("auth-gate"))), "sign-in gate");

export const gateMessage = (window) => window.driver.findElement(By.id("auth-gate-message")).getText();

// The address the page asked the system browser to open, from the test variant's record.
export async function clickSignInAndReadOpened(window) {
  const from = window.log().length;
  await window.driver.findElement(By.id("auth-sign-in-btn")).click();
  const line = await window.waitForLog(/test double: open https:\/\//, { from });
  return line.slice(line.indexOf("test double: open ") + "test double: open ".length).trim();
}

export const unlocked = async (window) => {
  const { driver } = window;
  await waitUntil(driver, until.elementIsVisible(driver.findElement(By.id("app-container"))), "application unlocked");
  await waitUntil(driver, async () => !(await driver.findElement(By.id("auth-gate")).isDisplayed()), "gate hidden");
};

// The whole sign-in from the gate: Sign In, the provider, the deep link through a second launch
// of the executable (the single instance hands it to the running window), the unlocked window.
// Answers what happened on the way.
export async function signIn(window, idp) {
  await gateShown(window);
  const authorizeUrl = await clickSignInAndReadOpened(window);
  assert.ok(authorizeUrl.startsWith(`${authority}/oauth2/v2.0/authorize?`), authorizeUrl);
  await waitFor(async () => (await gateMessage(window)) === "Please complete sign-in in your browser",
                hangBound(), "the waiting text");
  const link = await followProvider(idp, authorizeUrl);
  const tokensBefore = idp.log.token.length;
  const second = await window.launchSecond([link]);
  assert.equal(second.code, 0, `the second launch ended with ${second.code}: ${second.errors}`);
  await unlocked(window);
  // The screens' handlers are attached after the unlock: a click before then is lost.
  await waitFor(async () => (await window.driver.executeScript("return window.app?.isInitialized === true")),
                hangBound(), "the application initialised");
  assert.equal(idp.log.token.length, tokensBefore + 1, "one code exchange");
  return { authorizeUrl, link, token: idp.log.token.at(-1), accessToken: idp.issued.at(-1) };
}
