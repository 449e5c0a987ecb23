// Signs the user in and hands the session to the native side: the access token to the backend
// client, the user id to the chat tool registry. The sign-in runs in the system browser with
// PKCE; its answer comes back as a deep link. Accounts in the identity library's own cache are
// signed in silently at start. The window itself never navigates to the provider.
import { CacheLookupPolicy, EventType, InteractionRequiredAuthError, LogLevel, PublicClientApplication } from '@azure/msal-browser';
import { getErrorMessage } from '../lib/shared/helpers.js';
import { createAzureApiService } from '../services/azureApiService.js';
import { openInBrowser } from '../services/desktop.js';
import { createSignInCommands } from '../services/signInCommands.js';
import { ToolRegistryService } from '../services/toolRegistryService.js';
import { accountFromClaims, decodeIdTokenClaims, mapUserInfo } from './account.js';
import { setGateMessage, showCopyOutcome } from './gateMessage.js';
import { codeChallengeS256, createCodeVerifier, generateGuid } from './pkce.js';
import { signInSettings } from './settings.js';

export const SIGN_IN_LIMIT_MS = 5 * 60 * 1000;
export const WAITING_TEXT = 'Please complete sign-in in your browser';
export const NO_BROWSER_TEXT = 'No web browser could be opened.';
const TOKEN_EVENTS = new Set([EventType.LOGIN_SUCCESS, EventType.ACQUIRE_TOKEN_SUCCESS, 'msal:ssoSilentSuccess']);

export class AuthManager {
  constructor(owner, {
    settings = signInSettings(),
    invoke,
    listen,
    openUrl = openInBrowser,
    writeClipboard = (text) => navigator.clipboard.writeText(text),
    createClient = (config) => new PublicClientApplication(config),
    azureApi = createAzureApiService(invoke),
    toolRegistry = new ToolRegistryService(invoke, () => owner),
    limitMs = SIGN_IN_LIMIT_MS,
  } = {}) {
    this.owner = owner;
    this.settings = settings;
    this.io = { commands: createSignInCommands({ invoke, listen }), openUrl, writeClipboard, createClient, azureApi, toolRegistry };
    this.limitMs = limitMs;
    this.msalInstance = null;
    this.initialized = false;
    this.currentUser = null;
    this.authWaitResolver = null;
    this.pendingAuthState = null;
    this.pendingVerifier = null;
    this.pendingAddress = null;
    this.lastToken = null;
    this.handOvers = Promise.resolve();
    this.waitedOnce = false;
    this.locked = false;
    this.signingOut = false;
    this.signOutWork = null;
    this.timeoutTimer = null;
    this.unlistenDeepLink = null;
    this.eventCallbackId = null;
  }

  get stateManager() { return this.owner?.stateManager ?? null; }

  async init() {
    try {
      const { clientId, authority } = this.settings;
      if (!clientId || !authority) throw new Error('MSAL configuration is invalid. Check environment variables.');
      const redirectAnswer = await this.#startLibrary();
      if (redirectAnswer?.account) {
        await this.#handOverFromLibrary(redirectAnswer.accessToken, redirectAnswer.account);
      } else if (this.msalInstance.getAllAccounts().length > 0) {
        try {
          await this.handleAuthenticationSuccess();
        } catch {
          await this.#dropLibraryAccount();
        }
      } else {
        this.updateAuthState(false);
      }
      await this.#listenForDeepLinks();
    } catch (error) {
      console.error('[AuthManager] Initialization failed:', error);
      throw error;
    }
  }

  async #startLibrary() {
    try {
      this.msalInstance = this.io.createClient(this.#libraryConfig());
      await this.msalInstance.initialize();
      this.initialized = true;
      let answer = null;
      try {
        answer = await this.msalInstance.handleRedirectPromise();
      } catch (error) {
        if (!getErrorMessage(error).includes('9002326')) throw error;
        window.history.replaceState(null, '', window.location.pathname);
      }
      // Account changes in other windows reach this library on its own (storage events).
      this.eventCallbackId = this.msalInstance.addEventCallback((event) => this.#onLibraryEvent(event));
      return answer;
    } catch (error) {
      console.error('[AuthManager] MSAL initialization failed:', error);
      throw new Error('Failed to initialize MSAL: ' + getErrorMessage(error));
    }
  }

  #libraryConfig() {
    const { clientId, authority, knownAuthority, redirectUri } = this.settings;
    return {
      auth: {
        clientId,
        authority,
        knownAuthorities: [knownAuthority],
        redirectUri,
        postLogoutRedirectUri: redirectUri,
        // Only the sign-out address goes to the system browser; the window stays where it is.
        onRedirectNavigate: (url) => {
          if (!this.signingOut) return true;
          Promise.resolve(this.io.openUrl(url)).catch((error) => console.error('[AuthManager] Failed to open sign-out page:', error));
          return false;
        },
      },
      cache: { cacheLocation: 'localStorage' },
      system: {
        loggerOptions: {
          logLevel: LogLevel.Error,
          piiLoggingEnabled: false,
          loggerCallback: (level, message, containsPii) => {
            if (!containsPii && level === LogLevel.Error) console.error('[MSAL] ' + message);
          },
        },
      },
    };
  }

  // The library announces every silent acquisition, cache hits included: the event's own token
  // is handed over, never a new acquisition (which would announce itself again).
  #onLibraryEvent({ eventType, payload } = {}) {
    if (TOKEN_EVENTS.has(eventType)) {
      if (!payload?.accessToken || !payload.account || this.signingOut) return;
      this.#handOverFromLibrary(payload.accessToken, payload.account)
        .catch((error) => console.error('[AuthManager] Error handling authentication success:', error));
    } else if (eventType === EventType.LOGOUT_SUCCESS) {
      this.#signedOut().catch((error) => console.error('[AuthManager] Sign-out handling failed:', error));
    }
  }

  async #listenForDeepLinks() {
    try {
      this.unlistenDeepLink = await this.io.commands.onDeepLink((event) => {
        if (typeof event?.payload !== 'string') return;
        this.processDeepLink(event.payload).catch(() => {});
      });
    } catch (error) {
      console.error('[AuthManager] ✗ FAILED to setup deep link handler:', error);
      console.error('[AuthManager] Error details:', JSON.stringify(error, Object.getOwnPropertyNames(Object(error))));
      throw error;
    }
    try {
      const link = await this.io.commands.startupDeepLink();
      if (link) await this.processDeepLink(link).catch(() => {});
    } catch (error) {
      console.error('[AuthManager] Error checking startup deep link:', error);
    }
  }

  async signIn() {
    try {
      await this.io.commands.startServer();
    } catch (error) {
      console.error('[AuthManager] ✗ Failed to start auth server:', error);
      const text = 'Failed to start authentication server: ' + getErrorMessage(error);
      setGateMessage(text);
      return { success: false, error: text };
    }
    let state = null;
    try {
      state = generateGuid();
      const verifier = createCodeVerifier();
      const address = this.buildAuthorizeUrl(state, await codeChallengeS256(verifier));
      this.pendingAuthState = state;
      this.pendingVerifier = verifier;
      this.pendingAddress = address;
      this.#restartTimeout();
      try {
        await this.io.openUrl(address);
      } catch (error) {
        // The opener's text names the whole address; the console keeps it. The sign-in stays
        // pending, so the copied address completes it from any browser on this machine.
        console.error('[AuthManager] Failed to open the browser:', error);
        setGateMessage(NO_BROWSER_TEXT, { offerCopy: true });
        return { success: false, error: NO_BROWSER_TEXT };
      }
      setGateMessage(WAITING_TEXT);
      return { success: true, message: WAITING_TEXT };
    } catch (error) {
      console.error('[AuthManager] Sign-in error:', error);
      if (state && this.pendingAuthState === state) this.#clearPending();
      await this.#stopServer();
      const text = getErrorMessage(error);
      setGateMessage(text);
      return { success: false, error: text };
    }
  }

  // The gate's copy control: the pending sign-in's address, for a browser the user opens.
  async copySignInAddress() {
    if (!this.pendingAddress) return;
    try {
      await this.io.writeClipboard(this.pendingAddress);
      showCopyOutcome(true);
    } catch (error) {
      console.error('[AuthManager] Failed to copy the sign-in address:', error);
      showCopyOutcome(false);
    }
  }

  async signUp() {
    console.log('[AuthManager] Starting sign-up flow (same as sign-in)...');
    return this.signIn();
  }

  buildAuthorizeUrl(state, codeChallenge) {
    const { authority, clientId, redirectUri, scopes } = this.settings;
    const query = new URLSearchParams([
      ['client_id', clientId], ['response_type', 'code'], ['redirect_uri', redirectUri],
      ['scope', scopes.join(' ')], ['state', state], ['response_mode', 'query'], ['prompt', 'select_account'],
      ['code_challenge', codeChallenge], ['code_challenge_method', 'S256'],
    ]);
    return `${authority}/oauth2/v2.0/authorize?${query}`;
  }

  async processDeepLink(link) {
    const { deepLinkPrefix } = this.settings;
    if (typeof link !== 'string' || !link.startsWith(deepLinkPrefix)) {
      console.warn('[AuthManager] ⚠️  Received unexpected deep link:', String(link).split('?')[0]);
      return;
    }
    let params;
    try {
      params = new URL(link).searchParams;
    } catch (error) {
      console.error('[AuthManager] Error processing deep link:', error);
      throw error;
    }
    const [code, state, error, description] = ['code', 'state', 'error', 'error_description'].map((k) => params.get(k));
    console.log('[AuthManager] Extracted from deep link:',
      { hasCode: !!code, hasState: !!state, hasError: !!error, hasErrorDescription: !!description });
    // Compared and cleared before the first wait: of two links with one state only the first
    // is exchanged. A link for no pending sign-in leaves the pending one (and its server) alone.
    if (!state || !this.pendingAuthState || state !== this.pendingAuthState) {
      console.warn('[AuthManager] Rejected deep link: the returned state does not match the pending sign-in');
      throw new Error('State mismatch: the returned state does not match the pending sign-in');
    }
    const verifier = this.pendingVerifier;
    this.#clearPending();
    try {
      if (error) {
        console.error('[AuthManager] OAuth error from provider:', error);
        throw new Error(description || error);
      }
      if (!code) throw new Error('No authorization code received');
      const { authority, clientId, redirectUri, scopes } = this.settings;
      const tokens = await this.io.commands.exchangeCode(
        { authority, clientId, code, redirectUri, scope: scopes.join(' '), codeVerifier: verifier });
      console.log('[AuthManager] Token data:',
        { hasAccessToken: !!tokens?.access_token, hasIdToken: !!tokens?.id_token, expiresIn: tokens?.expires_in });
      if (!tokens?.id_token) {
        console.error('[AuthManager] No ID token received from Microsoft');
        console.error('[AuthManager] This usually means the openid scope was not requested');
        throw new Error('No ID token received. Please ensure openid scope is requested.');
      }
      const claims = decodeIdTokenClaims(tokens.id_token);
      console.log('[AuthManager] ID token claims:',
        { sub: claims.sub, name: claims.name, email: claims.email ?? claims.preferred_username, tid: claims.tid });
      const account = accountFromClaims(claims, authority);
      await this.#handOver(tokens.access_token, account, account.homeAccountId, () => this.msalInstance?.setActiveAccount(account));
      await this.#stopServer();
    } catch (failure) {
      console.error('[AuthManager] Error processing deep link:', failure);
      await this.#stopServer();
      setGateMessage('Sign-in failed: ' + getErrorMessage(failure));
      throw failure;
    }
  }

  async handleAuthenticationSuccess() {
    const accounts = this.msalInstance?.getAllAccounts() ?? [];
    if (accounts.length === 0) {
      console.warn('[AuthManager] No accounts found after authentication');
      return;
    }
    try {
      const token = await this.getAccessToken(true);
      await this.#handOverFromLibrary(token, accounts[0]);
    } catch (error) {
      console.error('[AuthManager] Error handling authentication success:', error);
      throw error;
    }
  }

  // The window never leaves the page for the provider: a token that needs interaction fails
  // here, and the user signs in again from the gate (noRedirect is kept for callers).
  async getAccessToken(noRedirect = false) {
    void noRedirect;
    if (!this.initialized) throw new Error('AuthManager not initialized');
    const account = this.msalInstance.getAllAccounts()[0];
    if (!account) throw new Error('No accounts found. Please sign in.');
    try {
      // Renewal through the refresh token only: the page allows no frames, so the library's
      // hidden-frame fallback could only wait out its own time-out before failing.
      const result = await this.msalInstance.acquireTokenSilent({
        scopes: this.settings.scopes, account, cacheLookupPolicy: CacheLookupPolicy.AccessTokenAndRefreshToken,
      });
      return result.accessToken;
    } catch (error) {
      if (error instanceof InteractionRequiredAuthError) console.warn('[AuthManager] Sign-in needs interaction:', error.errorCode);
      else console.error('[AuthManager] Token acquisition failed:', error);
      throw error;
    }
  }

  #handOverFromLibrary(token, account) {
    return this.#handOver(token, account, account.localAccountId, () => this.msalInstance.setActiveAccount(account));
  }

  // One hand-over at a time: token stored, registry user id set, then the session exists.
  #handOver(token, account, registryId, markActive) {
    const run = async () => {
      if (!token) throw new Error('No access token received');
      // The same token again for the signed-in account: nothing to hand over.
      if (token === this.lastToken && this.currentUser?.homeAccountId === account.homeAccountId) return;
      if (token !== this.lastToken) {
        await this.io.azureApi.storeAuthToken(token);
        this.lastToken = token;
      }
      await this.io.toolRegistry.setUserId(registryId);
      markActive();
      this.currentUser = account;
      this.updateAuthState(true);
      this.#sessionReady();
    };
    const result = this.handOvers.then(run);
    this.handOvers = result.catch(() => {});
    return result;
  }

  #sessionReady() {
    clearTimeout(this.timeoutTimer);
    setGateMessage('');
    if (this.authWaitResolver) {
      const resolve = this.authWaitResolver;
      this.authWaitResolver = null;
      this.waitedOnce = true;
      resolve();
    } else if (this.waitedOnce && this.locked) {
      this.locked = false;
      // Signed in again after a sign-out: the start no longer waits, so its last steps run here.
      this.io.toolRegistry.initializeWithCurrentUser()
        .then((answer) => { if (!answer.success) console.warn('[AuthManager] Failed to set the tool registry user:', answer.message); });
      this.owner?.unlockApp?.();
    }
  }

  async #dropLibraryAccount() {
    const account = this.msalInstance.getAllAccounts()[0];
    console.warn('[AuthManager] Cached account could not be signed in silently; signing in from the gate');
    try {
      await this.msalInstance.clearCache({ account });
    } catch (error) {
      console.error('[AuthManager] Failed to drop cached account:', error);
    }
    this.currentUser = null;
    this.updateAuthState(false);
  }

  waitForAuthenticatedSession() {
    if (this.currentUser) {
      this.waitedOnce = true;
      return Promise.resolve();
    }
    this.owner?.showAuthGate?.();
    this.#restartTimeout();
    return new Promise((resolve) => { this.authWaitResolver = resolve; });
  }

  // Five minutes without a session (from the gate or the last sign-in start) say so on the gate;
  // the gate stays and Sign In still works.
  #restartTimeout() {
    clearTimeout(this.timeoutTimer);
    if (this.currentUser) return;
    this.timeoutTimer = setTimeout(() => {
      if (this.currentUser) return;
      console.warn('[AuthManager] Authentication timeout: no sign-in yet, the sign-in gate stays open');
      setGateMessage('Authentication timeout');
    }, this.limitMs);
  }

  async signOut() {
    try {
      const account = this.msalInstance?.getAllAccounts()[0];
      if (account) {
        this.signingOut = true;
        try {
          await this.msalInstance.logoutRedirect({ account, postLogoutRedirectUri: this.settings.redirectUri });
        } finally {
          this.signingOut = false;
        }
      }
      await this.#signedOut();
    } catch (error) {
      console.error('[AuthManager] Sign-out failed:', error);
      throw error;
    }
  }

  // Both the library's sign-out event and signOut itself end here; the second caller shares
  // the first one's work.
  #signedOut() {
    if (this.currentUser === null && this.lastToken === null) return this.signOutWork ?? Promise.resolve();
    this.currentUser = null;
    this.lastToken = null;
    this.signOutWork = (async () => {
      this.msalInstance?.setActiveAccount(null);
      this.updateAuthState(false);
      try {
        await this.io.azureApi.storeAuthToken('');
      } catch (error) {
        console.error('[AuthManager] Failed to clear the backend token:', error);
      }
      setGateMessage('');
      this.locked = true;
      this.owner?.lockApp?.();
      this.#restartTimeout();
    })();
    return this.signOutWork;
  }

  async #stopServer() {
    try {
      await this.io.commands.stopServer();
    } catch (error) {
      console.error('[AuthManager] Failed to stop auth server:', error);
    }
  }

  #clearPending() {
    this.pendingAuthState = null;
    this.pendingVerifier = null;
    this.pendingAddress = null;
  }

  updateAuthState(signedIn) {
    this.stateManager?.setAuthState({
      isAuthenticated: signedIn,
      authType: signedIn ? 'entra-id' : 'none',
      user: signedIn && this.currentUser ? mapUserInfo(this.currentUser) : null,
      features: signedIn ? 'basic' : 'none',
    });
  }

  mapUserInfo(account) { return mapUserInfo(account); }
  generateGuid() { return generateGuid(); }

  cleanup() {
    clearTimeout(this.timeoutTimer);
    this.unlistenDeepLink?.();
    this.unlistenDeepLink = null;
    if (this.eventCallbackId) this.msalInstance?.removeEventCallback(this.eventCallbackId);
    this.eventCallbackId = null;
  }
}
