// The sign-in's random values and the PKCE proof key (S256): all from the browser's CSPRNG.

const toBase64Url = (bytes) => btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

/** xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, every x a random hex digit, y one of 8, 9, a, b. */
export function generateGuid(random = crypto) {
  const bytes = random.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A code verifier: 32 random bytes in base64url (43 characters). */
export function createCodeVerifier(random = crypto) {
  return toBase64Url(random.getRandomValues(new Uint8Array(32)));
}

/** The S256 challenge of a verifier: base64url of its SHA-256. */
export async function codeChallengeS256(verifier, subtle = crypto.subtle) {
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return toBase64Url(new Uint8Array(digest));
}
