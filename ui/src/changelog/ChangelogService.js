// Opens the change log overlay; its module is loaded the first time it is needed.
import { Logger } from '../lib/shared/Logger.js';

export class ChangelogService {
  /** `changelog`: the page's record of changes, which every overlay shows. */
  constructor({ changelog, load = () => import('./ChangelogOverlay.js') } = {}) {
    this.logger = new Logger('ChangelogService');
    this.changelog = changelog;
    this.load = load;
    this.module = null;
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
