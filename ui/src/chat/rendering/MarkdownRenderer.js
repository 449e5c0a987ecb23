// Markdown of a chat entry to sanitised HTML: GitHub-flavoured, single line breaks kept, code
// blocks coloured by the highlighter's common languages, tables wrapped, a copy button on every
// code block.
import { Marked } from 'marked';
import { markedHighlight } from 'marked-highlight';
import hljs from 'highlight.js/lib/common';
import { sanitizeHtml } from './sanitize.js';

const COPY_RESET_MS = 1500;

function highlight(code, language) {
  if (language && hljs.getLanguage(language)) {
    try {
      return hljs.highlight(code, { language, ignoreIllegals: true }).value;
    } catch (error) {
      console.error('Highlight error:', error);
    }
  }
  return hljs.highlightAuto(code).value;
}

let parser = null;

export const MarkdownRenderer = {
  initialize() {
    if (parser) return;
    parser = new Marked(
      markedHighlight({ emptyLangClass: 'hljs', langPrefix: 'hljs language-', highlight }),
      { gfm: true, breaks: true },
    );
  },

  render(text) {
    MarkdownRenderer.initialize();
    const container = document.createElement('div');
    container.className = 'markdown-content';
    try {
      const html = parser.parse(String(text ?? ''), { async: false });
      container.append(sanitizeHtml(html));
      wrapTables(container);
      addCopyButtons(container);
    } catch (error) {
      console.error('Markdown rendering error:', error);
      container.replaceChildren(document.createTextNode(String(text ?? '')));
    }
    return container;
  },
};

function wrapTables(root) {
  for (const table of root.querySelectorAll('table')) {
    if (table.parentElement?.classList.contains('table-container')) continue;
    const wrapper = document.createElement('div');
    wrapper.className = 'table-container';
    table.replaceWith(wrapper);
    wrapper.append(table);
  }
}

function addCopyButtons(root) {
  for (const pre of root.querySelectorAll('pre')) {
    const code = pre.querySelector('code');
    if (!code || pre.classList.contains('has-copy')) continue;
    pre.classList.add('has-copy');
    pre.style.position = 'relative';
    const button = document.createElement('button');
    button.className = 'code-copy-btn';
    button.type = 'button';
    button.title = 'Copy code';
    button.textContent = 'Copy';
    Object.assign(button.style, {
      position: 'absolute', top: '8px', right: '8px', padding: '4px 8px', fontSize: '12px',
      border: '1px solid rgba(0,0,0,0.1)', borderRadius: '6px', background: 'rgba(255,255,255,0.8)',
      cursor: 'pointer', boxShadow: '0 1px 2px rgba(0,0,0,0.08)',
    });
    button.addEventListener('click', () => copyCode(button, code));
    pre.append(button);
  }
}

async function copyCode(button, code) {
  let shown = 'Copied';
  try {
    // The parser ends every block with a line break that is not part of the code.
    await navigator.clipboard.writeText(code.textContent.replace(/\n$/, ''));
  } catch {
    shown = 'Error';
  }
  button.textContent = shown;
  clearTimeout(button.copyTimer);
  button.copyTimer = setTimeout(() => { button.textContent = 'Copy'; }, COPY_RESET_MS);
}
