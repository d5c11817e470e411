// The one change signal of the stores: listeners subscribe, the owner emits.

export type Listener = () => void;

export class Signal {
  readonly #listeners = new Set<Listener>();

  /** Adds a listener; the returned function removes it. */
  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }

  /** Calls every listener; one that throws is logged and the others still run. */
  emit(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch (err) {
        console.error("store listener failed", err);
      }
    }
  }
}
