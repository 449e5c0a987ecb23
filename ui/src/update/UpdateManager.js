// The update card in the window's top right corner: offer, progress and failure faces. Every
// text on it, the version, the notes and native errors included, goes in as text.
import { Disposables } from '../lib/shared/Disposables.js';
import { el, icon } from '../lib/shared/el.js';
import { getErrorMessage } from '../lib/shared/helpers.js';
import { createUpdateCommands } from '../services/updateCommands.js';

const TROUBLESHOOTING = [
  'Check your internet connection',
  'Check if your firewall/antivirus is blocking the download',
  'Try downloading the installer manually from your IT administrator',
];

export class UpdateManager {
  constructor({ commands = createUpdateCommands() } = {}) {
    this.commands = commands;
    this.updateInfo = null;
    this.isChecking = false;
    this.isInstalling = false;
    this.notificationElement = null;
    // The buttons of the face shown; the subscriptions and timers of the card's life.
    this.faceListeners = new Disposables();
    this.disposables = new Disposables({ onError: (error) => console.warn('[UpdateManager] Failed to end a subscription:', error) });
    this.ready = this.init();
  }

  async init() {
    this.notificationElement = el('div', { id: 'update-notification', className: 'update-notification hidden' });
    document.body.append(this.notificationElement);
    if (!this.commands.isAvailable()) {
      console.warn('[UpdateManager] The native bridge is missing: the update system is disabled');
      return;
    }
    try {
      this.disposables.add(await this.commands.onStartupCheck(() => this.checkForUpdates()));
      this.disposables.add(await this.commands.onStatus((event) => this.updateStatus(event.payload)));
      this.#later(() => this.checkForUpdates(), 1000);
    } catch (error) {
      console.error('[UpdateManager] Failed to setup update event listeners:', error);
    }
  }

  #later(fn, ms) { this.disposables.timeout(fn, ms); }

  async checkForUpdates() {
    if (this.isChecking || !this.commands.isAvailable()) return;
    this.isChecking = true;
    try {
      const info = await this.commands.checkForUpdates();
      if (info && typeof info === 'object') {
        this.updateInfo = info;
        this.showNotification();
      }
    } catch (error) {
      console.error('[UpdateManager] Update check failed:', error);
    } finally {
      this.isChecking = false;
    }
  }

  #face(...children) {
    this.faceListeners.dispose();
    this.notificationElement.classList.remove('expanded');
    this.notificationElement.replaceChildren(...children);
  }

  #on(element, handler) { this.faceListeners.listen(element, 'click', handler); }

  #reveal() {
    this.notificationElement.classList.remove('hidden');
    this.#later(() => this.notificationElement.classList.add('visible'), 10);
  }

  showNotification() {
    if (!this.updateInfo) return;
    const close = el('button', { id: 'close-update-btn', className: 'update-close-btn', title: 'Close' }, icon('fas fa-times'));
    const more = el('button', { id: 'more-info-btn', className: 'update-btn update-btn-info' }, 'More Information');
    const now = el('button', { id: 'update-now-btn', className: 'update-btn update-btn-primary' }, 'Update Now');
    const details = el('div', { id: 'update-details', className: 'update-details hidden' },
      el('div', { className: 'update-body' },
        el('div', { className: 'update-version-info' },
          el('p', { className: 'update-version-text' }, 'Version ', el('strong', {}, String(this.updateInfo.version ?? '')))),
        el('div', { className: 'update-release-notes' },
          el('h4', { className: 'update-notes-title' }, "What's New:"),
          el('pre', { className: 'update-notes-content' }, String(this.updateInfo.notes ?? '')))));
    this.#face(el('div', { className: 'update-notification-content' }, close,
      el('div', { className: 'update-compact' },
        el('h3', { className: 'update-title' }, 'Update Available'),
        el('div', { className: 'update-actions' }, more, now)),
      details));
    this.#reveal();
    this.#on(close, () => this.hideNotification());
    this.#on(more, () => {
      const opening = details.classList.contains('hidden');
      details.classList.toggle('hidden', !opening);
      this.notificationElement.classList.toggle('expanded', opening);
      more.textContent = opening ? 'Less Information' : 'More Information';
    });
    this.#on(now, () => this.installUpdate());
  }

  showInstalling() {
    this.#face(el('div', { className: 'update-installing' },
      el('div', { className: 'update-spinner' }),
      el('h3', { className: 'update-installing-title' }, 'Installing Update'),
      el('p', { id: 'update-status-text', className: 'update-status-text' }, 'Preparing update...'),
      el('p', { className: 'update-installing-note' }, 'The app will restart automatically...')));
    this.#reveal();
  }

  updateStatus(text) {
    const line = this.notificationElement?.querySelector('#update-status-text');
    if (line) line.textContent = String(text ?? '');
  }

  async installUpdate() {
    if (!this.updateInfo || this.isInstalling) return;
    this.isInstalling = true;
    this.showInstalling();
    try {
      await this.commands.installUpdate(this.updateInfo);
    } catch (error) {
      console.error('Failed to install update:', error);
      this.showError(getErrorMessage(error));
      this.isInstalling = false;
    }
  }

  showError(message) {
    const close = el('button', { id: 'close-error-btn', className: 'update-close-btn', title: 'Close' }, icon('fas fa-times'));
    const retry = el('button', { id: 'retry-update-btn', className: 'update-btn update-btn-primary' }, 'Try Again');
    this.#face(close, el('div', { className: 'update-error' },
      el('h3', { className: 'update-error-title' }, 'Update Failed'),
      el('p', { className: 'update-error-message' }, String(message)),
      el('div', { className: 'update-error-help' },
        el('strong', {}, 'Troubleshooting:'),
        el('ul', {}, TROUBLESHOOTING.map((line) => el('li', {}, line)))),
      retry));
    this.#reveal();
    this.#on(close, () => this.hideNotification());
    this.#on(retry, () => this.installUpdate());
  }

  hideNotification() {
    this.notificationElement.classList.remove('visible');
    this.#later(() => this.notificationElement.classList.add('hidden'), 300);
  }

  cleanup() {
    this.faceListeners.dispose();
    this.disposables.dispose();
    this.updateInfo = null;
    this.isChecking = false;
    this.isInstalling = false;
  }
}
