// The zoom buttons along the bottom and the two spacing sliders at the top right.
import { el, icon } from '../lib/shared/el.js';

const SLIDERS = [
  { label: 'Level Spacing', key: 'levelSpacing', min: 100, max: 400, step: 10 },
  { label: 'Vertical Spacing', key: 'nodeSpacing', min: 20, max: 120, step: 5 },
];

export class TreeHierarchyControlsManager {
  constructor(tree) {
    this.tree = tree;
  }

  setupControls() {
    const tree = this.tree;
    const container = tree.canvasContainer;
    if (!container) {
      tree.logger.error('Canvas container not found for controls');
      return;
    }
    const button = (title, classes, action) => {
      const b = el('button', { className: 'tree-control-btn', title, type: 'button' }, icon(classes));
      b.addEventListener('click', action);
      return b;
    };
    const nav = el('div', { className: 'hierarchy-bottom-nav' },
      button('Zoom In', 'fas fa-plus', () => tree.zoomIn()),
      button('Zoom Out', 'fas fa-minus', () => tree.zoomOut()),
      button('Reset View', 'fas fa-home', () => tree.resetView()));
    const sliders = el('div', { className: 'tree-slider-controls' }, SLIDERS.map((spec) => {
      const value = el('span', { className: 'tree-slider-value' }, String(tree[spec.key]));
      const input = el('input', { className: 'tree-layout-slider', type: 'range', min: spec.min, max: spec.max,
        step: spec.step, dataset: { controls: spec.key } });
      input.value = String(tree[spec.key]);
      input.addEventListener('input', () => {
        const chosen = Math.round(Number(input.value));
        value.textContent = String(chosen);
        tree[spec.key] = chosen;
        tree.recalculateLayout?.();
      });
      return el('div', { className: 'tree-slider-group' },
        el('div', { className: 'tree-slider-label' }, el('span', {}, spec.label), value), input);
    }));
    container.append(nav, sliders);
  }
}
