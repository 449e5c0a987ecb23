// Opens the change log overlay; its module is loaded the first time it is needed.
import { Logger } from '../lib/shared/Logger.js';

export class ChangelogService {
  constructor({ load = () => import('./ChangelogOverlay.js') } = {}) {
    this.logger = new Logger('ChangelogService');
    this.load = load;
    this.module = null;
  }

  async createOverlay() {
    this.module ??= await this.load();
    return new this.module.ChangelogOverlay();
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

export const changelogService = new ChangelogService();
