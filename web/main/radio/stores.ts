// The page's favourite stations: favorite_stations_list, then every
// "favorite-stations-changed" (a late first answer after an event is dropped).
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { Signal } from "../../shared/observable";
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
