// The current window: state queries, the title bar's operations and its resize event.
import { invoke, currentWindowLabel } from './core.js';
import { listen, WINDOW_RESIZED } from './event.js';

class AppWindow {
  constructor(label) {
    this.label = label;
  }

  #call(command, args = {}) {
    return invoke('plugin:window|' + command, { label: this.label, ...args });
  }

  minimize() { return this.#call('minimize'); }
  maximize() { return this.#call('maximize'); }
  unmaximize() { return this.#call('unmaximize'); }
  toggleMaximize() { return this.#call('toggle_maximize'); }
  close() { return this.#call('close'); }
  startDragging() { return this.#call('start_dragging'); }

  isMaximized() { return this.#call('is_maximized'); }
  isMinimized() { return this.#call('is_minimized'); }
  isVisible() { return this.#call('is_visible'); }
  isFocused() { return this.#call('is_focused'); }
  isFullscreen() { return this.#call('is_fullscreen'); }
  isDecorated() { return this.#call('is_decorated'); }
  isResizable() { return this.#call('is_resizable'); }
  title() { return this.#call('title'); }
  theme() { return this.#call('theme'); }
  scaleFactor() { return this.#call('scale_factor'); }
  innerSize() { return this.#call('inner_size'); }
  outerSize() { return this.#call('outer_size'); }
  innerPosition() { return this.#call('inner_position'); }
  outerPosition() { return this.#call('outer_position'); }

  /** Events aimed at this window. */
  listen(event, handler) {
    return listen(event, handler, { target: this.label });
  }

  /** Calls `handler({ payload: { width, height } })` whenever the window's size changes. */
  onResized(handler) {
    return this.listen(WINDOW_RESIZED, handler);
  }
}

export function getCurrentWindow() {
  return new AppWindow(currentWindowLabel());
}

export { AppWindow };
