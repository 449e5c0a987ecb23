// The home view, which holds the chat.
import { Logger } from '../lib/shared/Logger.js';

export class HomeViewManager {
  constructor() {
    this.logger = new Logger('homeViewManager');
    this.homeView = null;
  }

  init() {
    this.homeView = document.getElementById('home-view');
    if (!this.homeView) this.logger.warn('Home view element not found');
  }

  render() {
    if (this.homeView && this.homeView.style.display !== 'flex') this.homeView.style.display = 'flex';
  }
}
