// The provider's side of the sign-in: the fake identity provider inside the network namespace
// of tests/support/netns/run.sh, and what a system browser does with the authorize address up to
// the deep link. No WebDriver here: the local run (scripts/local.mjs) plays that browser too.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { startFakeIdp } from "../../fakes/fake_idp/fake_idp.mjs";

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
