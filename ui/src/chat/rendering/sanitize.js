// The sanitiser every rendered reply passes through. Replies come from a model that may have
// read hostile pages, so only passive markup survives: classes stay (the highlighter's
// colours), ids, names, styles and every active element go; links keep http, https and mailto
// addresses only; an image of another origin becomes a link, so nothing is fetched by showing
// a reply (its address could carry the conversation out).
import DOMPurify from 'dompurify';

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

/** Sanitised nodes of an HTML text, as a document fragment. */
export function sanitizeHtml(html) {
  return imagesToLinks(purifierOf().sanitize(html, CONFIG));
}
