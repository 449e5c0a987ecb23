// The line under the gate's buttons: how the last sign-in attempt stands. When no browser could
// be opened, the control beside it copies the sign-in address for a browser of the user's own.
const COPY_ADDRESS_TEXT = 'Copy sign-in address';
const COPY_RESET_MS = 1500;

const copyButton = () => document.getElementById('auth-copy-address-btn');

export function setGateMessage(text, { offerCopy = false } = {}) {
  const line = document.getElementById('auth-gate-message');
  if (line) line.textContent = text ?? '';
  const button = copyButton();
  if (!button) return;
  clearTimeout(button.copyTimer);
  button.textContent = COPY_ADDRESS_TEXT;
  button.classList.toggle('hidden', !offerCopy);
}

// The copy control says for a moment whether the address reached the clipboard.
export function showCopyOutcome(copied) {
  const button = copyButton();
  if (!button) return;
  button.textContent = copied ? 'Copied' : 'Copy failed';
  clearTimeout(button.copyTimer);
  button.copyTimer = setTimeout(() => { button.textContent = COPY_ADDRESS_TEXT; }, COPY_RESET_MS);
}
