// The account button and its menu in the sidebar, the feedback form behind the Bug Report
// button, and the tool server connection indicator. The gate's buttons keep the one handler
// the main object gave them at boot.
import '../feedback/bug-report.css';
import { BaseManager } from '../lib/shared/BaseManager.js';
import { BugReportService, MESSAGES, descriptionIsValid, emailIsValid, nameIsValid } from '../feedback/BugReportService.js';
import logoOnDark from '../assets/logo-light.svg';
import logoOnLight from '../assets/logo-dark.svg';

const MENU_MARGIN = 8;
const MENU_GAP = 12;
const LATE_PLACEMENT_MS = 60;

const byId = (id) => document.getElementById(id);
const PREFILL_TITLE = 'Prefilled from your account';
const SUBMIT_FAILED = 'Failed to submit feedback. Please try again later.';
const counterColour = (length) => (length > 1800 ? '#EF4444' : length > 1500 ? '#F59E0B' : 'var(--text-secondary)');

export class UserInterfaceManager extends BaseManager {
  constructor(dependencies = {}) {
    super('UserInterfaceManager', dependencies);
    this.userMenu = null;
    this.connectionIndicator = null;
    this.bugReport = null;
    const createService = dependencies.createBugReportService ?? (() => new BugReportService());
    this.bugReportService = createService();
  }

  async onInit() {
    try {
      this.#setupUserMenu();
      this.initializeBugReportForm();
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

  initializeBugReportForm() {
    const button = byId('bug-report-btn');
    const overlay = byId('bug-report-overlay');
    const form = byId('bug-report-form');
    if (!button || !overlay || !form) {
      this.logger.warn('Bug report form elements not found');
      return;
    }
    const field = (id) => form.querySelector(`#${id}`);
    this.bugReport = {
      button, overlay, form,
      name: field('feedback-name'), email: field('feedback-email'), category: field('feedback-category'),
      description: field('feedback-description'), submit: field('feedback-submit-btn'),
      // The chat composer has a counter of its own: this one is looked up inside the form.
      counter: field('feedback-char-count'),
      success: byId('feedback-success'), logo: overlay.querySelector('.modal-logo'),
    };
    const close = () => this.closeBugReportForm();
    this.listen(button, 'click', () => this.openBugReportForm());
    for (const id of ['bug-report-close-btn', 'feedback-cancel-btn', 'success-close-btn']) {
      const element = byId(id);
      if (element) this.listen(element, 'click', close);
    }
    this.listen(overlay, 'click', (event) => { if (event.target === overlay) close(); });
    if (this.bugReport.description) this.listen(this.bugReport.description, 'input', () => this.#updateCounter());
    this.listen(form, 'submit', (event) => {
      event.preventDefault();
      this.submitBugReportForm();
    });
    this.observeThemeChanges();
    this.updateBugReportLogo();
  }

  openBugReportForm() {
    if (!this.bugReport) return;
    this.bugReport.overlay.classList.remove('hidden');
    document.body.style.overflow = 'hidden';
    this.updateBugReportLogo();
    this.prefillBugReportForm();
  }

  closeBugReportForm() {
    const parts = this.bugReport;
    if (!parts) return;
    parts.overlay.classList.add('hidden');
    document.body.style.overflow = '';
    parts.form.reset();
    for (const input of [parts.name, parts.email]) {
      if (!input) continue;
      input.style.background = '';
      input.removeAttribute('title');
    }
    parts.form.classList.remove('hidden');
    parts.success?.classList.add('hidden');
    this.#updateCounter();
  }

  #updateCounter() {
    const { counter, description } = this.bugReport ?? {};
    if (!counter) return;
    const length = description?.value.length ?? 0;
    counter.textContent = String(length);
    counter.style.color = counterColour(length);
  }

  updateBugReportLogo() {
    const logo = this.bugReport?.logo;
    if (!logo) return;
    logo.src = document.body.classList.contains('theme-dark') ? logoOnDark : logoOnLight;
  }

  observeThemeChanges() {
    if (typeof MutationObserver === 'undefined') return;
    const observer = new MutationObserver(() => this.updateBugReportLogo());
    observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
    this.addCleanupFunction(() => observer.disconnect());
  }

  prefillBugReportForm() {
    try {
      const auth = this.getDependency('stateManager')?.getAuthState?.();
      const user = auth?.isAuthenticated ? auth.user : null;
      if (!user) return;
      const fill = (input, value) => {
        if (!input || input.value || !value) return;
        input.value = value;
        input.style.background = 'var(--bg-card-hover)';
        input.title = PREFILL_TITLE;
      };
      fill(this.bugReport.name, user.name);
      fill(this.bugReport.email, user.email);
    } catch (error) {
      this.logger.error('Failed to prefill bug report form:', null, error);
    }
  }

  async submitBugReportForm() {
    const parts = this.bugReport;
    if (!parts) return;
    const report = {
      name: parts.name.value.trim(), email: parts.email.value.trim(),
      category: parts.category.value, description: parts.description.value.trim(),
    };
    const refusal = !nameIsValid(report.name) ? MESSAGES.name
      : !descriptionIsValid(report.description) ? MESSAGES.description
        : !emailIsValid(report.email) ? MESSAGES.email : null;
    if (refusal) {
      window.alert(refusal);
      return;
    }
    parts.submit.disabled = true;
    parts.submit.textContent = 'Submitting...';
    try {
      const answer = await this.bugReportService.submitBugReport(report);
      this.logger.info('Bug report submitted:', null, answer.reportId);
      parts.form.classList.add('hidden');
      parts.success?.classList.remove('hidden');
    } catch (error) {
      this.logger.error('Failed to submit bug report:', null, error);
      window.alert(SUBMIT_FAILED);
    } finally {
      parts.submit.disabled = false;
      parts.submit.textContent = 'Submit Feedback';
    }
  }

  onCleanup() {
    this.logger.info('User interface manager cleaned up');
  }
}
