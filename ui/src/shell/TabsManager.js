// The tab bar, which this shell does not have: the sidebar's tool buttons switch views.
import { Logger } from '../lib/shared/Logger.js';

export class TabsManager {
  constructor() {
    this.logger = new Logger('tabsManager');
    this.tabBar = null;
  }

  init() { this.initializeTabSystem(); }

  initializeTabSystem() {
    this.tabBar = document.getElementById('tab-bar');
    return this.tabBar ?? undefined;
  }
}
