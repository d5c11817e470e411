// The search bar in the head of the main area. It stays one element across renders so that
// the focus and caret survive; its text belongs to the shown destination.
import { ytSearch } from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { text } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { viewModule } from "./views";

/** What the search bar hands to the radio view's station search. */
export interface StationSearch {
  onInput(text: string): void;
  clear(): void;
}

let stationSearch: StationSearch | null = null;

export function registerStationSearch(search: StationSearch): void {
  stationSearch = search;
}

/** Starts the YouTube search for `query` as request `requestId`; its hits and end come as events. */
export function runYouTubeSearch(s: AppStore, query: string, requestId: string = String(Date.now())): void {
  s.ytRequestId = requestId;
  s.ytResults = [];
  s.ytSearching = true;
  s.ytLastQuery = query;
  s.ytError = null;
  s.ytUnreachable = false;
  s.emit();
  // A search that could not be started never sends its hits nor its end: it ends here, with the retry.
  ytSearch(query, requestId).catch(() => {
    if (s.ytRequestId === requestId) {
      s.ytSearching = false;
      s.ytUnreachable = s.ytResults.length === 0;
      s.emit();
    }
  });
}

/** Whether the destination shows a search bar. */
export function hasSearchBar(store: AppStore): boolean {
  const kind = store.destination.kind;
  const module = viewModule(kind);
  if (module) return module.search !== null;
  return kind !== "globe" && kind !== "settings" && kind !== "recorder";
}

/** Whether a typed text starts a new YouTube search: not the same query while results exist. */
export function startsYouTubeSearch(query: string, lastQuery: string, haveResults: boolean): boolean {
  const trimmed = query.trim();
  return trimmed !== "" && !(trimmed === lastQuery && haveResults);
}

export class SearchBar {
  readonly element: HTMLElement;
  readonly input: HTMLInputElement;
  #ytTimer: ReturnType<typeof setTimeout> | null = null;
  #renderTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly store: AppStore,
    private readonly rerender: () => void,
    private readonly now: () => number = Date.now,
  ) {
    this.input = el("input", { className: "search-input", attrs: { type: "search", id: "search-input", autocomplete: "off", spellcheck: "false" } });
    const clear = el("button", { className: "search-clear", attrs: { type: "button", "data-id": "search-clear" }, on: { click: () => this.clear() } }, icon("xmark.circle.fill", 14));
    this.element = el("div", { className: "search-bar", attrs: { role: "search" } }, icon("magnifyingglass", 15, "search-icon"), this.input, clear);
    this.input.addEventListener("input", () => this.#typed(this.input.value));
  }

  /** Brings placeholder and text in line with the store, without touching focus or caret. */
  update(): void {
    const kind = this.store.destination.kind;
    const module = viewModule(kind);
    const placeholder = module?.search ? module.search.placeholder() : text(kind === "radio" ? "searchStationPlaceholder" : "searchPlaceholder");
    this.input.placeholder = placeholder;
    this.input.setAttribute("aria-label", placeholder);
    if (this.input.value !== this.store.searchText) this.input.value = this.store.searchText;
    this.element.classList.toggle("has-text", this.store.searchText !== "");
  }

  #typed(value: string): void {
    this.store.searchText = value;
    this.element.classList.toggle("has-text", value !== "");
    const kind = this.store.destination.kind;
    const module = viewModule(kind);
    if (module?.search) module.search.onInput(value);
    else if (kind === "radio") stationSearch?.onInput(value);
    else this.#scheduleYouTube(value);
    if (this.#renderTimer) clearTimeout(this.#renderTimer);
    this.#renderTimer = setTimeout(() => this.rerender(), 60);
  }

  #scheduleYouTube(value: string): void {
    if (this.#ytTimer) clearTimeout(this.#ytTimer);
    this.#ytTimer = null;
    if (value.trim() === "") return;
    this.#ytTimer = setTimeout(() => {
      const s = this.store;
      if (!startsYouTubeSearch(value, s.ytLastQuery, s.ytResults.length > 0)) return;
      runYouTubeSearch(s, value.trim(), String(this.now()));
    }, 300);
  }

  clear(): void {
    this.store.searchText = "";
    this.input.value = "";
    const kind = this.store.destination.kind;
    const module = viewModule(kind);
    if (module?.search) module.search.onInput("");
    else if (kind === "radio") stationSearch?.clear();
    this.input.focus();
    this.store.emit();
  }
}
