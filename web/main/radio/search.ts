// The station search behind the search bar on "radio": 450 ms after the last input, pages of
// 40 (a full page may have a next one), answers of superseded searches dropped, each new
// result probed once for title support. A search that could not reach the directory is told
// apart from one that found nothing, and can be run again.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { type Reached, searchReaching } from "../../shared/service-reach";
import type { Station } from "../../shared/types";
import { appendUnique, Generations, pageHasMore, SEARCH_PAGE } from "./rules";

export const SEARCH_DELAY_MS = 450;

export interface SearchCommands {
  /** A page of stations, and whether the directory could not be reached for it. */
  search(query: string, offset: number): Promise<Reached<Station[]>>;
  checkIcy(streamUrl: string): Promise<boolean>;
}

const pageCommands: SearchCommands = {
  search: (query, offset) => searchReaching("radioDirectory", "station_search", () => api.stationSearch<Station>(query, offset), []),
  checkIcy: (url) => api.stationCheckIcy(url),
};

export class StationSearchController {
  #timer: ReturnType<typeof setTimeout> | null = null;
  readonly #generations = new Generations();

  constructor(
    private readonly store: AppStore,
    private readonly commands: SearchCommands = pageCommands,
  ) {}

  onInput(value: string): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    const query = value.trim();
    if (!query) {
      this.clear();
      return;
    }
    this.#timer = setTimeout(() => this.#start(query), SEARCH_DELAY_MS);
  }

  clear(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    this.#generations.next();
    const s = this.store;
    s.stationResults = [];
    s.stationQuery = "";
    s.stationOffset = 0;
    s.stationHasMore = false;
    s.stationSearching = false;
    s.stationLoadingMore = false;
    s.stationUnreachable = false;
    s.emit();
  }

  /** The last search again, after the directory could not be reached. */
  retry(): void {
    const query = this.store.stationQuery;
    if (query) this.#start(query);
  }

  #start(query: string): void {
    const s = this.store;
    const generation = this.#generations.next();
    s.stationSearching = true;
    s.stationLoadingMore = false;
    s.stationUnreachable = false;
    s.stationQuery = query;
    s.stationOffset = 0;
    s.emit();
    this.commands.search(query, 0).then(
      ({ value: list, unreachable }) => {
        if (!this.#generations.isCurrent(generation) || s.stationQuery !== query) return;
        const stations = Array.isArray(list) ? list : [];
        s.stationResults = appendUnique([], stations);
        s.stationHasMore = pageHasMore(stations.length);
        s.stationUnreachable = unreachable && stations.length === 0;
        s.stationSearching = false;
        this.#probe(s.stationResults);
        s.emit();
      },
      () => {
        if (!this.#generations.isCurrent(generation)) return;
        s.stationSearching = false;
        s.stationHasMore = false;
        s.emit();
      },
    );
  }

  /** The next page, when the last one was full and nothing else runs. */
  loadMore(): void {
    const s = this.store;
    if (!s.stationHasMore || s.stationSearching || s.stationLoadingMore || !s.stationQuery) return;
    const generation = this.#generations.next();
    const query = s.stationQuery;
    const offset = s.stationOffset + SEARCH_PAGE;
    s.stationLoadingMore = true;
    s.emit();
    this.commands.search(query, offset).then(
      ({ value: list }) => {
        if (!this.#generations.isCurrent(generation) || s.stationQuery !== query) return;
        const stations = Array.isArray(list) ? list : [];
        s.stationOffset = offset;
        s.stationResults = appendUnique(s.stationResults, stations);
        s.stationHasMore = pageHasMore(stations.length);
        s.stationLoadingMore = false;
        this.#probe(stations);
        s.emit();
      },
      () => {
        if (!this.#generations.isCurrent(generation)) return;
        s.stationLoadingMore = false;
        s.stationHasMore = false;
        s.emit();
      },
    );
  }

  #probe(stations: readonly Station[]): void {
    const s = this.store;
    for (const station of stations) {
      if (s.icyStatus.has(station.id)) continue;
      s.icyStatus.set(station.id, false);
      this.commands.checkIcy(station.streamUrl).then(
        (icy) => {
          if (icy !== true) return;
          s.icyStatus.set(station.id, true);
          s.emit();
        },
        () => {},
      );
    }
  }
}
