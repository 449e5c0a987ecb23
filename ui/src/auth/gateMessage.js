// The one line of text under the gate's buttons: how the last sign-in attempt stands.
export function setGateMessage(text) {
  const line = document.getElementById('auth-gate-message');
  if (line) line.textContent = text ?? '';
}
