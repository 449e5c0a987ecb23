// ID token claims and the account and user records made of them.

/** The claims of a JWT: its second part, base64url (padding optional), as UTF-8 JSON. */
export function decodeIdTokenClaims(idToken) {
  const part = typeof idToken === 'string' ? idToken.split('.')[1] : undefined;
  if (!part) throw new Error('Invalid ID token: no claims part');
  const base64 = part.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(base64 + '='.repeat((4 - (base64.length % 4)) % 4));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
}

/** The library's account shape for a session that came through a deep link. */
export function accountFromClaims(claims, authority) {
  const host = authority.replace(/^https:\/\//, '').split('/')[0];
  const lastSegment = authority.replace(/\/+$/, '').split('/').pop();
  return {
    homeAccountId: claims.sub,
    environment: host,
    tenantId: claims.tid ?? lastSegment,
    username: claims.preferred_username ?? claims.email ?? claims.sub,
    localAccountId: claims.oid ?? claims.sub,
    name: claims.name,
    idTokenClaims: claims,
  };
}

/** The user record of the page's auth state. */
export function mapUserInfo(account) {
  const claims = account?.idTokenClaims ?? {};
  return {
    id: account.localAccountId,
    name: account.name || account.username,
    firstName: claims.given_name ?? '',
    lastName: claims.family_name ?? null,
    username: account.username,
    email: account.username,
    features: 'basic',
  };
}
