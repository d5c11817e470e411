// The page's station stores: the favourite stations (favorite_stations_list, then every
// "favorite-stations-changed") and the recent stations the player keeps in "wc.recentStations".
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { Signal } from "../../shared/observable";
import { readStored, writeStored } from "../../shared/storage";
import type { Station } from "../../shared/types";

class FavouriteStations {
  list: Station[] = [];
  ids = new Set<string>();
  readonly changed = new Signal();
  #eventArrived = false;
  #started = false;

  start(): void {
    if (this.#started) return;
    this.#started = true;
    void listenEvent<Station[]>("favorite-stations-changed", (list) => {
      this.#eventArrived = true;
      this.set(list);
    });
    api.favoriteStationsList<Station>().then(
      (list) => {
        if (!this.#eventArrived) this.set(list);
      },
      () => {},
    );
  }

  set(list: unknown): void {
    this.list = Array.isArray(list) ? (list as Station[]).filter((s) => s && typeof s.id === "string") : [];
    this.ids = new Set(this.list.map((s) => s.id));
    this.changed.emit();
  }

  has(id: string): boolean {
    return this.ids.has(id);
  }

  /** Reads the list again (after a failed move). */
  reload(): void {
    api.favoriteStationsList<Station>().then(
      (list) => this.set(list),
      () => {},
    );
  }
}

export const favourites = new FavouriteStations();

const RECENT_KEY = "wc.recentStations";
export const recentChanged = new Signal();

export function recentStations(): Station[] {
  try {
    const stored = JSON.parse(readStored(RECENT_KEY) ?? "[]") as unknown;
    return Array.isArray(stored) ? stored.filter((s): s is Station => !!s && typeof s.id === "string" && typeof s.streamUrl === "string") : [];
  } catch {
    return [];
  }
}

function writeRecent(list: Station[]): void {
  writeStored(RECENT_KEY, JSON.stringify(list.slice(0, 30)));
  recentChanged.emit();
}

export function addRecent(station: Station): void {
  writeRecent([station, ...recentStations().filter((s) => s.id !== station.id)]);
}

export function removeRecent(id: string): void {
  writeRecent(recentStations().filter((s) => s.id !== id));
}

/** Replaces the recent entry of `oldId` by `station` (an edit). */
export function replaceRecent(oldId: string, station: Station): void {
  writeRecent(recentStations().map((s) => (s.id === oldId ? station : s)));
}
