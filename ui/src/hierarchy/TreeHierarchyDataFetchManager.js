// Where the hierarchy's rows come from: the assembly cache that the property editor keeps, and
// when that is empty one property overview from the tool server.
import { BanterLoader } from '../lib/shared/BanterLoader.js';
import { getErrorMessage } from '../lib/shared/helpers.js';
import { FetchPropertiesService } from '../property-editor/FetchPropertiesService.js';
import { toRowObjectList } from '../property-editor/tableConversion.js';

export const NOT_CONNECTED = 'Failed to fetch hierarchy data. Please ensure SolidWorks is connected.';

export class TreeHierarchyDataFetchManager {
  constructor(tree, { fetcher = new FetchPropertiesService(), cache = fetcher.cache } = {}) {
    this.tree = tree;
    this.cache = cache;
    this.fetcher = fetcher;
    this.loader = new BanterLoader(tree.container, { text: 'Loading hierarchy data...', showText: true });
  }

  async loadInitialData() {
    try {
      const data = await this.cache.readCache();
      if (!data) return false;
      const rows = toRowObjectList(data);
      return rows.length > 0 ? this.tree.processHierarchyData(rows) : false;
    } catch (error) {
      this.tree.logger.warn('Failed to load cached hierarchy data:', null, getErrorMessage(error));
      return false;
    }
  }

  async fetchHierarchyData() {
    const tree = this.tree;
    this.loader.show('Fetching hierarchy data...');
    try {
      const cached = await this.cache.readCache();
      if (cached) {
        const rows = toRowObjectList(cached);
        if (rows.length) tree.processHierarchyData(rows, { notify: true });
        return;
      }
      this.loader.updateText('Fetching properties from SolidWorks...');
      await this.fetcher.fetchProperties(tree.mcpManager,
        (data) => {
          try {
            const rows = toRowObjectList(data);
            if (rows.length) tree.processHierarchyData(rows, { notify: true });
            else tree.showMessage('No hierarchy data to process after transformation');
          } catch (error) {
            tree.showErrorMessage(`Failed to update hierarchy view: ${getErrorMessage(error)}`);
          }
        },
        (text) => tree.showErrorMessage(`Failed to fetch properties: ${text}`),
        (text) => tree.showMessage(text),
        () => tree.showMessage('Properties fetch completed'),
        { disableFileImportFallback: true });
    } catch (error) {
      tree.logger.error('Hierarchy fetch failed:', null, getErrorMessage(error));
      tree.showErrorMessage(NOT_CONNECTED);
    } finally {
      this.loader.hide();
    }
  }
}
