// The stations played last, newest first, at most 30, stored under "wc.recentStations".
import { readStored, writeStored } from "../../shared/storage";
import type { Station } from "../../shared/types";

const LIMIT = 30;
const KEY = "wc.recentStations";

function isStation(value: unknown): value is Station {
  return !!value && typeof value === "object" && typeof (value as Station).id === "string";
}

function unique(list: readonly Station[]): Station[] {
  const seen = new Set<string>();
  return list.filter((s) => !seen.has(s.id) && !!seen.add(s.id));
}

export const recentStations = {
  list(): Station[] {
    try {
      const stored: unknown = JSON.parse(readStored(KEY) ?? "[]");
      return Array.isArray(stored) ? unique(stored.filter(isStation)).slice(0, LIMIT) : [];
    } catch {
      return [];
    }
  },

  /** Moves `station` to the front. */
  add(station: Station): void {
    save([station, ...this.list().filter((s) => s.id !== station.id)]);
  },

  /** Swaps the entry of `oldId` for `station` (an edited station), duplicates removed. */
  replace(oldId: string, station: Station): void {
    save(this.list().map((s) => (s.id === oldId ? station : s)));
  },

  /** Appends the stations not yet listed (a restored backup), up to the limit. */
  merge(stations: readonly unknown[]): void {
    save([...this.list(), ...stations.filter(isStation)]);
  },

  remove(id: string): void {
    save(this.list().filter((s) => s.id !== id));
  },
};

function save(list: readonly Station[]): void {
  writeStored(KEY, JSON.stringify(unique(list).slice(0, LIMIT)));
}
