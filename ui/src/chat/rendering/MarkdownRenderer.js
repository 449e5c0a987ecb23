// Markdown of a chat entry to sanitised HTML: GitHub-flavoured, single line breaks kept, code
// blocks coloured by the highlighter's common languages, tables wrapped, a copy button on every
// code block. A growing reply is brought up to date block by block (`stream`): finished blocks
// keep their nodes, only the open tail is parsed and sanitised again; the nodes equal a full
// render of the same text.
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

// A setext heading (a paragraph underlined by === or ---) needs its underline before the first
// blank line. JavaScriptCore runs the library's setext pattern in its slow regular-expression
// interpreter, several ms for each paragraph of a few hundred characters, which a streaming reply
// pays on every frame; where no underline can stand, that pattern cannot match and is not tried.
const BLANK_LINE = /\n[ \t]*\n/;
const UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;
function mayHoldSetextHeading(src) {
  const blank = src.search(BLANK_LINE);
  return UNDERLINE.test(blank < 0 ? src : src.slice(0, blank + 1));
}

export const MarkdownRenderer = {
  initialize() {
    if (parser) return;
    parser = new Marked(
      markedHighlight({ emptyLangClass: 'hljs', langPrefix: 'hljs language-', highlight }),
      { gfm: true, breaks: true },
      // False hands the text to the library's own setext rule; undefined means no heading here.
      { tokenizer: { lheading: (src) => (mayHoldSetextHeading(src) ? false : undefined) } },
    );
  },

  render(text) {
    MarkdownRenderer.initialize();
    const container = document.createElement('div');
    container.className = 'markdown-content';
    fillFully(container, String(text ?? ''));
    return container;
  },

  /**
   * Brings a container made by `render` or `stream` up to `text` in place. When the text
   * extends the one shown, the blocks before the last one are final and keep their nodes;
   * the rest is rendered again. Text whose blocks depend on each other (raw HTML, link
   * definitions) is rendered whole.
   */
  stream(container, text) {
    MarkdownRenderer.initialize();
    const source = String(text ?? '');
    let state = streams.get(container);
    if (!state || !source.startsWith(state.stableText)) {
      state = { stableText: '', stableCount: 0, whole: false };
      streams.set(container, state);
      container.replaceChildren();
    }
    if (!state.whole && !streamTail(container, state, source)) {
      state.whole = true;
    }
    if (state.whole) {
      state.stableText = '';
      fillFully(container, source);
    }
    return container;
  },
};

// Per streamed container: the text of its final blocks and how many of its child nodes they own.
const streams = new WeakMap();

function fillFully(container, source) {
  try {
    const html = parser.parse(source, { async: false });
    container.replaceChildren(sanitizeHtml(html));
    decorate(container);
  } catch (error) {
    console.error('Markdown rendering error:', error);
    container.replaceChildren(document.createTextNode(source));
  }
}

function decorate(root) {
  wrapTables(root);
  addCopyButtons(root);
}

// Blocks whose meaning reaches into other blocks: raw HTML is parsed as one document (an open
// tag spans what follows), and a link definition applies to references anywhere in the text.
function dependsOnOthers(tokens) {
  if (tokens.links && Object.keys(tokens.links).length) return true;
  let found = false;
  parser.walkTokens(tokens, (token) => {
    if (token.type === 'html' || token.type === 'def') found = true;
  });
  return found;
}

function htmlOf(tokens) {
  return tokens.length ? parser.parser(tokens) : '';
}

function nodesOf(html) {
  if (!html) return [];
  const fragment = sanitizeHtml(html);
  decorate(fragment);
  return [...fragment.childNodes];
}

// Renders what follows the final blocks; answers false when the text must be rendered whole.
function streamTail(container, state, source) {
  const rest = source.slice(state.stableText.length);
  let tokens;
  try {
    tokens = parser.lexer(rest);
  } catch {
    return false;
  }
  if (dependsOnOthers(tokens)) return false;
  const walk = parser.defaults.walkTokens;
  try {
    if (walk) parser.walkTokens(tokens, walk);
    // The last block may still grow (a paragraph, list or fence goes on); the ones before it
    // are final once something follows them. They stay open too when their source texts do not
    // add up to the text (the lexer trims some), as the next start would not be known.
    let open = tokens.length;
    while (open > 0 && tokens[open - 1].type === 'space') open -= 1;
    open = Math.max(0, open - 1);
    const finishedText = tokens.slice(0, open).map((token) => token.raw).join('');
    if (!rest.startsWith(finishedText)) open = 0;
    const finished = nodesOf(htmlOf(tokens.slice(0, open)));
    const tail = nodesOf(htmlOf(tokens.slice(open)));
    while (container.childNodes.length > state.stableCount) container.lastChild.remove();
    container.append(...finished, ...tail);
    state.stableCount += finished.length;
    if (open) state.stableText += finishedText;
  } catch (error) {
    console.error('Markdown rendering error:', error);
    return false;
  }
  return true;
}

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
