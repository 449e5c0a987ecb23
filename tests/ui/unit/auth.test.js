// Sign-in logic against the shared fake bridge and a small stand-in for the identity library
// (the real library runs in the chromium tests against the fake identity provider).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { AppStateManager } from '../../../ui/src/state/AppStateManager.js';
import { AuthManager, NO_BROWSER_TEXT, WAITING_TEXT } from '../../../ui/src/auth/AuthManager.js';
import { accountFromClaims, decodeIdTokenClaims, mapUserInfo } from '../../../ui/src/auth/account.js';
import { codeChallengeS256, createCodeVerifier, generateGuid } from '../../../ui/src/auth/pkce.js';
import { signInSettings } from '../../../ui/src/auth/settings.js';
import { createAzureApiService } from '../../../ui/src/services/azureApiService.js';
import { ToolRegistryService } from '../../../ui/src/services/toolRegistryService.js';

const settings = signInSettings({ clientId: '11111111-2222-4333-8444-555555555555', authority: 'https://login.test/tenant.test' });
const PREFIX = 'msal11111111-2222-4333-8444-555555555555://auth';
const b64url = (text) => Buffer.from(text, 'utf8').toString('base64url');
const jwt = (claims) => `${b64url('{"alg":"RS256"}')}.${b64url(JSON.stringify(claims))}.sig`;
const CLAIMS = { sub: 'sub-1', oid: 'oid-1', tid: 'tid-1', name: 'Ada Lovelace', preferred_username: 'ada@example.test' };

// The identity library's surface that AuthManager uses, with accounts and answers set per test.
class FakeLibrary {
  constructor({ accounts = [], silent = null, redirect = null } = {}) {
    this.accounts = accounts;
    this.silent = silent;
    this.redirect = redirect;
    this.callbacks = [];
    this.active = undefined;
    this.logouts = [];
    this.silentCalls = 0;
  }
  async initialize() {}
  async handleRedirectPromise() { if (this.redirect instanceof Error) throw this.redirect; return this.redirect; }
  addEventCallback(fn) { this.callbacks.push(fn); return 'cb1'; }
  removeEventCallback() {}
  emit(eventType, payload) { this.callbacks.forEach((fn) => fn({ eventType, payload })); }
  getAllAccounts() { return this.accounts; }
  setActiveAccount(account) { this.active = account; }
  async clearCache({ account }) { this.accounts = this.accounts.filter((a) => a !== account); }
  async acquireTokenSilent(request) {
    this.silentCalls += 1;
    if (this.silent instanceof Error) throw this.silent;
    const result = { accessToken: this.silent, account: request.account };
    // The real library announces every silent acquisition, cache hits included.
    this.emit('msal:acquireTokenSuccess', result);
    return result;
  }
  async logoutRedirect(request) {
    this.logouts.push(request);
    this.accounts = [];
    this.emit('msal:logoutSuccess', request);
  }
}

let fake;
let opened;
let clipboard;
function setUp({ table = {}, library = new FakeLibrary(), limitMs, writeClipboard } = {}) {
  document.body.innerHTML = '<div id="auth-gate"><p id="auth-gate-message"></p>'
    + '<button id="auth-copy-address-btn" class="hidden">Copy sign-in address</button></div>';
  clipboard = [];
  fake = installFakeBridge(window, {
    start_auth_server: 'http://localhost:8080/callback', stop_auth_server: null, get_startup_deep_link: null,
    azure_api_set_auth_token: null, set_tool_registry_user_id: null, 'plugin:shell|open': null, ...table,
  });
  opened = [];
  const app = { stateManager: new AppStateManager(), showAuthGate: vi.fn(), lockApp: vi.fn(), unlockApp: vi.fn() };
  const invoke = (command, args) => window.__VELTO_IPC__.invoke(command, args);
  const auth = new AuthManager(app, {
    settings, invoke, createClient: () => library,
    openUrl: async (url) => { opened.push(url); await invoke('plugin:shell|open', { path: url }); },
    writeClipboard: writeClipboard ?? (async (text) => { clipboard.push(text); }),
    azureApi: createAzureApiService(invoke),
    toolRegistry: new ToolRegistryService(invoke, () => app),
    ...(limitMs ? { limitMs } : {}),
  });
  app.authManager = auth;
  return { app, auth, library };
}
const message = () => document.getElementById('auth-gate-message').textContent;
const copyButton = () => document.getElementById('auth-copy-address-btn');
const tokens = () => fake.callsOf('azure_api_set_auth_token').map((c) => c.args.token);
const stateOf = (url) => new URL(url).searchParams.get('state');

beforeEach(() => { localStorage.clear(); ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {})); });
afterEach(() => { vi.useRealTimers(); vi.restoreAllMocks(); });

describe('ID token claims and accounts', () => {
  it('decodes base64url without padding, with "-" and "_", as UTF-8', () => {
    // The name's bytes make the payload's base64url text carry "-" and "_".
    const claims = { sub: 'abc', name: 'Zoë Ørsted-Łukasiewicz ~~~ ???>>>' };
    const part = b64url(JSON.stringify(claims));
    expect(part).toMatch(/[-_]/);
    expect(part).not.toMatch(/=/);
    expect(decodeIdTokenClaims(`h.${part}.s`)).toEqual(claims);
    expect(() => decodeIdTokenClaims('no-dots')).toThrow('Invalid ID token');
  });

  it.each([
    ['all claims', CLAIMS, { homeAccountId: 'sub-1', tenantId: 'tid-1', username: 'ada@example.test', localAccountId: 'oid-1' }],
    ['no oid, tid, preferred_username', { sub: 's', email: 'e@x.test' }, { tenantId: 'tenant.test', username: 'e@x.test', localAccountId: 's' }],
    ['only sub', { sub: 's' }, { username: 's', localAccountId: 's', name: undefined }],
  ])('account from claims: %s', (_, claims, expected) => {
    const account = accountFromClaims(claims, 'https://login.test/tenant.test');
    expect(account).toMatchObject({ environment: 'login.test', idTokenClaims: claims, ...expected });
  });

  it.each([
    [{ localAccountId: 'o', name: 'Ada', username: 'a@x', idTokenClaims: { given_name: 'Ada', family_name: 'L' } },
      { id: 'o', name: 'Ada', firstName: 'Ada', lastName: 'L', username: 'a@x', email: 'a@x', features: 'basic' }],
    [{ localAccountId: 'o', username: 'a@x', idTokenClaims: {} },
      { id: 'o', name: 'a@x', firstName: '', lastName: null, username: 'a@x', email: 'a@x', features: 'basic' }],
  ])('mapUserInfo %#', (account, user) => expect(mapUserInfo(account)).toEqual(user));
});

describe('PKCE and the authorize address', () => {
  it('S256 of the RFC 7636 Appendix B verifier', async () => {
    expect(await codeChallengeS256('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk'))
      .toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('verifiers and states are fresh random values of the right form', () => {
    const verifiers = new Set(Array.from({ length: 50 }, () => createCodeVerifier()));
    expect(verifiers.size).toBe(50);
    for (const v of verifiers) expect(v).toMatch(/^[A-Za-z0-9_-]{43}$/);
    for (let i = 0; i < 50; i += 1) expect(generateGuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('builds the authorize address byte for byte', () => {
    const { auth } = setUp();
    expect(auth.buildAuthorizeUrl('st-1', 'ch_1-x')).toBe('https://login.test/tenant.test/oauth2/v2.0/authorize?'
      + 'client_id=11111111-2222-4333-8444-555555555555&response_type=code'
      + '&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback'
      + '&scope=openid+profile+email+api%3A%2F%2Fvelto-api-prod%2FChat.Use'
      + '&state=st-1&response_mode=query&prompt=select_account&code_challenge=ch_1-x&code_challenge_method=S256');
  });
});

describe('browser sign-in', () => {
  const exchanged = { access_token: 'at-1', id_token: jwt(CLAIMS), expires_in: 3600, token_type: 'Bearer' };

  async function started(table = {}) {
    const setup = setUp({ table: { exchange_auth_code: exchanged, ...table } });
    await setup.auth.init();
    const waiting = setup.auth.waitForAuthenticatedSession();
    expect(await setup.auth.signIn()).toEqual({ success: true, message: WAITING_TEXT });
    expect(message()).toBe(WAITING_TEXT);
    return { ...setup, waiting, state: stateOf(opened.at(-1)) };
  }

  it('completes: the verifier matches the challenge, token and registry before the signed-in state', async () => {
    const { auth, app, waiting, state } = await started();
    const order = [];
    app.stateManager.subscribe('authenticationChanged', () => order.push(['signed in', tokens(), fake.callsOf('set_tool_registry_user_id').length]));
    await auth.processDeepLink(`${PREFIX}?code=c-1&state=${state}`);
    await waiting;
    const [exchange] = fake.callsOf('exchange_auth_code');
    const { codeVerifier, ...rest } = exchange.args;
    expect(rest).toEqual({ authority: settings.authority, clientId: settings.clientId, code: 'c-1',
      redirectUri: 'http://localhost:8080/callback', scope: 'openid profile email api://velto-api-prod/Chat.Use' });
    expect(await codeChallengeS256(codeVerifier)).toBe(new URL(opened[0]).searchParams.get('code_challenge'));
    expect(order).toEqual([['signed in', ['at-1'], 1]]);
    expect(fake.callsOf('set_tool_registry_user_id')[0].args).toEqual({ userId: 'sub-1' });
    expect(auth.currentUser).toMatchObject({ homeAccountId: 'sub-1', localAccountId: 'oid-1', name: 'Ada Lovelace' });
    expect(app.stateManager.getAuthState()).toMatchObject({ isAuthenticated: true, authType: 'entra-id', user: { id: 'oid-1', name: 'Ada Lovelace' } });
    expect(message()).toBe('');
    expect(fake.callsOf('stop_auth_server')).toHaveLength(1);
    expect(auth.pendingAuthState).toBe(null);
  });

  it.each([
    ['no state', () => `${PREFIX}?code=c`],
    ['a foreign state', () => `${PREFIX}?code=c&state=someone-else`],
  ])('rejects a link with %s: nothing exchanged or shown, the pending sign-in still completes', async (_, link) => {
    const { auth, waiting, state } = await started();
    await expect(auth.processDeepLink(link())).rejects.toThrow('state does not match');
    expect(fake.callsOf('exchange_auth_code')).toEqual([]);
    expect(fake.callsOf('stop_auth_server')).toEqual([]);
    expect(message()).toBe(WAITING_TEXT);
    await auth.processDeepLink(`${PREFIX}?code=c&state=${state}`);
    await waiting;
    expect(auth.currentUser).not.toBe(null);
  });

  it('exchanges one of two links with the same state, also when they arrive together', async () => {
    const { auth, state } = await started();
    const link = `${PREFIX}?code=c&state=${state}`;
    const both = await Promise.allSettled([auth.processDeepLink(link), auth.processDeepLink(link)]);
    expect(both.map((r) => r.status)).toEqual(['fulfilled', 'rejected']);
    await expect(auth.processDeepLink(link)).rejects.toThrow('state does not match');
    expect(fake.callsOf('exchange_auth_code')).toHaveLength(1);
  });

  it('a second Sign In replaces the pending state', async () => {
    const { auth, state } = await started();
    await auth.signIn();
    const second = stateOf(opened[1]);
    expect(second).not.toBe(state);
    await expect(auth.processDeepLink(`${PREFIX}?code=c&state=${state}`)).rejects.toThrow('state does not match');
    await auth.processDeepLink(`${PREFIX}?code=c&state=${second}`);
    expect(fake.callsOf('exchange_auth_code')).toHaveLength(1);
  });

  it.each([
    ['a cancel', '?error=access_denied&error_description=AADSTS50058%3A+User+cancelled', {}, 'Sign-in failed: AADSTS50058: User cancelled'],
    ['an error without text', '?error=server_error', {}, 'Sign-in failed: server_error'],
    ['no code', '', {}, 'Sign-in failed: No authorization code received'],
    ['a failed exchange', '?code=c', { exchange_auth_code: { reject: 'Token exchange failed: {"error":"invalid_grant"}' } },
      'Sign-in failed: Token exchange failed: {"error":"invalid_grant"}'],
    ['no ID token', '?code=c', { exchange_auth_code: { access_token: 'a' } },
      'Sign-in failed: No ID token received. Please ensure openid scope is requested.'],
    ['a failed token hand-over', '?code=c', { azure_api_set_auth_token: { reject: 'backend down' } },
      'Sign-in failed: Failed to store authentication token: backend down'],
  ])('a matching link with %s fails at the gate and stops the server', async (_, query, table, shown) => {
    const { auth, app, state } = await started(table);
    const link = `${PREFIX}${query ? query + '&' : '?'}state=${state}`;
    await expect(auth.processDeepLink(link)).rejects.toThrow();
    expect(message()).toBe(shown);
    expect(auth.currentUser).toBe(null);
    expect(app.stateManager.isAuthenticated()).toBe(false);
    expect(fake.callsOf('stop_auth_server')).toHaveLength(1);
    expect(fake.callsOf('exchange_auth_code').length).toBe(query.includes('code=') ? 1 : 0);
    expect(auth.pendingAuthState).toBe(null);
  });

  it('a start-up link with no sign-in pending is rejected; a product link is only logged', async () => {
    const { auth } = setUp({ table: { get_startup_deep_link: `${PREFIX}?code=c&state=old`, exchange_auth_code: exchanged } });
    await auth.init();
    await auth.processDeepLink('velto://open?x=1');
    expect(fake.callsOf('exchange_auth_code')).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('unexpected deep link'), 'velto://open');
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('Rejected deep link'));
  });

  it('links arrive through deep-link-received', async () => {
    const { auth, waiting, state } = await started();
    fake.emit('deep-link-received', 42);
    fake.emit('deep-link-received', `${PREFIX}?code=c&state=${state}`);
    await waiting;
    expect(auth.currentUser?.homeAccountId).toBe('sub-1');
  });

  it('a taken port answers and shows the server text, and opens nothing', async () => {
    const taken = 'Port 8080 is already in use. Please close any application using this port and try again.';
    const { auth } = setUp({ table: { start_auth_server: { reject: taken } } });
    await auth.init();
    expect(await auth.signIn()).toEqual({ success: false, error: 'Failed to start authentication server: ' + taken });
    expect(message()).toBe('Failed to start authentication server: ' + taken);
    expect(opened).toEqual([]);
  });

  it('no browser: one sentence, the address to copy, and the copied address still signs in', async () => {
    const refusal = 'cannot open https://login.test/tenant.test/oauth2/v2.0/authorize?client_id=x: Operation not supported';
    const { auth } = setUp({ table: { 'plugin:shell|open': { reject: refusal }, exchange_auth_code: exchanged } });
    await auth.init();
    const waiting = auth.waitForAuthenticatedSession();
    expect(copyButton().classList.contains('hidden')).toBe(true);
    expect(await auth.signIn()).toEqual({ success: false, error: NO_BROWSER_TEXT });
    expect(message()).toBe(NO_BROWSER_TEXT);
    expect(copyButton().classList.contains('hidden')).toBe(false);
    // The callback server keeps running for the browser the user opens.
    expect(fake.callsOf('stop_auth_server')).toEqual([]);
    await auth.copySignInAddress();
    expect(clipboard).toEqual([opened[0]]);
    expect(copyButton().textContent).toBe('Copied');
    await auth.processDeepLink(`${PREFIX}?code=c&state=${stateOf(clipboard[0])}`);
    await waiting;
    expect(auth.currentUser?.homeAccountId).toBe('sub-1');
    expect(message()).toBe('');
    expect(copyButton().classList.contains('hidden')).toBe(true);
  });

  it('a refused clipboard says so on the copy control', async () => {
    const { auth } = setUp({ table: { 'plugin:shell|open': { reject: 'no browser' } },
      writeClipboard: async () => { throw new Error('NotAllowedError'); } });
    await auth.init();
    await auth.signIn();
    await auth.copySignInAddress();
    expect(copyButton().textContent).toBe('Copy failed');
    expect(message()).toBe(NO_BROWSER_TEXT);
  });

  it('five minutes without a session: the gate stays, says so, and Sign In still completes', async () => {
    vi.useFakeTimers();
    const { auth, app } = setUp({ table: { exchange_auth_code: exchanged }, limitMs: 1000 });
    // Runs the fake clock in 1 ms steps until the call has answered (its bridge answers on timers).
    const settled = async (promise) => {
      let over = false;
      promise.then(() => { over = true; }, () => { over = true; });
      while (!over) await vi.advanceTimersByTimeAsync(1);
      return promise;
    };
    await settled(auth.init());
    let done = false;
    const waiting = auth.waitForAuthenticatedSession().then(() => { done = true; });
    expect(app.showAuthGate).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(900);
    await settled(auth.signIn());
    await vi.advanceTimersByTimeAsync(900);
    expect(message()).toBe(WAITING_TEXT);
    await vi.advanceTimersByTimeAsync(200);
    expect(message()).toBe('Authentication timeout');
    expect(done).toBe(false);
    await settled(auth.processDeepLink(`${PREFIX}?code=c&state=${stateOf(opened[0])}`));
    await settled(waiting);
    expect(done).toBe(true);
    expect(message()).toBe('');
  });

  it('signs a deep-link session out: signed-out state, empty token, locked, then signs in again and unlocks', async () => {
    const { auth, app, waiting, state } = await started();
    await auth.processDeepLink(`${PREFIX}?code=c&state=${state}`);
    await waiting;
    await auth.signOut();
    expect(auth.currentUser).toBe(null);
    expect(app.stateManager.getAuthState()).toEqual({ isAuthenticated: false, authType: 'none', user: null, features: 'none' });
    expect(tokens()).toEqual(['at-1', '']);
    expect(app.lockApp).toHaveBeenCalledOnce();
    await auth.signIn();
    await auth.processDeepLink(`${PREFIX}?code=c&state=${stateOf(opened[1])}`);
    expect(app.unlockApp).toHaveBeenCalledOnce();
    expect(tokens()).toEqual(['at-1', '', 'at-1']);
    await vi.waitFor(() => expect(fake.callsOf('set_tool_registry_user_id').map((c) => c.args.userId)).toEqual(['sub-1', 'oid-1']));
  });
});

describe('sessions from the library cache', () => {
  const cached = { homeAccountId: 'h', localAccountId: 'l', username: 'c@x.test', name: 'Cached', idTokenClaims: {} };

  it('a cached account signs in silently with one hand-over, however often the library announces it', async () => {
    const library = new FakeLibrary({ accounts: [cached], silent: 'cached-token' });
    const { auth, app } = setUp({ library });
    await auth.init();
    await auth.waitForAuthenticatedSession();
    expect(app.showAuthGate).not.toHaveBeenCalled();
    library.emit('msal:acquireTokenSuccess', { accessToken: 'cached-token', account: cached });
    library.emit('msal:acquireTokenSuccess', { accessToken: 'cached-token', account: cached });
    await vi.waitFor(() => expect(fake.callsOf('set_tool_registry_user_id').length).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 20));
    expect(library.silentCalls).toBe(1);
    expect(tokens()).toEqual(['cached-token']);
    expect(fake.callsOf('set_tool_registry_user_id').map((c) => c.args.userId)).toEqual(['l']);
    expect(library.active).toBe(cached);
    expect(app.stateManager.getCurrentUser()).toMatchObject({ id: 'l', name: 'Cached', email: 'c@x.test' });
    // A renewed token reaches the backend.
    library.emit('msal:acquireTokenSuccess', { accessToken: 'renewed', account: cached });
    await vi.waitFor(() => expect(tokens()).toEqual(['cached-token', 'renewed']));
  });

  it('a cached account that needs interaction is dropped: the gate shows, the window stays', async () => {
    const needsInteraction = Object.assign(new Error('interaction_required: AADSTS50076'), { errorCode: 'interaction_required' });
    const library = new FakeLibrary({ accounts: [cached], silent: needsInteraction });
    const { auth, app } = setUp({ library });
    await auth.init();
    const address = window.location.href;
    auth.waitForAuthenticatedSession();
    expect(app.showAuthGate).toHaveBeenCalledOnce();
    expect(library.accounts).toEqual([]);
    expect(auth.currentUser).toBe(null);
    expect(tokens()).toEqual([]);
    expect(window.location.href).toBe(address);
  });

  it('signs a library account out through the system browser, and the gate returns', async () => {
    const library = new FakeLibrary({ accounts: [cached], silent: 't' });
    const { auth, app } = setUp({ library });
    await auth.init();
    await auth.signOut();
    expect(library.logouts).toEqual([{ account: cached, postLogoutRedirectUri: 'http://localhost:8080/callback' }]);
    expect(tokens()).toEqual(['t', '']);
    expect(app.lockApp).toHaveBeenCalledOnce();
    expect(app.stateManager.isAuthenticated()).toBe(false);
  });

  it('a redirect answer with "9002326" clears the address and starts at the gate; other errors fail the start', async () => {
    window.history.replaceState(null, '', '/callback?code=x#state=y');
    const { auth } = setUp({ library: new FakeLibrary({ redirect: new Error('AADSTS9002326: cross-origin') }) });
    await auth.init();
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/callback');
    const failing = setUp({ library: new FakeLibrary({ redirect: new Error('boom') }) });
    await expect(failing.auth.init()).rejects.toThrow('Failed to initialize MSAL: boom');
    const invalid = new AuthManager({ stateManager: new AppStateManager() }, { settings: { ...settings, clientId: '' } });
    await expect(invalid.init()).rejects.toThrow('MSAL configuration is invalid. Check environment variables.');
  });
});

describe('ToolRegistryService', () => {
  it.each([
    ['no auth manager', () => ({}), { success: false, message: 'AuthManager not available' }],
    ['no current user', () => ({ authManager: { currentUser: null } }), { success: false, message: 'No current user found' }],
    ['a user', () => ({ authManager: { currentUser: { localAccountId: 'l1' } } }), { success: true, message: 'User ID set successfully' }],
  ])('initializeWithCurrentUser with %s', async (_, app, answer) => {
    setUp();
    const service = new ToolRegistryService((c, a) => window.__VELTO_IPC__.invoke(c, a), app);
    expect(await service.initializeWithCurrentUser()).toEqual(answer);
    expect(service.getCachedUserId()).toBe(answer.success ? 'l1' : null);
  });

  it('setUserId: required, sent once per id, failures rethrown; ensure shares one initialisation', async () => {
    setUp({ table: { set_tool_registry_user_id: { ok: true } } });
    const invoke = (c, a) => window.__VELTO_IPC__.invoke(c, a);
    const service = new ToolRegistryService(invoke, () => ({ authManager: { currentUser: { localAccountId: 'l1' } } }));
    await expect(service.setUserId('')).rejects.toThrow('User ID is required');
    expect(await service.setUserId('a')).toEqual({ ok: true });
    expect(await service.setUserId('a')).toEqual({ success: true, message: 'User ID already set' });
    expect(fake.callsOf('set_tool_registry_user_id')).toHaveLength(1);
    fake.set('set_tool_registry_user_id', { reject: 'locked' });
    await expect(service.setUserId('b')).rejects.toBe('locked');
    expect(service.getCachedUserId()).toBe('a');

    const fresh = new ToolRegistryService(invoke, () => ({ authManager: { currentUser: { localAccountId: 'l1' } } }));
    fake.set('set_tool_registry_user_id', null);
    const before = fake.callsOf('set_tool_registry_user_id').length;
    expect(await Promise.all([fresh.ensureUserIdInitialized(), fresh.ensureUserIdInitialized()])).toEqual([true, true]);
    expect(fake.callsOf('set_tool_registry_user_id').length - before).toBe(1);
    expect(fresh.getCurrentUserId()).toBe('l1');
    expect(fresh.isInitialized()).toBe(true);
  });
});
