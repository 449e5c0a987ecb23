// What an owner must undo when it goes: listeners, subscriptions, timers, observers. Each is
// registered as it is made; `dispose()` undoes all of them in the order they came, and one
// that fails does not keep the others from running.
export class Disposables {
  #items = [];

  /** `onError(error, index)` hears a clean-up function that threw. */
  constructor({ onError = (error) => console.error('Clean-up failed:', error) } = {}) {
    this.onError = onError;
  }

  /** Registers `dispose`; answers it. */
  add(dispose) {
    this.#items.push(dispose);
    return dispose;
  }

  /** Forgets `dispose` without running it (its owner ran it early). */
  forget(dispose) {
    const at = this.#items.indexOf(dispose);
    if (at >= 0) this.#items.splice(at, 1);
  }

  /** Attaches a DOM listener; answers the function that detaches it at once. */
  listen(target, event, handler, options) {
    target.addEventListener(event, handler, options);
    const remove = () => {
      this.forget(remove);
      target.removeEventListener(event, handler, options);
    };
    return this.add(remove);
  }

  /** A timer that is cleared when the owner goes; answers its id. */
  timeout(fn, ms) {
    const id = setTimeout(fn, ms);
    this.add(() => clearTimeout(id));
    return id;
  }

  get size() { return this.#items.length; }

  dispose() {
    const items = this.#items.splice(0);
    items.forEach((dispose, index) => {
      try {
        dispose();
      } catch (error) {
        this.onError(error, index);
      }
    });
  }
}
