// Shows one view of the main content area at a time. Inline display values change only when
// they differ, all together in the next animation frame; `shownId` names the view last asked
// for at once, so a caller need not wait for that frame to know what is (about to be) shown.
import { FrameBatch } from './FrameBatch.js';

const CHAT_CONTAINERS = ['assistant-interface', 'home-assistant-interface'];

export class ViewRegistry {
  constructor(dom, getToolManager) {
    this.dom = dom;
    this.getToolManager = getToolManager;
    this.batch = new FrameBatch((error) => console.error('View switch failed:', error));
    this.shownId = null;
  }

  get mainArea() { return this.dom.mainWindow ?? document.querySelector('.main-content-area'); }
  #byId(id) { return document.getElementById(id); }
  #toolViews() { return Array.from(this.mainArea?.querySelectorAll('.tool-view') ?? []); }

  #chatViews() {
    return CHAT_CONTAINERS.map((id) => this.#byId(id)?.closest('.content-view')).filter(Boolean);
  }

  #apply(hide, show) {
    this.shownId = show?.id ?? null;
    this.batch.schedule(() => {
      for (const element of hide) if (element && element.style.display !== 'none') element.style.display = 'none';
      if (show && show.style.display !== 'flex') show.style.display = 'flex';
    });
  }

  #others(except) {
    return [this.#byId('home-view'), this.#byId('assistant-view'), this.#byId('preferences-view'),
      this.#byId('document-handler-view'), ...this.#chatViews(), ...this.#toolViews()].filter((e) => e && e !== except);
  }

  showHome() {
    const home = this.#byId('home-view');
    this.#apply(this.#others(home), home);
  }

  showTool(tab) {
    this.getToolManager()?.renderToolContent?.(tab);
    const view = this.#byId('tool-view-' + tab.id);
    if (view) this.#apply(this.#others(view), view);
  }

  showPreferences() {
    const view = this.#byId('preferences-view');
    if (view) this.#apply(this.#others(view), view);
  }

  showDocumentHandler() {
    const view = this.#byId('document-handler-view');
    if (view) this.#apply(this.#others(view), view);
  }

  hideAll() {
    const views = this.#toolViews();
    for (const view of views) view.style.display = 'none';
    if (views.some((view) => view.id === this.shownId)) this.shownId = null;
    return views;
  }

  isShown(id) {
    const view = this.#byId(id);
    return !!view && getComputedStyle(view).display !== 'none';
  }

  cleanup() { this.batch.cancel(); }
}
