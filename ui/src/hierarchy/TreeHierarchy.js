// The hierarchy view's component: the canvas with the tree built from the property rows, its
// layout, and the loader that brings the rows.
import './hierarchy.css';
import { TreeHierarchyCanvas } from './TreeHierarchyCanvas.js';
import { TreeHierarchyDataManager } from './TreeHierarchyDataManager.js';
import { TreeHierarchyLayoutManager } from './TreeHierarchyLayoutManager.js';
import { TreeHierarchyDataFetchManager } from './TreeHierarchyDataFetchManager.js';

export class TreeHierarchy extends TreeHierarchyCanvas {
  /** `fetcher`: the property overview's fetch service, with the assembly cache it shares. */
  constructor(container, mcpManager, { fetcher, createDataFetchManager = (tree) => new TreeHierarchyDataFetchManager(tree, { fetcher }),
    ...options } = {}) {
    super(container, mcpManager, options);
    this.layoutManager = new TreeHierarchyLayoutManager(this);
    this.dataManager = new TreeHierarchyDataManager(this);
    this.dataFetchManager = null;
    this.createDataFetchManager = createDataFetchManager;
    this.isFetching = false;
  }

  async init() {
    this.setupView();
    this.dataFetchManager = this.createDataFetchManager(this);
    await this.dataFetchManager.loadInitialData();
  }

  /** One fetch at a time: a second press while one runs is ignored. */
  async fetchHierarchyData() {
    if (this.isFetching || !this.dataFetchManager) return;
    this.isFetching = true;
    try {
      await this.dataFetchManager.fetchHierarchyData();
    } finally {
      this.isFetching = false;
    }
  }

  /** Replaces the tree with the one the rows give; answers whether it did. */
  processHierarchyData(rows, { notify = false } = {}) {
    if (!Array.isArray(rows) || rows.length === 0) {
      this.showMessage('No hierarchy data available');
      return false;
    }
    const top = this.dataManager.buildHierarchy(rows);
    if (!top) {
      if (notify) this.showErrorMessage('No filepath column found in data.');
      else this.logger.error('No filepath column found in data.');
      return false;
    }
    // A single top assembly is drawn as the top node rather than under a made-up root.
    const shown = top.children.length === 1 ? top.children[0] : top;
    if (shown !== top) shown.parent = null;
    this.hierarchyData = shown;
    this.hoveredNode = null;
    this.selectedNode = null;
    this.calculateLayout();
    this.centerAndFitView();
    return true;
  }

  calculateLayout() {
    this.nodes = [];
    this.links = [];
    if (!this.hierarchyData) return;
    const { nodes, links } = this.layoutManager.calculateLayout(this.hierarchyData);
    this.nodes = nodes;
    this.links = links;
  }

  recalculateLayout() {
    if (!this.hierarchyData || !this.nodes.length) return;
    // The drawn copies are new objects: keep hover and selection on the same appearance.
    const at = (node) => (node ? this.nodes.indexOf(node) : -1);
    const [hovered, selected] = [at(this.hoveredNode), at(this.selectedNode)];
    this.calculateLayout();
    this.hoveredNode = this.nodes[hovered] ?? null;
    this.selectedNode = this.nodes[selected] ?? null;
    this.requestRender();
  }

  showMessage(text) { this.logger.info(text); }

  // Failures are logged and shown as a notice, so a fetch that fails does not go unnoticed.
  showErrorMessage(text) {
    this.logger.error(text);
    this.infoCardManager.showNotice(text, 'error');
  }
}
