// A fake of the identity provider for the sign-in tests, over TLS on loopback:
//   authorize   302 to the redirect URI with code and state (or error, error_description);
//               every query recorded
//   token       authorization_code (code_verifier checked by S256) and refresh_token grants;
//               modes "invalid_grant" and "interaction_required"; settable expires_in
//   metadata    the OpenID configuration the identity library asks for, and the JWKS
//   logout      recorded
// ID tokens are RS256-signed by a key made at start; claims per test. The certificate comes
// from a test CA made here with openssl, for the authority's host and localhost.
//
//   const idp = await startFakeIdp({ authority: 'https://login.test/tenant', clientId });
//   idp.mode = { authorize: 'error', token: 'interaction_required', expiresIn: 60 };
//   idp.claims = { name: 'Ada' };  idp.log.authorize / .token / .logout
import { createHash, createSign, generateKeyPairSync, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const b64url = (data) => Buffer.from(data).toString('base64url');

// A CA and a server certificate for `hosts`, made by openssl in a private folder.
export function makeTestPki(hosts) {
  const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-idp-pki-'));
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Velto Test CA',
      '-keyout', 'ca.key', '-out', 'ca.pem', '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign');
    run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=velto-fake-idp', '-keyout', 'server.key', '-out', 'server.csr');
    writeFileSync(join(dir, 'server.ext'),
      `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}\nextendedKeyUsage=serverAuth\n`);
    run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
      '-extfile', 'server.ext', '-out', 'server.pem');
    const read = (name) => readFileSync(join(dir, name), 'utf8');
    const spki = execFileSync('sh', ['-c',
      'openssl x509 -in server.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64'],
    { cwd: dir }).toString().trim();
    return { ca: read('ca.pem'), cert: read('server.pem'), key: read('server.key'), spki };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function startFakeIdp({ authority, clientId, port = 0, pki = null }) {
  const url = new URL(authority);
  const tenantPath = url.pathname.replace(/\/+$/, '');
  const base = `${url.origin}${tenantPath}`;
  const tls = pki ?? makeTestPki([url.hostname, 'localhost']);
  const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const kid = b64url(randomBytes(8));
  const jwk = { ...publicKey.export({ format: 'jwk' }), kid, use: 'sig', alg: 'RS256' };

  const idp = {
    pki: tls,
    mode: { authorize: 'code', token: 'ok', refresh: 'ok', expiresIn: 3600 },
    claims: {},
    log: { authorize: [], token: [], logout: [] },
    issued: [],
    codes: new Map(),
    refreshTokens: new Map(),
    port: 0,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };

  function idToken(extra) {
    const now = Math.floor(Date.now() / 1000);
    const claims = {
      aud: clientId, iss: `${base}/v2.0`, iat: now, nbf: now, exp: now + 3600, ver: '2.0',
      sub: 'sub-ada', oid: 'oid-ada', tid: 'tid-test', name: 'Ada Lovelace', preferred_username: 'ada@example.test',
      ...idp.claims, ...extra,
    };
    const head = b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT', kid }));
    const body = b64url(JSON.stringify(claims));
    const signature = createSign('RSA-SHA256').update(`${head}.${body}`).sign(privateKey);
    return { token: `${head}.${body}.${b64url(signature)}`, claims };
  }

  function tokens(grant) {
    const { token, claims } = idToken(grant.nonce ? { nonce: grant.nonce } : {});
    const refresh = b64url(randomBytes(24));
    idp.refreshTokens.set(refresh, grant);
    const access = `access-${b64url(randomBytes(12))}`;
    idp.issued.push(access);
    return {
      token_type: 'Bearer', scope: grant.scope, expires_in: idp.mode.expiresIn, ext_expires_in: idp.mode.expiresIn,
      access_token: access, refresh_token: refresh, id_token: token,
      client_info: b64url(JSON.stringify({ uid: claims.oid, utid: claims.tid })),
    };
  }

  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET, POST, OPTIONS' };
  const send = (response, status, body, headers = {}) => {
    response.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store', ...cors, ...headers });
    response.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  const fail = (response, error, description, extra = {}) => send(response, 400, { error, error_description: description, ...extra });

  function authorize(query, response) {
    idp.log.authorize.push(Object.fromEntries(query));
    const redirect = new URL(query.get('redirect_uri'));
    const answer = new URLSearchParams();
    if (idp.mode.authorize === 'error') {
      answer.set('error', 'access_denied');
      answer.set('error_description', 'AADSTS50058: The user cancelled the sign-in.');
    } else {
      const code = b64url(randomBytes(18));
      idp.codes.set(code, {
        challenge: query.get('code_challenge'), method: query.get('code_challenge_method'), nonce: query.get('nonce'),
        scope: query.get('scope'), redirectUri: query.get('redirect_uri'), clientId: query.get('client_id'),
      });
      answer.set('code', code);
    }
    if (query.get('state') !== null) answer.set('state', query.get('state'));
    const separator = query.get('response_mode') === 'fragment' ? '#' : '?';
    response.writeHead(302, { location: `${redirect.origin}${redirect.pathname}${separator}${answer}` });
    response.end();
  }

  function token(form, response) {
    const record = Object.fromEntries(form);
    idp.log.token.push(record);
    if (record.grant_type === 'authorization_code') {
      const grant = idp.codes.get(record.code);
      idp.codes.delete(record.code);
      if (!grant) return fail(response, 'invalid_grant', 'AADSTS70008: The code is unknown, used or expired.');
      if (grant.redirectUri !== record.redirect_uri || grant.clientId !== record.client_id)
        return fail(response, 'invalid_grant', 'AADSTS50011: redirect_uri or client_id differs from the authorize request.');
      const verifier = record.code_verifier ?? '';
      const proof = grant.method === 'S256' ? b64url(createHash('sha256').update(verifier).digest()) : null;
      if (!grant.challenge || proof !== grant.challenge)
        return fail(response, 'invalid_grant', 'AADSTS501481: The Code_Verifier does not match the code_challenge.');
      if (idp.mode.token === 'invalid_grant') return fail(response, 'invalid_grant', 'AADSTS70000: The grant is invalid.');
      if (idp.mode.token === 'interaction_required')
        return fail(response, 'interaction_required', 'AADSTS50076: Interaction is required.', { suberror: 'basic_action' });
      return send(response, 200, tokens(grant));
    }
    if (record.grant_type === 'refresh_token') {
      const grant = idp.refreshTokens.get(record.refresh_token);
      if (!grant || idp.mode.refresh === 'invalid_grant') return fail(response, 'invalid_grant', 'AADSTS700082: The refresh token has expired.');
      if (idp.mode.refresh === 'interaction_required')
        return fail(response, 'interaction_required', 'AADSTS50076: Interaction is required.', { suberror: 'basic_action' });
      idp.refreshTokens.delete(record.refresh_token);
      return send(response, 200, tokens({ ...grant, nonce: null }));
    }
    return fail(response, 'unsupported_grant_type', `AADSTS70003: ${record.grant_type}`);
  }

  const metadata = () => ({
    issuer: `${base}/v2.0`,
    authorization_endpoint: `${base}/oauth2/v2.0/authorize`,
    token_endpoint: `${base}/oauth2/v2.0/token`,
    end_session_endpoint: `${base}/oauth2/v2.0/logout`,
    jwks_uri: `${base}/discovery/v2.0/keys`,
    response_types_supported: ['code', 'id_token', 'code id_token'],
    response_modes_supported: ['query', 'fragment', 'form_post'],
    subject_types_supported: ['pairwise'],
    id_token_signing_alg_values_supported: ['RS256'],
    scopes_supported: ['openid', 'profile', 'email', 'offline_access'],
  });

  const server = createServer({ cert: tls.cert, key: tls.key }, (request, response) => {
    const address = new URL(request.url, base);
    const path = address.pathname.startsWith(tenantPath) ? address.pathname.slice(tenantPath.length) : null;
    if (request.method === 'OPTIONS') return send(response, 204, '');
    if (request.method === 'GET' && path === '/v2.0/.well-known/openid-configuration') return send(response, 200, metadata());
    if (request.method === 'GET' && path === '/discovery/v2.0/keys') return send(response, 200, { keys: [jwk] });
    if (request.method === 'GET' && path === '/oauth2/v2.0/authorize') return authorize(address.searchParams, response);
    if (request.method === 'GET' && path === '/oauth2/v2.0/logout') {
      idp.log.logout.push(Object.fromEntries(address.searchParams));
      response.writeHead(200, { 'content-type': 'text/html' });
      return response.end('<!doctype html><title>Signed out</title><p>You have signed out.</p>');
    }
    if (request.method === 'POST' && path === '/oauth2/v2.0/token') {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => token(new URLSearchParams(body), response));
      return undefined;
    }
    return send(response, 404, { error: 'not_found', error_description: address.pathname });
  });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, '127.0.0.1', resolve); });
  idp.port = server.address().port;
  return idp;
}

// Run alone: `node fake_idp.mjs <authority> <clientId> [port]` prints {"port", "ca"} as one line.
if (import.meta.url === `file://${process.argv[1]}`) {
  const [authority, clientId, port] = process.argv.slice(2);
  const idp = await startFakeIdp({ authority, clientId, port: Number(port ?? 0) });
  process.stdout.write(JSON.stringify({ port: idp.port, ca: idp.pki.ca }) + '\n');
  process.stdin.resume();
  process.stdin.on('end', () => idp.close().then(() => process.exit(0)));
}
