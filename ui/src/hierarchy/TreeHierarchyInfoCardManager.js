// The information card of the clicked node, its Open File action through the tool server,
// and the short notices at the window's top right. Every outside text goes in as text.
import { el } from '../lib/shared/el.js';
import { getErrorMessage } from '../lib/shared/helpers.js';

const FADE_MS = 200;
const NOTICE_MS = { success: 2000, info: 2000, warning: 2000, error: 4000 };
const NOTICE_OUT_MS = 300;

function nameOf(node) {
  if (node.name) return String(node.name);
  if (node.data?.PartName) return String(node.data.PartName);
  const path = String(node.filepath ?? '');
  return path ? path.split(/[/\\]/).filter(Boolean).pop() ?? 'N/A' : 'N/A';
}

export class TreeHierarchyInfoCardManager {
  constructor(tree) {
    this.tree = tree;
    this.card = null;
    this.hideTimer = null;
  }

  setupInfoCard() {
    const container = this.tree.canvasContainer;
    if (!container) return;
    this.card = el('div', { className: 'tree-info-card' });
    this.card.hidden = true;
    container.append(this.card);
  }

  pathOf(node) { return node.data?.FilePath || node.filepath || ''; }

  showInfoCard(node) {
    if (!this.card) return;
    clearTimeout(this.hideTimer);
    const close = el('button', { className: 'info-card-close', type: 'button', title: 'Close' }, '×');
    close.addEventListener('click', () => this.hideInfoCard());
    const path = this.pathOf(node);
    const open = el('button', { className: 'info-card-open-btn', type: 'button' }, 'Open File');
    if (path) open.addEventListener('click', () => this.openFile(path));
    else {
      open.disabled = true;
      open.title = 'No file path available';
    }
    this.card.replaceChildren(close, el('div', { className: 'info-card-header' }, el('h4', {}, nameOf(node))),
      el('div', { className: 'component-details' }, open));
    this.card.hidden = false;
    this.card.classList.remove('visible');
    this.tree.win.requestAnimationFrame(() => this.card?.classList.add('visible'));
  }

  hideInfoCard() {
    if (!this.card || this.card.hidden) return;
    this.card.classList.remove('visible');
    clearTimeout(this.hideTimer);
    this.hideTimer = setTimeout(() => { if (this.card) this.card.hidden = true; }, FADE_MS);
  }

  async #copy(path) {
    await this.tree.win.navigator.clipboard.writeText(path);
    this.showNotice('Path copied. Connect MCP to open via CAD.', 'warning');
  }

  async openFile(path) {
    const mcp = this.tree.mcpManager;
    try {
      if (!path) {
        this.showNotice('No file path available', 'error');
        return;
      }
      if (!mcp || typeof mcp.callTool !== 'function') {
        await this.#copy(path);
        return;
      }
      try { await mcp.checkStatus?.(); } catch { /* the connection flag below decides */ }
      if (!mcp.isConnected) {
        await this.#copy(path);
        return;
      }
      if (typeof mcp.hasToolAvailable === 'function' && !mcp.hasToolAvailable('cad_OpenFile')) {
        try { await mcp.refreshTools?.(); } catch { /* the call below reports */ }
      }
      const answer = await mcp.callTool('cad_OpenFile', { filePath: path });
      if (answer === true || answer?.success === true) {
        this.showNotice(answer?.message || 'Opening file via CAD...', 'success');
      } else {
        const why = typeof answer === 'string' ? answer : answer?.message || 'Open failed';
        this.showNotice('Open failed: ' + why, 'error');
      }
    } catch (error) {
      this.showNotice('Open error: ' + getErrorMessage(error), 'error');
    }
  }

  showNotice(text, kind = 'info') {
    const doc = this.tree.doc;
    const notice = el('div', { className: `tree-notice tree-notice--${kind}`, role: 'status' }, String(text));
    doc.body.append(notice);
    setTimeout(() => {
      notice.classList.add('leaving');
      setTimeout(() => notice.remove(), NOTICE_OUT_MS);
    }, NOTICE_MS[kind] ?? NOTICE_MS.info);
    return notice;
  }

  cleanup() {
    clearTimeout(this.hideTimer);
  }
}
