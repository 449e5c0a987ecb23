// Pointer, wheel and resize handling on the canvas: press selects and starts a pan, a move
// pans or hovers, the wheel zooms around the pointer. Cursor changes wait for the next frame.
import { Disposables } from '../lib/shared/Disposables.js';

const RESIZE_DEBOUNCE_MS = 100;

export class TreeHierarchyInteractionManager {
  constructor(tree) {
    this.tree = tree;
    this.pressed = false;
    this.last = null;
    this.listeners = new Disposables();
    this.resizeTimer = null;
    this.cursor = null;
    this.cursorFrame = null;
  }

  #point(event) {
    const box = this.tree.canvas.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  }

  setCursor(cursor) {
    this.cursor = cursor;
    if (this.cursorFrame !== null) return;
    this.cursorFrame = this.tree.win.requestAnimationFrame(() => {
      this.cursorFrame = null;
      if (this.tree.canvas) this.tree.canvas.style.cursor = this.cursor;
    });
  }

  setupEventListeners() {
    const { canvas, win } = this.tree;
    if (!canvas) return;
    const on = (target, event, handler, options) => this.listeners.listen(target, event, handler, options);
    on(canvas, 'mousedown', (event) => this.onDown(event));
    on(canvas, 'mousemove', (event) => this.onMove(event));
    on(canvas, 'mouseup', () => this.onUp());
    on(canvas, 'mouseleave', () => this.onLeave());
    on(canvas, 'wheel', (event) => this.onWheel(event), { passive: false });
    on(win, 'resize', () => this.scheduleResize());
    if (win.ResizeObserver && this.tree.canvasContainer) {
      const observer = new win.ResizeObserver(() => this.scheduleResize());
      observer.observe(this.tree.canvasContainer);
      this.listeners.add(() => observer.disconnect());
    }
  }

  scheduleResize() {
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      this.resizeTimer = null;
      this.tree.resizeCanvas();
    }, RESIZE_DEBOUNCE_MS);
  }

  onDown(event) {
    const tree = this.tree;
    const point = this.#point(event);
    this.pressed = true;
    this.last = point;
    const node = tree.findNodeAt(point.x, point.y);
    tree.selectedNode = node;
    if (node) tree.showInfoCard(node);
    else tree.hideInfoCard();
    this.setCursor('grabbing');
    tree.requestRender();
  }

  onMove(event) {
    const tree = this.tree;
    const point = this.#point(event);
    if (this.pressed) {
      tree.viewport.offsetX += point.x - this.last.x;
      tree.viewport.offsetY += point.y - this.last.y;
      this.last = point;
      tree.requestRender();
      return;
    }
    const node = tree.findNodeAt(point.x, point.y);
    if (node === tree.hoveredNode) return;
    tree.hoveredNode = node;
    this.setCursor(node ? 'pointer' : 'grab');
    tree.requestRender();
  }

  onUp() {
    this.pressed = false;
    this.setCursor(this.tree.hoveredNode ? 'pointer' : 'grab');
  }

  onLeave() {
    this.pressed = false;
    this.tree.hoveredNode = null;
    this.setCursor('grab');
    this.tree.requestRender();
  }

  onWheel(event) {
    event.preventDefault();
    const point = this.#point(event);
    this.tree.viewportManager.zoomAt(point.x, point.y, event.deltaY > 0 ? 0.9 : 1.1);
  }

  cleanup() {
    this.listeners.dispose();
    clearTimeout(this.resizeTimer);
    this.resizeTimer = null;
    if (this.cursorFrame !== null) this.tree.win.cancelAnimationFrame(this.cursorFrame);
    this.cursorFrame = null;
  }
}
