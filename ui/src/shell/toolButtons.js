// Tool and option buttons of the sidebars.
import { el, icon } from '../lib/shared/el.js';

export function toolButton(tool, onClick) {
  const button = el('button', {
    className: 'tool-btn', type: 'button', title: tool.description,
    'data-tool-id': tool.id, 'data-tool-name': tool.name,
  },
  el('div', { className: 'tool-icon' }, icon(tool.icon)),
  el('div', { className: 'tool-text' }, el('div', { className: 'tool-name' }, tool.name)));
  button.addEventListener('click', () => onClick(tool));
  return button;
}

export function toolOptionButton(tool, option, onClick) {
  const button = el('button', { className: 'tool-option-btn', type: 'button' },
    el('div', { className: 'tool-option-icon' }, icon(option.icon)),
    el('div', { className: 'tool-option-content' },
      el('div', { className: 'tool-option-name' }, option.name),
      el('div', { className: 'tool-option-description' }, option.description)));
  button.addEventListener('click', () => onClick(tool, option));
  return button;
}

/** In the next frame, marks the button of the tool named `name` (and only it) active. */
export function markActiveToolButton(name) {
  requestAnimationFrame(() => {
    for (const button of document.querySelectorAll('.tool-btn')) {
      button.classList.toggle('active', !!name && button.getAttribute('data-tool-name') === name);
    }
  });
}
