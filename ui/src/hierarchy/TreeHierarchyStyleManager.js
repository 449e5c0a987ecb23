// The canvas colours of the current theme, kept in one table updated in place, and the
// watch on the body's theme class.
export const LIGHT_COLORS = Object.freeze({
  assembly: '#4A90E2', part: '#7ED321', category: '#9B59B6', background: '#f5f5f5', text: '#000000',
  link: '#000000', hover: '#F5A623', selected: '#D0021B', root: '#E74C3C',
});
export const DARK_COLORS = Object.freeze({ ...LIGHT_COLORS, background: '#12202e', text: '#F8F8F7', link: '#F8F8F7' });
export const MAGMA_COLORS = Object.freeze(['#000004', '#1c1044', '#4f0c6b', '#781b6c', '#a52c60', '#cf4446', '#ed6925',
  '#fb9b06', '#f7d03c', '#fcffa4']);

export class TreeHierarchyStyleManager {
  constructor(tree) {
    this.tree = tree;
    this.observer = null;
  }

  isDark() { return this.tree.doc.body.classList.contains('theme-dark'); }

  // Refreshes the shared table in place, so every helper holding it sees the new colours.
  applyTheme() {
    Object.assign(this.tree.colors, this.isDark() ? DARK_COLORS : LIGHT_COLORS);
    const container = this.tree.canvasContainer;
    if (container) container.style.background = this.tree.colors.background;
  }

  watchTheme() {
    const Observer = this.tree.win.MutationObserver;
    if (!Observer || this.observer) return;
    this.observer = new Observer(() => {
      this.applyTheme();
      this.tree.requestRender();
    });
    this.observer.observe(this.tree.doc.body, { attributes: true, attributeFilter: ['class'] });
  }

  cleanup() {
    this.observer?.disconnect();
    this.observer = null;
  }
}
