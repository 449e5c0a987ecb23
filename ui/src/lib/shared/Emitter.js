// Named events and their listeners: the one emitter of the page's stores and services. A
// listener that throws is reported and the others still hear the event; listeners added or
// removed while an event is delivered take effect from the next one.
export class Emitter {
  #listeners = new Map();

  /** `onError(error, event)` hears a listener that threw. */
  constructor({ onError = (error, event) => console.error(`Listener of "${event}" failed:`, error) } = {}) {
    this.onError = onError;
  }

  /** Calls `listener(...args)` for every emission of `event`; answers the function that stops it. */
  on(event, listener) {
    const entry = { listener };
    const list = this.#listeners.get(event);
    if (list) list.push(entry);
    else this.#listeners.set(event, [entry]);
    return () => {
      const current = this.#listeners.get(event);
      const at = current ? current.indexOf(entry) : -1;
      if (at >= 0) current.splice(at, 1);
    };
  }

  emit(event, ...args) {
    const list = this.#listeners.get(event);
    if (!list?.length) return;
    for (const { listener } of [...list]) {
      try {
        listener(...args);
      } catch (error) {
        this.onError(error, event);
      }
    }
  }

  count(event) { return this.#listeners.get(event)?.length ?? 0; }

  clear() { this.#listeners.clear(); }
}
