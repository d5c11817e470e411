// Browser storage of the front end's preferences (keys beginning with "wc."). Storage may be
// missing or refuse access; every read then counts as nothing stored and writes are dropped.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  readonly length: number;
  key(index: number): string | null;
}

let injected: KeyValueStorage | null | undefined;

/** Replaces the page's storage (tests hand in a map; null means storage is unavailable). */
export function useStorage(storage: KeyValueStorage | null | undefined): void {
  injected = storage;
}

function storage(): KeyValueStorage | null {
  if (injected !== undefined) return injected;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores a value; false when storage refused it. */
export function writeStored(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing stored is as good as removed
  }
}

/** A stored number, or `fallback` when nothing valid is stored. */
export function readStoredNumber(key: string, fallback: number): number {
  const raw = readStored(key);
  if (raw === null || raw.trim() === "") return fallback;
  const value = Number(raw);
  return Number.isFinite(value) ? value : fallback;
}

/** An in-memory storage with the browser's interface, for tests and pages without storage. */
export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, String(value)),
    removeItem: (key) => void map.delete(key),
    get length() {
      return map.size;
    },
    key: (index) => [...map.keys()][index] ?? null,
  };
}
