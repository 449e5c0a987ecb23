// The account button and its menu in the sidebar, and the tool server connection indicator.
// The gate's buttons keep the one handler the main object gave them at boot.
import { BaseManager } from '../lib/shared/BaseManager.js';

const MENU_MARGIN = 8;
const MENU_GAP = 12;
const LATE_PLACEMENT_MS = 60;

const byId = (id) => document.getElementById(id);

export class UserInterfaceManager extends BaseManager {
  constructor(dependencies = {}) {
    super('UserInterfaceManager', dependencies);
    this.userMenu = null;
    this.connectionIndicator = null;
  }

  async onInit() {
    try {
      this.#setupUserMenu();
      this.#setupConnectionIndicator();
      this.logger.info('User interface manager initialized successfully');
    } catch (error) {
      this.logger.error('Failed to initialize user interface manager:', null, error);
      throw error;
    }
  }

  #setupUserMenu() {
    const button = byId('user-account-btn');
    const overlay = byId('user-menu-overlay');
    if (!button || !overlay) return;
    this.userMenu = {
      button, overlay, isOpen: false,
      name: byId('user-name'), icon: byId('user-icon'), image: byId('user-image'),
      menuName: byId('user-menu-name'), menuEmail: byId('user-menu-email'),
      signIn: byId('sign-in-btn'), signOut: byId('sign-out-btn'),
    };
    this.listen(button, 'click', (event) => {
      event.stopPropagation();
      this.logger.info('Toggling user menu');
      this.toggleUserMenu();
    });
    const auth = () => this.getDependency('authManager');
    const entry = (element, run) => element && this.listen(element, 'click', run);
    entry(this.userMenu.signIn, () => this.#menuAction(() => auth().signIn(), 'Failed to sign in:'));
    entry(this.userMenu.signOut, () => this.#menuAction(() => auth().signOut(), 'Failed to sign out:'));
    entry(byId('preferences-btn'), () => this.showPreferences());
    entry(byId('preferences-close-btn'), () => this.closePreferences());
    entry(byId('document-handler-btn'), () => this.showDocumentHandler());
    entry(byId('document-handler-close-btn'), () => this.closeDocumentHandler());
    this.listen(document, 'click', (event) => {
      if (!this.userMenu.isOpen) return;
      if (overlay.contains(event.target) || button.contains(event.target)) return;
      this.hideUserMenu();
    });
    this.listen(document, 'keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (this.#viewShown('preferences-view')) this.closePreferences();
      else if (this.#viewShown('document-handler-view')) this.closeDocumentHandler();
      else if (this.userMenu.isOpen) this.hideUserMenu();
    });
    this.updateUserDisplay(this.getDependency('stateManager')?.getAuthState());
  }

  async #menuAction(run, failure) {
    try {
      await run();
      this.hideUserMenu();
    } catch (error) {
      this.logger.error(failure, null, error);
    }
  }

  #viewShown(id) {
    const view = byId(id);
    return !!view && view.style.display !== 'none' && view.style.display !== '';
  }

  #setupConnectionIndicator() {
    const indicator = byId('mcp-connection-status');
    const dot = byId('connection-dot');
    const text = byId('connection-text');
    if (!indicator || !dot || !text) return;
    this.connectionIndicator = { indicator, dot, text, isConnected: false };
    this.updateConnectionStatus(false);
  }

  showUserMenu() {
    if (!this.userMenu) return;
    this.userMenu.overlay.classList.remove('hidden');
    this.userMenu.isOpen = true;
    this.#placeMenu();
    requestAnimationFrame(() => this.#placeMenu());
    this.setTimer(() => { if (this.userMenu.isOpen) this.#placeMenu(); }, LATE_PLACEMENT_MS);
    this.updateUserMenuContent(this.getDependency('stateManager')?.getAuthState());
  }

  hideUserMenu() {
    if (!this.userMenu) return;
    this.userMenu.overlay.classList.add('hidden');
    this.userMenu.isOpen = false;
  }

  toggleUserMenu() {
    if (!this.userMenu) return;
    if (this.userMenu.isOpen) this.hideUserMenu();
    else this.showUserMenu();
  }

  // Beside the account button, kept inside the window with an 8 px margin.
  #placeMenu() {
    const { button, overlay } = this.userMenu;
    const anchor = button.getBoundingClientRect();
    const height = overlay.offsetHeight;
    const lowest = window.innerHeight - height - MENU_MARGIN;
    const top = Math.max(MENU_MARGIN, Math.min(Math.round(anchor.top), lowest));
    Object.assign(overlay.style, {
      position: 'fixed', left: `${anchor.right + MENU_GAP}px`, top: `${top}px`,
      right: 'auto', bottom: 'auto', transform: 'none',
    });
  }

  updateUserDisplay(authState) {
    if (!this.userMenu) return;
    const { name, icon, image, button } = this.userMenu;
    const user = authState?.isAuthenticated ? authState.user : null;
    if (name) name.textContent = user ? (user.name || 'User') : 'Sign In';
    image?.classList.add('hidden');
    icon?.classList.remove('hidden');
    button.classList.toggle('authenticated', !!user);
  }

  updateUserMenuContent(authState) {
    if (!this.userMenu) return;
    const { menuName, menuEmail, signIn, signOut } = this.userMenu;
    const user = authState?.isAuthenticated ? authState.user : null;
    if (menuName) menuName.textContent = user ? (user.name || 'User') : 'Guest';
    if (menuEmail) menuEmail.textContent = user ? (user.email || '') : '';
    signIn?.classList.toggle('hidden', !!user);
    signOut?.classList.toggle('hidden', !user);
  }

  updateConnectionStatus(connected) {
    if (!this.connectionIndicator) return;
    this.connectionIndicator.isConnected = !!connected;
    this.connectionIndicator.dot.classList.toggle('connected', !!connected);
    this.connectionIndicator.text.textContent = connected ? 'Connected' : 'Disconnected';
  }

  #viewRegistry() { return this.getDependency('uiManager')?.viewRegistry ?? null; }

  showPreferences() { this.#openView('showPreferences', 'Preferences view opened', 'Could not open preferences - viewRegistry not available'); }
  showDocumentHandler() { this.#openView('showDocumentHandler', 'Document handler view opened', 'Could not open document handler - viewRegistry not available'); }
  closePreferences() { this.#closeView('Preferences view closed'); }
  closeDocumentHandler() { this.#closeView('Document handler view closed'); }

  #openView(method, opened, missing) {
    this.hideUserMenu();
    const registry = this.#viewRegistry();
    if (!registry) {
      this.logger.warn(missing);
      return;
    }
    registry[method]();
    this.logger.info(opened);
  }

  #closeView(closed) {
    this.#viewRegistry()?.showHome();
    this.logger.info(closed);
  }

  onCleanup() {
    this.logger.info('User interface manager cleaned up');
  }
}
