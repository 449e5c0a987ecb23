// The sign-in settings the page was built with (the native build's cache values).
/* global __VELTO_SETTINGS__ */
const built = __VELTO_SETTINGS__;

export const ENVIRONMENT = 'prod';
export const REDIRECT_URI = 'http://localhost:8080/callback';
export const SCOPES = Object.freeze(['openid', 'profile', 'email', `api://velto-api-${ENVIRONMENT}/Chat.Use`]);

/** The settings record AuthManager works with; tests pass their own. */
export function signInSettings(overrides = {}) {
  const clientId = overrides.clientId ?? built.clientId;
  const authority = overrides.authority ?? built.authority;
  return {
    clientId,
    authority,
    knownAuthority: authority ? new URL(authority).host : '',
    redirectUri: REDIRECT_URI,
    scopes: [...SCOPES],
    deepLinkPrefix: `msal${clientId}://auth`,
  };
}
