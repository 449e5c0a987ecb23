// The tools panel: a fixed overview of what the assistant can do, from a small Markdown subset.
import { escapeHtml } from '../lib/shared/helpers.js';

export const TOOLS_OVERVIEW = [
  '### What Velto can help you with',
  '',
  'Velto is your desktop assistant for everyday CAD work. Think of it as a smart helper that understands what you\'re trying to do and takes care of the busywork, so you can stay focused on design.',
  '',
  '- **Intelligent chat assistance**: describe what you need in plain language and Velto figures out the steps, offering clear guidance and follow\u2011ups.',
  '- **Routine tasks done for you**: it can carry out common CAD actions on your behalf, reducing clicks and repetitive steps.',
  '- **Smoother file handling**: quickly choose files or save locations without leaving your flow.',
  '- **Clear feedback**: see what\'s happening in real time, with progress, results, and next best actions.',
  '- **Safe and controlled**: only approved actions are available to the assistant, so it stays within the boundaries you expect.',
  '',
  'In short, Velto helps you move faster from intention to result\u2014less fiddling, more doing.',
].join('\r\n');

// Escapes first, so the only markup is the one these rules add.
const codeSpans = (escaped) => escaped.replace(/`([^`]+)`/g, '<code>$1</code>');
const strongSpans = (escaped) => escaped.replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');

export class ToolsManager {
  constructor({ logger = console } = {}) {
    this.logger = logger;
  }

  renderOverviewMarkdown(text) {
    const out = [];
    let listOpen = false;
    const closeList = () => {
      if (listOpen) out.push('</ul>');
      listOpen = false;
    };
    for (const raw of String(text).split('\n')) {
      const line = raw.trim();
      if (!line) continue;
      if (line.startsWith('### ')) {
        closeList();
        out.push(`<h3 class="tools-overview-title"><i class="fas fa-sparkles"></i>${escapeHtml(line.slice(4))}</h3>`);
      } else if (line.startsWith('- ')) {
        if (!listOpen) out.push('<ul class="tools-overview-list">');
        listOpen = true;
        out.push(`<li>${codeSpans(strongSpans(escapeHtml(line.slice(2))))}</li>`);
      } else {
        closeList();
        out.push(`<p class="tools-overview-paragraph">${codeSpans(escapeHtml(line))}</p>`);
      }
    }
    closeList();
    return out.join('');
  }

  populateToolsDropdown() {
    const content = document.getElementById('tools-dropdown-content');
    if (!content) return;
    const overview = document.createElement('div');
    try {
      overview.className = 'tools-overview';
      // The markup is built above from escaped text only.
      overview.innerHTML = this.renderOverviewMarkdown(TOOLS_OVERVIEW);
      content.replaceChildren(overview);
    } catch (error) {
      this.logger.warn('[ToolsManager] Failed to render overview markdown:', error);
      const none = document.createElement('div');
      none.className = 'no-tools';
      none.textContent = 'Overview unavailable';
      content.replaceChildren(none);
    }
  }
}
