// Brings the message list in line with the conversation. Entries whose record did not change
// keep their elements (drawn charts, selections and copy states survive); a changed entry is
// rendered again, at most once per frame however many chunks arrive; charts whose canvas left
// the document are released. The result equals rendering the whole list afresh.
import { DynamicChart } from './rendering/DynamicChart.js';
import { Timers } from './Timers.js';

const STREAM_SCROLL_THROTTLE_MS = 150;
const USER_SCROLL_DELAY_MS = 100;

const sameKey = (a, b) => a.length === b.length && a.every((value, i) => value === b[i]);

export class MessageStateManager {
  constructor(renderManager, scrollManager, { now = () => Date.now() } = {}) {
    this.renderManager = renderManager;
    this.scrollManager = scrollManager;
    this.now = now;
    this.messagesContainer = null;
    this.messages = [];
    this.entries = [];
    this.lastStreamingScroll = 0;
    this.throttle = STREAM_SCROLL_THROTTLE_MS;
    this.hadStreaming = false;
    this.frame = null;
    this.timers = new Timers();
  }

  setMessages(messages) { this.messages = messages; }

  setMessagesContainer(element) {
    if (element !== this.messagesContainer) this.entries = [];
    this.messagesContainer = element;
  }

  /** Asks for an update in the next frame; several requests in one frame make one update. */
  scheduleUpdate() {
    if (this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.update();
    });
  }

  /** Writes the whole list into the area now (the welcome state goes). */
  renderAll() {
    if (!this.messagesContainer) return;
    this.entries = [];
    this.messagesContainer.replaceChildren();
    this.#sync();
  }

  update() {
    if (this.frame !== null) {
      cancelAnimationFrame(this.frame);
      this.frame = null;
    }
    // The list's own entries: a subtree query per frame would walk every reply's markup.
    const before = this.messagesContainer ? this.entries.length : 0;
    if (!this.messagesContainer) {
      const area = document.getElementById('pavin-messages-area');
      this.scrollManager.setMessagesContainer(area);
      if (!area) return;
      this.setMessagesContainer(area);
      area.style.overflowY = 'auto';
      area.style.flex = '1 1 auto';
    }
    this.#sync();
    this.scrollManager.initScrollBehavior();
    const after = this.entries.length;
    const last = this.messages[this.messages.length - 1];
    if (after > before && last?.role === 'user') {
      this.timers.later(() => this.scrollManager.scrollToUserMessage(), USER_SCROLL_DELAY_MS);
    }
    const streaming = this.messages.some((m) => m.isStreaming || m.streaming);
    if (streaming) {
      const now = this.now();
      if (now - this.lastStreamingScroll >= this.throttle) {
        this.scrollManager.scrollToBottomAfterLayout(true);
        this.lastStreamingScroll = now;
      }
    } else if (this.hadStreaming) {
      this.scrollManager.scrollToBottom(true);
    }
    this.hadStreaming = streaming;
  }

  #sync() {
    const area = this.messagesContainer;
    const list = this.messages;
    const rendered = [];
    for (let i = 0; i < list.length; i += 1) {
      const record = list[i];
      const key = this.renderManager.entryKey(record, i, i === list.length - 1);
      const known = this.entries[i];
      if (known && known.record === record && sameKey(known.key, key) && known.node.parentNode === area) continue;
      // A growing reply is patched where it stands: its finished blocks are neither parsed nor laid out again.
      if (known?.record === record && known.node.parentNode === area
        && this.renderManager.patchEntry(known.node, record, i, i === list.length - 1)) {
        known.key = key;
        continue;
      }
      const node = this.renderManager.renderEntry(record, i, i === list.length - 1);
      if (known?.node.parentNode === area) known.node.replaceWith(node);
      else area.append(node);
      this.entries[i] = { record, key, node };
      rendered.push(node);
    }
    for (const extra of this.entries.splice(list.length)) extra.node.remove();
    // Anything else in the area (the welcome state, a stray node) is not part of the list.
    if (area.childElementCount !== this.entries.length) {
      const ours = new Set(this.entries.map((entry) => entry.node));
      for (const child of [...area.children]) if (!ours.has(child)) child.remove();
    }
    // Only fresh entries can hold undrawn charts.
    for (const node of rendered) DynamicChart.initializePendingCharts(node);
    DynamicChart.releaseDetachedCharts();
  }


  cleanup() {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.timers.clear();
  }
}
