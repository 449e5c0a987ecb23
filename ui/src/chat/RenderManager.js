// The chat view's markup: the welcome or chat layout, and one element per list entry.
import { el, icon } from '../lib/shared/el.js';
import { detectStructuredContent } from './rendering/detectStructuredContent.js';
import { MarkdownRenderer } from './rendering/MarkdownRenderer.js';
import { fillMessageContent } from './rendering/messageContent.js';

export const THINKING_PHRASES = Object.freeze(['Thinking...', 'Working...', 'Processing...', 'Calculating...',
  'Analyzing...', 'Discombobulating...', 'Contemplating...', 'Ruminating...', 'Cogitating...', 'Pondering...']);

const isBlank = (text) => !String(text ?? '').trim();
const isStreaming = (record) => !!(record.isStreaming || record.streaming);
const roleClass = (role) => (role === 'user' ? 'user-message' : role === 'system' ? 'system-message' : 'assistant-message');

// Gives `target` the attributes of `source`, and only those.
function copyAttributes(source, target) {
  for (const name of target.getAttributeNames()) if (!source.hasAttribute(name)) target.removeAttribute(name);
  for (const name of source.getAttributeNames()) {
    const value = source.getAttribute(name);
    if (target.getAttribute(name) !== value) target.setAttribute(name, value);
  }
}

export class RenderManager {
  constructor({ random = Math.random } = {}) {
    this.random = random;
    this.messages = [];
  }

  setMessages(messages) { this.messages = messages; }

  /** Whether the entry shows the thinking line; draws and keeps its phrase when it does. */
  thinkingPhraseOf(record, isLast) {
    if (record.role === 'user' || !isStreaming(record) || !isLast || !isBlank(record.content)) return null;
    if (!record.thinkingPhrase) {
      record.thinkingPhrase = THINKING_PHRASES[Math.floor(this.random() * THINKING_PHRASES.length)];
    }
    return record.thinkingPhrase;
  }

  /** What an entry's element depends on, compared value by value: equal keys give equal elements. */
  entryKey(record, index, isLast) {
    const phrase = this.thinkingPhraseOf(record, isLast);
    return [index, record.role, String(record.content ?? ''), isStreaming(record), record.queryId ?? null, phrase];
  }

  renderEntry(record, index, isLast, fill = fillMessageContent) {
    const phrase = this.thinkingPhraseOf(record, isLast);
    const entry = el('div', { className: roleClass(record.role), 'data-message-index': index });
    const content = el('div', { className: 'message-content' });
    const notUser = record.role !== 'user';
    if (notUser && isStreaming(record)) content.classList.add('streaming');
    fill(content, record.content);
    entry.append(content);
    if (notUser && record.queryId && !isStreaming(record) && !isBlank(record.content)) {
      entry.append(el('div', { className: 'message-feedback' },
        el('button', { className: 'rate-reply-btn', 'data-query-id': record.queryId, type: 'button' },
          'Rate this Reply')));
    }
    if (phrase) {
      const line = el('div', { className: 'pavin-tool-inline-running text-shimmer' }, phrase);
      line.style.setProperty('--spread', `${2 * phrase.length}px`);
      entry.append(el('div', { className: 'streaming-indicator' }, line));
    }
    return entry;
  }

  /**
   * Brings an entry element drawn for an earlier state of a reply up to date in place when the
   * reply is Markdown only, before and now: its finished blocks keep their nodes, so a growing
   * reply costs only its tail. Answers false when the entry must be rendered afresh.
   */
  patchEntry(node, record, index, isLast) {
    if (record.role === 'user') return false;
    const content = node.firstElementChild;
    const markdown = content?.firstElementChild;
    if (!content?.classList.contains('message-content') || content.childNodes.length !== 1
      || !markdown?.classList.contains('markdown-content')) return false;
    const found = detectStructuredContent(record.content ?? '');
    if (found.type !== 'markdown') return false;
    const fresh = this.renderEntry(record, index, isLast, () => {});
    copyAttributes(fresh, node);
    copyAttributes(fresh.firstElementChild, content);
    MarkdownRenderer.stream(markdown, found.content);
    while (content.nextSibling) content.nextSibling.remove();
    node.append(...[...fresh.childNodes].slice(1));
    return true;
  }

  /** Fresh elements of the whole list. */
  renderList(messages = this.messages) {
    return messages.map((record, i) => this.renderEntry(record, i, i === messages.length - 1));
  }

  renderView(greetingMarkup, hasEntries) {
    const container = el('div', { className: `pavin-chat-container ${hasEntries ? 'chat-mode' : 'welcome-mode'}` });
    const area = el('div', { className: 'pavin-messages-area', id: 'pavin-messages-area' });
    if (!hasEntries) {
      area.append(el('div', { className: 'pavin-welcome-state' },
        el('div', { className: 'pavin-welcome-content' },
          el('div', { id: 'metaballs-container', className: 'metaballs-container' }),
          el('div', { className: 'pavin-welcome-title', id: 'greeting-text' }))));
    }
    const input = el('textarea', {
      id: 'assistant-input', className: 'pavin-message-input', spellcheck: 'false', autocorrect: 'off',
      autocapitalize: 'off', autocomplete: 'off', placeholder: hasEntries ? 'Ask me anything...' : 'Ask Velto...',
      rows: 1, maxlength: 8000,
    });
    const section = el('div', { className: 'pavin-input-section' },
      el('div', { className: 'pavin-input-wrapper' },
        el('div', { className: 'pavin-input-container' },
          el('div', { className: 'pavin-dropdown', id: 'pavin-tools-dropdown' },
            el('div', { id: 'tools-dropdown-content' }, el('div', { className: 'pavin-dropdown-item' }, 'Loading tools...'))),
          el('div', { className: 'pavin-input-row' },
            el('button', { type: 'button', id: 'pavin-tools-btn-input', className: 'pavin-tools-btn-input', title: 'Tools' },
              icon('fas fa-th-large')),
            input,
            el('button', { type: 'button', id: 'assistant-send-btn', className: 'pavin-send-btn' },
              icon('fas fa-paper-plane'))),
          el('div', { className: 'pavin-bottom-row' },
            el('div', { className: 'pavin-char-counter', id: 'pavin-char-counter' },
              el('span', { className: 'char-count', id: 'char-count' }))))));
    container.append(area, section);
    return container;
  }
}
