// The start failed: everything but the title bar makes way for the error, so the window can
// still be moved and closed from its own controls.
import { el } from '../lib/shared/el.js';
import { getErrorMessage } from '../lib/shared/helpers.js';

export function showFailureScreen(error, doc = document) {
  console.error('Failed to start application:', error);
  const titleBar = doc.querySelector('.custom-title-bar');
  const screen = el('div', { id: 'failure-screen', className: 'failure-screen' },
    el('h2', {}, 'Application Failed to Start'),
    el('p', {}, 'Error: ' + getErrorMessage(error)),
    el('p', {}, 'Please check the console for more details.'));
  doc.body.replaceChildren(...(titleBar ? [titleBar] : []), screen);
  return screen;
}
