// Signing the real window in against the fake identity provider, for every real-window test
// that needs a session. Runs inside tests/support/netns/run.sh --host <the authority's host>:
// there the authority's host is this machine, the test CA is the only one trusted, and the
// fake may listen on 443 and the callback server on its fixed 8080.
//
//   const idp = await startNetnsIdentityProvider();          // the fake on 443
//   const window = newWindow({ app, env });  await window.start();
//   await signIn(window, idp);                                // gate → Sign In → unlocked
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { startFakeIdp } from "../../fakes/fake_idp/fake_idp.mjs";
import { hangBound } from "../../support/timing.mjs";
import { waitFor, within } from "./window.mjs";

// What the product was built with (the tests' CMake entries pass them on).
export const authority = process.env.VELTO_AUTHORITY;
export const clientId = process.env.VELTO_MSAL_CLIENT_ID;
export const redirectUri = "http://localhost:8080/callback";

// The fake provider under the authority's own host, with the namespace's certificate.
export async function startNetnsIdentityProvider() {
  const folder = process.env.VELTO_NETNS_PKI;
  assert.ok(folder, "not inside tests/support/netns/run.sh (VELTO_NETNS_PKI unset)");
  assert.ok(authority && clientId, "VELTO_AUTHORITY and VELTO_MSAL_CLIENT_ID are set");
  const read = (name) => readFileSync(join(folder, name), "utf8");
  const pki = { ca: read("ca.pem"), cert: read("server.pem"), key: read("server.key") };
  return startFakeIdp({ authority, clientId, port: 443, pki });
}

// A GET over https trusting the namespace's CA; answers {status, headers, body}.
export function httpsGet(url, ca) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method: "GET", ca }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => { body += chunk; });
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

// The callback server listens on 127.0.0.1: "localhost" is asked there, as the browser would
// after its own name look-up.
async function getCallbackPage(address) {
  const url = new URL(address);
  const response = await fetch(`http://127.0.0.1:${url.port}${url.pathname}${url.search}`,
                               { headers: { host: url.host } });
  return { status: response.status, type: response.headers.get("content-type"), body: await response.text() };
}

export const gateShown = (window) => within(window.driver.wait(
  until.elementIsVisible(window.driver.findElement(By.id("auth-gate"))), hangBound()), hangBound(), "sign-in gate");

export const gateMessage = (window) => window.driver.findElement(By.id("auth-gate-message")).getText();

// The address the page asked the system browser to open, from the test variant's record.
export async function clickSignInAndReadOpened(window) {
  const from = window.log().length;
  await window.driver.findElement(By.id("auth-sign-in-btn")).click();
  const line = await window.waitForLog(/test double: open https:\/\//, { from });
  return line.slice(line.indexOf("test double: open ") + "test double: open ".length).trim();
}

// What the system browser would do with the authorize address: the provider's redirect to the
// callback server, whose page turns the answer into the sign-in deep link. Answers the link.
export async function followProvider(idp, authorizeUrl) {
  const answer = await httpsGet(authorizeUrl, idp.pki.ca);
  assert.equal(answer.status, 302, `authorize answered ${answer.status}: ${answer.body}`);
  const location = answer.headers.location;
  assert.ok(location.startsWith(`${redirectUri}?`), `redirected to ${location}`);
  const page = await getCallbackPage(location);
  assert.equal(page.status, 200);
  assert.equal(page.type, "text/html; charset=utf-8");
  // The page appends the query and the fragment to the prefix it carries.
  const prefix = /'(msal[^']*:\/\/auth)' \+ query \+ hash/.exec(page.body)?.[1];
  assert.equal(prefix, `msal${clientId}://auth`, "the callback page's deep-link prefix");
  const url = new URL(location);
  return prefix + url.search + url.hash;
}

export const unlocked = async (window) => {
  const { driver } = window;
  await within(driver.wait(until.elementIsVisible(driver.findElement(By.id("app-container"))), hangBound()),
               hangBound(), "application unlocked");
  await within(driver.wait(async () => !(await driver.findElement(By.id("auth-gate")).isDisplayed()), hangBound()),
               hangBound(), "gate hidden");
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
