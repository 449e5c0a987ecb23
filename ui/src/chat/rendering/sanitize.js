// The sanitiser every rendered reply passes through. Replies come from a model that may have
// read hostile pages, so only passive markup survives: classes stay (the highlighter's
// colours), ids, names, styles and every active element go; links keep http, https and mailto
// addresses only; an image of another origin becomes a link, so nothing is fetched by showing
// a reply (its address could carry the conversation out).
// The text never reaches the engine's own parser: chromium checks the page's policy whenever an
// event-handler or style attribute, a style element or a base element is made in any document
// of the page (DOMParser's and templates' too) and reports a violation though nothing runs there.
// A script parser of the same HTML algorithm reads it, and its nodes are made in a document
// without a window, those left out; the sanitiser would remove every one of them.
import DOMPurify from 'dompurify';
import { parse as parseHtml } from 'parse5';

const LINK_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

const CONFIG = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ['style', 'script', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'frame',
    'frameset', 'object', 'embed', 'applet', 'link', 'meta', 'base', 'svg', 'math', 'video', 'audio', 'source',
    'track', 'picture', 'template', 'dialog'],
  FORBID_ATTR: ['style', 'id', 'name', 'target', 'srcset', 'formaction', 'action', 'background', 'ping'],
  ALLOW_DATA_ATTR: false,
  RETURN_DOM_FRAGMENT: true,
};

function parse(address) {
  try {
    return new URL(address, window.location.href);
  } catch {
    return null;
  }
}

export function isAllowedLink(address) {
  const url = parse(address);
  return !!url && LINK_SCHEMES.has(url.protocol);
}

let purifier = null;

function purifierOf() {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName === 'A') {
      const href = node.getAttribute('href');
      if (href !== null && !isAllowedLink(href)) node.removeAttribute('href');
      if (node.hasAttribute('href')) node.setAttribute('rel', 'noopener noreferrer');
    }
  });
  return purifier;
}

// Runs while the nodes still belong to the sanitiser's inert document, where nothing loads.
function imagesToLinks(fragment) {
  for (const image of [...fragment.querySelectorAll('img')]) {
    const url = parse(image.getAttribute('src') ?? '');
    if (url && url.origin === window.location.origin && url.origin !== 'null') continue;
    const link = image.ownerDocument.createElement('a');
    const address = url && LINK_SCHEMES.has(url.protocol) ? url.href : null;
    if (address) {
      link.setAttribute('href', address);
      link.setAttribute('rel', 'noopener noreferrer');
    }
    link.className = 'external-image-link';
    link.textContent = image.getAttribute('alt') || address || 'image';
    image.replaceWith(link);
  }
  return fragment;
}

const LEFT_OUT_ELEMENTS = new Set(['style', 'base']);
const leftOutAttribute = (name) => name === 'style' || name.startsWith('on');

let inert = null;

// Makes the parsed nodes in `parent` (of the inert document `doc`), without what the policy checks.
function build(doc, parent, nodes) {
  for (const node of nodes) {
    if (node.nodeName === '#text') {
      parent.append(doc.createTextNode(node.value));
    } else if (node.nodeName === '#comment') {
      parent.append(doc.createComment(node.data));
    } else if (node.tagName && !LEFT_OUT_ELEMENTS.has(node.tagName.toLowerCase())) {
      let element;
      try {
        element = doc.createElementNS(node.namespaceURI, node.tagName);
      } catch {
        // A name the parser takes but the DOM refuses: the sanitiser keeps such an element's content.
        build(doc, parent, node.childNodes);
        continue;
      }
      for (const { name, value, namespace, prefix } of node.attrs) {
        if (leftOutAttribute(name.toLowerCase())) continue;
        try {
          if (namespace) element.setAttributeNS(namespace, prefix ? `${prefix}:${name}` : name, value);
          else element.setAttribute(name, value);
        } catch {
          // A name the DOM refuses is no attribute the sanitiser keeps.
        }
      }
      // A template's parsed children are its content, as the engine's parser makes them.
      if (node.content) build(doc, element.content, node.content.childNodes);
      else build(doc, element, node.childNodes);
      parent.append(element);
    }
  }
}

// The text parsed as the engine's DOMParser would (a document without scripting, of which the
// body counts), made into a fragment of the inert document.
function inertNodesOf(html) {
  inert ??= document.implementation.createHTMLDocument('');
  const root = parseHtml(html, { scriptingEnabled: false });
  const body = root.childNodes.find((n) => n.tagName === 'html')?.childNodes.find((n) => n.tagName === 'body');
  if (!body) throw new Error('the markup has no body');
  const fragment = inert.createDocumentFragment();
  // The parser drops white space before the first tag, which the sanitiser's own parse keeps.
  const lead = /^[\r\n\t ]+/.exec(html);
  if (lead) fragment.append(inert.createTextNode(lead[0]));
  build(inert, fragment, body.childNodes);
  return fragment;
}

/** Sanitised nodes of an HTML text, as a document fragment. */
export function sanitizeHtml(html) {
  return imagesToLinks(purifierOf().sanitize(inertNodesOf(String(html ?? '')), CONFIG));
}
