// The hierarchy's canvas: the state its helpers share (viewport, layout, hover, selection,
// spacing, colours) and the operations they offer. The hierarchy view builds the tree and its
// layout (nodes with x, y, depth, type, name, quantity, filepath, data; links {source, target})
// and hands them to `showLayout`; it may override `calculateLayout` and `recalculateLayout`.
import { Logger } from '../lib/shared/Logger.js';
import { el } from '../lib/shared/el.js';
import { LIGHT_COLORS, MAGMA_COLORS, TreeHierarchyStyleManager } from './TreeHierarchyStyleManager.js';
import { TreeHierarchyInteractionManager } from './TreeHierarchyInteractionManager.js';
import { TreeHierarchyRenderManager } from './TreeHierarchyRenderManager.js';
import { TreeHierarchyControlsManager } from './TreeHierarchyControlsManager.js';
import { TreeHierarchyInfoCardManager } from './TreeHierarchyInfoCardManager.js';
import { TreeHierarchyViewportManager } from './TreeHierarchyViewportManager.js';

const FIRST_SIZING_MS = 100;

export class TreeHierarchyCanvas {
  constructor(container, mcpManager, { doc = globalThis.document, win = globalThis.window, name = 'TreeHierarchy' } = {}) {
    this.logger = new Logger(name);
    this.container = container;
    this.mcpManager = mcpManager;
    this.doc = doc;
    this.win = win;
    this.canvas = null;
    this.canvasContainer = null;
    this.ctx = null;
    this.viewport = { offsetX: 0, offsetY: 0, scale: 1, minScale: 0.1, maxScale: 3 };
    this.hoveredNode = null;
    this.selectedNode = null;
    this.hierarchyData = null;
    this.nodes = [];
    this.links = [];
    this.nodeRadius = 5;
    this.levelSpacing = 250;
    this.nodeSpacing = 60;
    this.rootX = 100;
    this.rootY = 0;
    this.colors = { ...LIGHT_COLORS };
    this.magmaColors = [...MAGMA_COLORS];
    this.frame = null;
    this.firstSizing = null;
    this.styleManager = new TreeHierarchyStyleManager(this);
    this.interactionManager = new TreeHierarchyInteractionManager(this);
    this.renderManager = new TreeHierarchyRenderManager(this);
    this.controlsManager = new TreeHierarchyControlsManager(this);
    this.infoCardManager = new TreeHierarchyInfoCardManager(this);
    this.viewportManager = new TreeHierarchyViewportManager(this);
    this.onUnload = () => this.viewportManager.clearTextCache();
  }

  setupCanvas() {
    this.canvasContainer = el('div', { className: 'tree-canvas-container' });
    this.canvas = el('canvas', { id: 'tree-hierarchy-canvas' });
    this.canvasContainer.append(this.canvas);
    this.container.append(this.canvasContainer);
    this.ctx = this.canvas.getContext('2d');
    this.styleManager.applyTheme();
    this.styleManager.watchTheme();
    this.win.addEventListener('beforeunload', this.onUnload);
    // The first sizing fits a tree that arrived meanwhile, so its first view is centred.
    this.firstSizing = setTimeout(() => {
      this.firstSizing = null;
      this.viewportManager.resizeCanvas({ force: true });
    }, FIRST_SIZING_MS);
  }

  // Canvas, controls, card and listeners, in that order.
  setupView() {
    this.setupCanvas();
    this.controlsManager.setupControls();
    this.infoCardManager.setupInfoCard();
    this.interactionManager.setupEventListeners();
  }

  showLayout(hierarchyData, nodes, links) {
    this.hierarchyData = hierarchyData;
    this.nodes = nodes ?? [];
    this.links = links ?? [];
    this.hoveredNode = null;
    this.selectedNode = null;
    this.centerAndFitView();
  }

  requestRender() {
    if (this.frame !== null) return;
    this.frame = this.win.requestAnimationFrame(() => {
      this.frame = null;
      this.render();
    });
  }

  render() { this.renderManager.render(); }
  resizeCanvas() { this.viewportManager.resizeCanvas(); }
  updateCanvasCenter() { this.viewportManager.updateCanvasCenter(); }
  centerAndFitView() { this.viewportManager.centerAndFitView(); }
  zoomIn() { this.viewportManager.zoomIn(); }
  zoomOut() { this.viewportManager.zoomOut(); }
  resetView() { this.viewportManager.resetView(); }
  contextualZoomIn() { this.zoomIn(); }
  contextualZoomOut() { this.zoomOut(); }
  contextualResetView() { this.resetView(); }
  screenToWorld(x, y) { return this.viewportManager.screenToWorld(x, y); }
  worldToScreen(x, y) { return this.viewportManager.worldToScreen(x, y); }
  findNodeAt(x, y) { return this.viewportManager.findNodeAt(x, y); }
  measureTextWidth(label, isRoot) { return this.viewportManager.measureTextWidth(label, isRoot); }
  showInfoCard(node) { this.infoCardManager.showInfoCard(node); }
  hideInfoCard() { this.infoCardManager.hideInfoCard(); }

  // The layout belongs to the hierarchy view; the canvas only redraws what it was given.
  calculateLayout() {}
  recalculateLayout() {
    if (this.hierarchyData && this.nodes.length) {
      this.calculateLayout();
      this.requestRender();
    }
  }

  cleanup() {
    this.interactionManager.cleanup();
    this.styleManager.cleanup();
    this.infoCardManager.cleanup();
    this.viewportManager.clearTextCache();
    this.win.removeEventListener('beforeunload', this.onUnload);
    clearTimeout(this.firstSizing);
    if (this.frame !== null) this.win.cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}
