// Applies the sidebar store's collapsed flag to the primary sidebar and the options panel,
// at most once per animation frame.
import { Logger } from '../lib/shared/Logger.js';
import { FrameBatch } from './FrameBatch.js';
import { panelLeft } from './selectors.js';

export class SidebarCoordinator {
  constructor(stateManager, sidebarStateManager, sidebarManager, secondarySidebarManager) {
    this.logger = new Logger('SidebarCoordinator');
    this.stateManager = stateManager;
    this.sidebarStateManager = sidebarStateManager;
    this.sidebarManager = sidebarManager;
    this.secondarySidebarManager = secondarySidebarManager;
    this.primarySidebar = null;
    this.secondarySidebar = null;
    this.sidebarHeader = null;
    this._lastCollapsedState = null;
    this.pendingCollapsed = null;
    this.batch = new FrameBatch((error) => this.logger.error('Batch update failed:', null, error));
    this.unsubscribe = null;
  }

  init() {
    this.primarySidebar = document.getElementById('primary-sidebar');
    if (!this.primarySidebar) {
      this.logger.warn('Primary sidebar element not found');
      return;
    }
    this.secondarySidebar = document.getElementById('secondary-sidebar');
    this.sidebarHeader = this.primarySidebar.querySelector('.sidebar-header');
    this.unsubscribe = this.sidebarStateManager?.subscribe((state, changes, previous) =>
      this.handleStateChange(state, changes, previous)) ?? null;
    this.#applyAtStart(this.isCollapsed());
  }

  // The flag the page starts with is drawn at once and without the width animation: the
  // unlocked window would otherwise show the sidebar shrinking (or growing) under the user's
  // first click, and a click aimed at a tool button could land beside it.
  #applyAtStart(collapsed) {
    const sidebar = this.primarySidebar;
    const transition = sidebar.style.transition;
    sidebar.style.transition = 'none';
    sidebar.classList.toggle('collapsed', collapsed);
    sidebar.setAttribute('aria-expanded', String(!collapsed));
    void sidebar.offsetWidth;  // laid out without the animation before it is allowed again
    sidebar.style.transition = transition;
    this._lastCollapsedState = collapsed;
  }

  handleStateChange(_state, changes) {
    const change = changes?.isCollapsed;
    if (!change || change.from === change.to) return;
    this.applySidebarState(change.to);
    this.updateSecondarySidebarPosition(change.to);
  }

  // A second request in the same frame replaces the pending value: the latest one wins.
  applySidebarState(collapsed) {
    const alreadyPending = this.pendingCollapsed !== null;
    this.pendingCollapsed = collapsed;
    if (alreadyPending) return;
    this.scheduleBatchUpdate(() => {
      const flag = this.pendingCollapsed;
      this.pendingCollapsed = null;
      if (!this.primarySidebar) return;
      this.primarySidebar.classList.toggle('collapsed', flag);
      this.primarySidebar.setAttribute('aria-expanded', String(!flag));
      this._lastCollapsedState = flag;
    });
  }

  updateSecondarySidebarPosition(collapsed) {
    const panel = this.secondarySidebar;
    if (!panel || panel.classList.contains('hidden')) return;
    this.scheduleBatchUpdate(() => { panel.style.left = panelLeft(collapsed); });
  }

  scheduleBatchUpdate(update) { this.batch.schedule(update); }

  toggleSidebar() { return this.sidebarStateManager?.toggle(); }
  collapseSidebar() { return this.sidebarStateManager?.collapse(); }
  expandSidebar() { return this.sidebarStateManager?.expand(); }
  isCollapsed() { return this.sidebarStateManager ? this.sidebarStateManager.isCollapsed() : true; }
  getState() { return { isCollapsed: this.isCollapsed(), isExpanded: !this.isCollapsed() }; }
  handlePrimarySidebarChange(collapsed) { this.updateSecondarySidebarPosition(collapsed); }

  cleanup() {
    this.unsubscribe?.();
    this.batch.cancel();
    this.pendingCollapsed = null;
    this.primarySidebar = this.secondarySidebar = this.sidebarHeader = null;
  }
}
