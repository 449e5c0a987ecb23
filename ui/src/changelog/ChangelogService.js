// Opens the change log overlay. Its module (and its style sheet) is loaded once the first change
// is recorded, so that the first opening neither waits for it nor restyles the whole page when
// the sheet arrives; an opening before that loads it then.
import { Logger } from '../lib/shared/Logger.js';

export class ChangelogService {
  /** `changelog`: the page's record of changes, which every overlay shows. */
  constructor({ changelog, load = () => import('./ChangelogOverlay.js') } = {}) {
    this.logger = new Logger('ChangelogService');
    this.changelog = changelog;
    this.load = load;
    this.module = null;
    this.stopWaiting = changelog?.subscribe?.('changeRecorded', () => this.#loadAhead()) ?? null;
  }

  #loadAhead() {
    this.stopWaiting?.();
    this.stopWaiting = null;
    this.load().then((module) => { this.module ??= module; }, () => { /* the opening tries again */ });
  }

  async createOverlay() {
    this.module ??= await this.load();
    return new this.module.ChangelogOverlay({ manager: this.changelog });
  }

  async openOverlay() {
    try {
      const overlay = await this.createOverlay();
      overlay.show();
      this.logger.info('Changelog overlay opened');
      return overlay;
    } catch (error) {
      this.logger.error('Failed to open changelog overlay:', null, error);
      return null;
    }
  }
}
