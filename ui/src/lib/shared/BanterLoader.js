// The nine-box loader overlay drawn into a container.
import { el } from './el.js';

export class BanterLoader {
  constructor(container, options = {}) {
    this.container = container;
    this.options = { text: 'Loading...', showText: true, showCancelButton: false, onCancel: null, ...options };
    this.loaderElement = null;
    this.isVisible = false;
  }

  show(text) {
    if (this.isVisible) return;
    if (text !== undefined) this.options.text = text;
    const boxes = Array.from({ length: 9 }, () => el('div', { className: 'banter-loader__box' }));
    const column = el('div', { className: 'banter-loader-container' }, el('div', { className: 'banter-loader' }, boxes));
    if (this.options.showText) column.append(el('div', { className: 'banter-loader-text' }, this.options.text));
    if (this.options.showCancelButton) {
      const cancel = el('button', { className: 'banter-loader-cancel-btn', type: 'button' }, 'Cancel');
      cancel.addEventListener('click', () => this.options.onCancel?.());
      column.append(cancel);
    }
    this.loaderElement = el('div', { className: 'banter-loader-overlay' }, column);
    this.container.append(this.loaderElement);
    this.isVisible = true;
  }

  hide() {
    if (!this.isVisible) return;
    this.loaderElement?.remove();
    this.loaderElement = null;
    this.isVisible = false;
  }

  updateText(text) {
    if (!this.isVisible) return;
    const line = this.loaderElement.querySelector('.banter-loader-text');
    if (line) line.textContent = text;
  }

  destroy() { this.hide(); }
}
