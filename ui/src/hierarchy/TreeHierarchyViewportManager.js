// Canvas size, fit, zoom and the transforms between world units and screen pixels, and the
// label widths the fit measures.
import { TreeHierarchyLabelWidths } from './TreeHierarchyLabelWidths.js';
export const MIN_CANVAS = 400;
const ZOOM_STEP = 1.2;
const LABEL_CACHE_SIZE = 1000;
export const ROOT_FONT = 'bold 14px Arial';
export const NODE_FONT = '12px Arial';

// 5381, then for each character times 33 XOR its code, in 32-bit arithmetic; unsigned, base 36.
export function labelHash(label) {
  let hash = 5381;
  for (let i = 0; i < label.length; i++) hash = Math.imul(hash, 33) ^ label.charCodeAt(i);
  return (hash >>> 0).toString(36);
}

const quantityOf = (node) => Number(node.quantity) || 1;
export const fullLabel = (node) => `${node.name ?? ''}${quantityOf(node) > 1 ? ` (${quantityOf(node)})` : ''}`;
// The drawn label: a long name is cut to 17 characters and "...".
export function drawnLabel(node) {
  const name = String(node.name ?? '');
  const cut = name.length > 20 ? name.slice(0, 17) + '...' : name;
  return `${cut}${quantityOf(node) > 1 ? ` (${quantityOf(node)})` : ''}`;
}
export const nodeRadiusOf = (tree, node) => (node.type === 'root' ? tree.nodeRadius * 2 : tree.nodeRadius);

export class TreeHierarchyViewportManager {
  constructor(tree) {
    this.tree = tree;
    this.widths = new Map();
    this.fitWidths = new TreeHierarchyLabelWidths();
    // Each drawn node's label and its width, made once for the node rather than every frame.
    this.drawnLabels = new WeakMap();
    this.cssWidth = 0;
    this.cssHeight = 0;
  }

  get size() { return { width: this.cssWidth, height: this.cssHeight }; }
  #centre() { return { x: this.cssWidth / 2, y: this.cssHeight / 2 }; }

  worldToScreen(x, y) {
    const { offsetX, offsetY, scale } = this.tree.viewport;
    const c = this.#centre();
    return { x: (x - c.x) * scale + offsetX + c.x, y: (y - c.y) * scale + offsetY + c.y };
  }

  screenToWorld(x, y) {
    const { offsetX, offsetY, scale } = this.tree.viewport;
    const c = this.#centre();
    return { x: (x - c.x) / scale - offsetX / scale + c.x, y: (y - c.y) / scale - offsetY / scale + c.y };
  }

  clampScale(scale) {
    const { minScale, maxScale } = this.tree.viewport;
    return Math.min(maxScale, Math.max(minScale, scale));
  }

  resizeCanvas({ force = false } = {}) {
    const { canvas, canvasContainer: container } = this.tree;
    if (!canvas || !container) return;
    const width = Math.max(MIN_CANVAS, container.clientWidth);
    const height = Math.max(MIN_CANVAS, container.clientHeight);
    if (!force && Math.abs(width - this.cssWidth) < 5 && Math.abs(height - this.cssHeight) < 5) return;
    const ratio = this.tree.win.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    this.cssWidth = width;
    this.cssHeight = height;
    this.tree.ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.updateCanvasCenter();
    if (this.tree.hierarchyData && this.tree.nodes.length > 0) {
      this.tree.calculateLayout?.();
      this.centerAndFitView();
    }
    this.tree.requestRender();
  }

  updateCanvasCenter() {
    this.tree.rootY = this.cssHeight / 2;
    this.tree.viewport.offsetX = 0;
    this.tree.viewport.offsetY = 0;
  }

  centerAndFitView() {
    const { viewport, nodes } = this.tree;
    viewport.offsetX = 0;
    viewport.offsetY = 0;
    if (!nodes.length) {
      viewport.scale = 0.5;
      this.tree.requestRender();
      return;
    }
    let minX = Infinity; let maxX = -Infinity; let minY = Infinity; let maxY = -Infinity;
    for (const node of nodes) {
      const r = node.type === 'root' ? 10 : 5;
      const labelWidth = this.fitWidthOf(fullLabel(node), node.type === 'root');
      minX = Math.min(minX, node.x - r);
      maxX = Math.max(maxX, node.x + r + 8 + 4 + labelWidth + 4);
      minY = Math.min(minY, node.y);
      maxY = Math.max(maxY, node.y);
    }
    minX -= 20; maxX += 20; minY -= 20; maxY += 20;
    const { width: W, height: H } = this.size;
    const scale = Math.max(viewport.minScale, Math.min(1, 0.9 * W / (maxX - minX), 0.9 * H / (maxY - minY)));
    viewport.scale = scale;
    viewport.offsetX = (W / 2 - (minX + maxX) / 2) * scale;
    viewport.offsetY = (H / 2 - (minY + maxY) / 2) * scale;
    this.tree.requestRender();
  }

  zoomBy(factor) {
    this.tree.viewport.scale = this.clampScale(this.tree.viewport.scale * factor);
    this.tree.requestRender();
  }

  zoomIn() { this.zoomBy(ZOOM_STEP); }
  zoomOut() { this.zoomBy(1 / ZOOM_STEP); }
  resetView() { this.centerAndFitView(); }

  // Keeps the world point under (x, y) where it is; answers whether the scale changed.
  zoomAt(x, y, factor) {
    const viewport = this.tree.viewport;
    const next = this.clampScale(viewport.scale * factor);
    if (next === viewport.scale) return false;
    const before = this.screenToWorld(x, y);
    viewport.scale = next;
    const after = this.screenToWorld(x, y);
    viewport.offsetX += (after.x - before.x) * next;
    viewport.offsetY += (after.y - before.y) * next;
    this.tree.requestRender();
    return true;
  }

  findNodeAt(x, y) {
    const world = this.screenToWorld(x, y);
    const reach = this.tree.nodeRadius + 5;
    return this.tree.nodes.find((node) => Math.hypot(node.x - world.x, node.y - world.y) <= reach) ?? null;
  }

  measureTextWidth(label, isRoot = false) {
    const font = isRoot ? ROOT_FONT : NODE_FONT;
    const key = `${font}|${labelHash(label)}`;
    if (this.widths.has(key)) {
      const width = this.widths.get(key);
      this.widths.delete(key);
      this.widths.set(key, width);
      return width;
    }
    let width;
    const ctx = this.tree.ctx;
    if (ctx) {
      // Setting a font is costly; drawing sets its own before every label.
      if (ctx.font !== font) ctx.font = font;
      width = ctx.measureText(label).width;
    } else {
      width = label.length * (isRoot ? 8 : 7);
    }
    if (this.widths.size >= LABEL_CACHE_SIZE) this.widths.delete(this.widths.keys().next().value);
    this.widths.set(key, width);
    return width;
  }

  /** The label drawn for `node` and its width. */
  drawnLabelOf(node) {
    const known = this.drawnLabels.get(node);
    if (known && known.name === node.name && known.quantity === node.quantity && known.type === node.type) return known;
    const label = drawnLabel(node);
    const drawn = { name: node.name, quantity: node.quantity, type: node.type, label, width: this.measureTextWidth(label, node.type === 'root') };
    this.drawnLabels.set(node, drawn);
    return drawn;
  }

  // The fit reads every label: widths from the font's advance tables where they hold, else measured.
  fitWidthOf(label, isRoot = false) {
    return this.fitWidths.estimate(this.tree.ctx, isRoot ? ROOT_FONT : NODE_FONT, label) ?? this.measureTextWidth(label, isRoot);
  }

  clearTextCache() {
    this.widths.clear();
    this.fitWidths.clear();
    this.drawnLabels = new WeakMap();
  }
}
