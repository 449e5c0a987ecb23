// Keeps the message list at its end while a reply streams, unless the user has wheeled up.
import { Disposables } from '../lib/shared/Disposables.js';

export class ScrollManager {
  constructor() {
    this.messagesContainer = null;
    this.autoScrollEnabled = true;
    this.userPaused = false;
    this.attached = false;
    this.listeners = new Disposables();
    this.afterLayout = null;
  }

  setMessagesContainer(element) {
    if (element === this.messagesContainer) return;
    this.detach();
    this.messagesContainer = element;
    this.attached = false;
  }

  isUserNearBottom(threshold = 8) {
    const area = this.messagesContainer;
    if (!area) return true;
    return area.scrollHeight - area.scrollTop - area.clientHeight <= threshold;
  }

  initScrollBehavior() {
    const area = this.messagesContainer;
    if (!area || this.attached) return;
    const onScroll = () => {
      const near = this.isUserNearBottom();
      this.autoScrollEnabled = near;
      if (near) this.userPaused = false;
    };
    const onWheel = (event) => {
      if (event.deltaY < 0) {
        this.autoScrollEnabled = false;
        this.userPaused = true;
      }
    };
    this.listeners.listen(area, 'scroll', onScroll, { passive: true });
    this.listeners.listen(area, 'wheel', onWheel, { passive: true });
    this.attached = true;
  }

  scrollToBottom(force = false) {
    const area = this.messagesContainer;
    if (!area || this.userPaused) return;
    if (!force && !this.autoScrollEnabled) return;
    area.scrollTop = area.scrollHeight;
  }

  /**
   * Scrolls to the end once the coming layout is done: reading the list's height right after
   * changing it would lay the whole list out an extra time in the middle of the task. A
   * resize observer's first report comes after layout and before paint.
   */
  scrollToBottomAfterLayout(force = false) {
    const area = this.messagesContainer;
    if (!area) return;
    if (typeof ResizeObserver !== 'function') {
      this.scrollToBottom(force);
      return;
    }
    // A list not shown is never reported; the next request replaces the waiting one.
    const wanted = force || (this.afterLayout?.force ?? false);
    this.afterLayout?.observer.disconnect();
    const observer = new ResizeObserver(() => {
      observer.disconnect();
      if (this.afterLayout?.observer !== observer) return;
      this.afterLayout = null;
      this.scrollToBottom(wanted);
    });
    this.afterLayout = { observer, force: wanted };
    observer.observe(area);
  }

  scrollToUserMessage() {
    const area = this.messagesContainer;
    const users = area?.querySelectorAll('.user-message');
    const last = users?.[users.length - 1];
    if (!last) return;
    const top = last.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    area.scrollTo({ top, behavior: 'smooth' });
  }

  detach() {
    this.afterLayout?.observer.disconnect();
    this.afterLayout = null;
    this.listeners.dispose();
    this.attached = false;
  }
}
