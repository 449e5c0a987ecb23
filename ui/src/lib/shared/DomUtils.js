// Static DOM operations by selector; a selector that matches nothing changes nothing.
export class DomUtils {
  static getElement(selector, required = false) {
    const element = document.querySelector(selector);
    if (!element && required) console.warn(`Required element not found: ${selector}`);
    return element;
  }

  static getElements(selector) { return document.querySelectorAll(selector); }

  static getValue(selector, trim = true) {
    const element = DomUtils.getElement(selector);
    if (!element) return null;
    const value = element.value ?? '';
    return trim ? String(value).trim() : value;
  }

  static setValue(selector, value) { const e = DomUtils.getElement(selector); if (e) e.value = value; }
  static getText(selector) { return DomUtils.getElement(selector)?.textContent ?? ''; }
  static setText(selector, text) { const e = DomUtils.getElement(selector); if (e) e.textContent = text; }
  // Callers pass only markup they built themselves.
  static setHTML(selector, html) { const e = DomUtils.getElement(selector); if (e) e.innerHTML = html; }
  static addClass(selector, name) { DomUtils.getElement(selector)?.classList.add(name); }
  static removeClass(selector, name) { DomUtils.getElement(selector)?.classList.remove(name); }
  static toggleClass(selector, name) { DomUtils.getElement(selector)?.classList.toggle(name); }
  static hasClass(selector, name) { return DomUtils.getElement(selector)?.classList.contains(name) ?? false; }

  static show(selector) {
    const element = DomUtils.getElement(selector);
    if (!element) return;
    element.classList.remove('hidden');
    if (element.style.display === 'none') element.style.display = '';
  }

  static hide(selector) { DomUtils.addClass(selector, 'hidden'); }

  static enable(selector) {
    const element = DomUtils.getElement(selector);
    if (!element) return;
    element.disabled = false;
    element.classList.remove('disabled');
  }

  static disable(selector) {
    const element = DomUtils.getElement(selector);
    if (!element) return;
    element.disabled = true;
    element.classList.add('disabled');
  }

  static addEventListener(selector, event, handler, options = {}) {
    const element = DomUtils.getElement(selector);
    if (!element) return null;
    element.addEventListener(event, handler, options);
    return () => element.removeEventListener(event, handler, options);
  }

  static createElement(tag, attributes = {}, text = '') {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (key === 'className') element.className = value;
      else if (key === 'dataset') Object.assign(element.dataset, value);
      else element.setAttribute(key, value);
    }
    if (text) element.textContent = text;
    return element;
  }

  static removeElement(selector) { DomUtils.getElement(selector)?.remove(); }
  static focus(selector) { const e = DomUtils.getElement(selector); if (e && typeof e.focus === 'function') e.focus(); }

  static scrollIntoView(selector, options = { behavior: 'smooth', block: 'center' }) {
    DomUtils.getElement(selector)?.scrollIntoView?.(options);
  }

  static getFormData(selector) {
    const form = DomUtils.getElement(selector);
    if (!form) return {};
    const data = {};
    for (const [name, value] of new FormData(form).entries()) data[name] = value;
    return data;
  }

  static validateForm(selector) {
    const form = DomUtils.getElement(selector);
    return form ? form.checkValidity() : false;
  }
}
