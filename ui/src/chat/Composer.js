// The chat's input box: Enter sends (Shift+Enter and IME composition do not), the box grows
// with its content, and the counter and send button follow the character limit.
import { Disposables } from '../lib/shared/Disposables.js';

export const MAX_CHARS = 8000;
const WARNING_THRESHOLD = 20;
const MIN_HEIGHT = 100;

export class Composer {
  constructor(onSend, { logger = console } = {}) {
    this.onSend = onSend;
    this.maxChars = MAX_CHARS;
    this.warningThreshold = WARNING_THRESHOLD;
    this.logger = logger;
    this.listeners = new Disposables();
  }

  attach() {
    this.detach();
    const input = document.getElementById('assistant-input');
    const send = document.getElementById('assistant-send-btn');
    const on = (target, event, handler) => this.listeners.listen(target, event, handler);
    if (input) {
      on(input, 'keydown', (event) => {
        if (event.key !== 'Enter' || event.shiftKey) return;
        // An IME's Enter confirms the composed characters; it is no send.
        if (event.isComposing || event.keyCode === 229) return;
        event.preventDefault();
        this.onSend();
      });
      on(input, 'input', () => this.update(input));
    }
    if (send) on(send, 'click', () => this.onSend());
  }

  detach() {
    this.listeners.dispose();
  }

  /** The box's height, the buttons' place and the counter after a change of its text. */
  update(input = document.getElementById('assistant-input')) {
    if (!input) return;
    input.style.minHeight = '0';
    input.style.height = '0';
    const scrollHeight = input.scrollHeight;
    input.style.minHeight = '';
    const height = Math.max(MIN_HEIGHT, scrollHeight);
    input.style.height = `${height}px`;
    this.logger.log?.('[Composer] scrollHeight:', scrollHeight, height);
    this.updateButtonPositions(input);
    this.updateCharacterCounter(this.maxChars - input.value.length);
  }

  updateButtonPositions(input) {
    const row = input?.closest('.pavin-input-row') ?? document;
    for (const button of row.querySelectorAll('.pavin-tools-btn-input, .pavin-send-btn')) {
      button.style.top = '';
      button.style.bottom = '12px';
    }
  }

  updateCharacterCounter(remaining) {
    const input = document.getElementById('assistant-input');
    const send = document.getElementById('assistant-send-btn');
    if (!input || !send) return;
    if (remaining <= 0) {
      send.disabled = true;
      send.title = 'Message too long';
    } else if (remaining <= this.warningThreshold) {
      send.disabled = false;
      send.title = `${remaining} characters remaining`;
      send.classList.add('warning');
    } else {
      send.disabled = false;
      send.title = 'Send message';
      send.classList.remove('warning');
    }
    const counter = document.getElementById('pavin-char-counter');
    const count = document.getElementById('char-count');
    if (!counter || !count) return;
    if (remaining <= this.warningThreshold) {
      counter.classList.add('visible');
      count.textContent = `${remaining} characters left`;
    } else {
      counter.classList.remove('visible');
    }
  }
}
