// The library's destination views: the track table ("songs", "recentlyAdded"), the search
// results in the library ("songs.search") and one playlist ("playlist"). Each keeps one table
// element for its destination: a store change re-binds its rows instead of rebuilding them.
import * as api from "../../shared/api";
import { type AppStore, type Destination, libraryTracksFor } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { currentLanguage, downloadAllLabel, onLanguageChange, pluralText, text, textKey } from "../../shared/texts";
import type { LibraryTrack, Playlist, PlaylistEntry } from "../../shared/types";
import { formatMinutes } from "../../shared/ui/controls";
import { icon, maskIcon } from "../../shared/ui/icons";
import { type MenuItem, openMenu } from "../../shared/ui/menu";
import { artworkTile, isCoverArtKnown, placeholderTile } from "../../shared/ui/tiles";
import { store } from "../app";
import { downloadHit, playHit, type YtHit, youtubeResultsSection } from "../downloader/youtube";
import { player } from "../player";
import { registerDestinationView } from "../shell/views";
import { RowSelection } from "../table/rules";
import { type Column, createTable, rowHeight, type Table } from "../table/table";
import { playFrom, reload, showError } from "./common";
import { severalTracksMenu, singleTrackMenu } from "./menus";
import { sortedEntries } from "./rules";
import { SearchIndex } from "./search";

export const trackSelection = new RowSelection<number>();
export const entrySelection = new RowSelection<number>();

function artworkSide(): number {
  return Math.min(28, Math.max(6, rowHeight() - 4));
}

// What the buttons of a re-bound cell act on now: its row's current item.
const cellActions = new WeakMap<Element, (button: HTMLElement) => void>();

function actOnCell(event: Event): void {
  const button = event.currentTarget as HTMLElement;
  cellActions.get(button)?.(button);
}

// Which track a tile shows at which size (the size alone for the note of a cover not looked
// up), so that a re-bound cell keeps its tile when the picture stays the same.
const tileKeys = new WeakMap<Element, string>();

/** Replaces the row icon `node` by the icon `name` of `size`, unless it already is that one. */
function swapIcon(node: Element | null, name: string, size: number, className: string): void {
  if (!node || (node.getAttribute("data-icon") === name && node.getAttribute("data-size") === String(size))) return;
  node.replaceWith(maskIcon(name, size, className));
}

/** Sets the text of `node`, changing its text node in place where it has one. */
function setTextOf(node: Element | null, value: string): void {
  if (!node) return;
  const shown = node.firstChild;
  if (shown instanceof Text && shown === node.lastChild) {
    if (shown.data !== value) shown.data = value;
  } else if (node.textContent !== value) {
    node.textContent = value;
  }
}

/** The title cell: artwork (a click plays), the title and the artist. While the table
 *  scrolls or first draws a new list, covers not yet looked up wait (the rows are bound again
 *  when it settles). A cell made before (`reuse`) is brought up to date in place. */
function titleCell(track: { title: string; artist: string; filePath: string | null }, current: boolean, play: () => void, lookUp: boolean, reuse: Element | null): Node {
  const side = artworkSide();
  const options = { size: side, radius: Math.max(2, Math.round(side * 0.14)), className: "row-art" };
  const looked = lookUp || isCoverArtKnown(track.title, track.artist);
  const key = looked ? `${side}|${track.artist}|${track.title}|${track.filePath ?? ""}` : `${side}|`;
  const tile = () => {
    const made = looked ? artworkTile(track.title, track.artist, track.filePath, options) : placeholderTile(options);
    tileKeys.set(made, key);
    return made;
  };
  const glyph = current ? "speaker.wave.2.fill" : "play.fill";
  const glyphSize = Math.max(6, side - 10);
  const button = reuse?.classList.contains("title-cell") ? reuse.querySelector<HTMLElement>(".row-art-button") : null;
  if (reuse && button) {
    reuse.className = current ? "title-cell current" : "title-cell";
    cellActions.set(button, play);
    if (button.getAttribute("aria-label") !== text("play")) button.setAttribute("aria-label", text("play"));
    const shownTile = button.firstElementChild;
    if (!shownTile || tileKeys.get(shownTile) !== key) {
      if (shownTile) shownTile.replaceWith(tile());
      else button.prepend(tile());
    }
    swapIcon(button.querySelector(".row-art-glyph"), glyph, glyphSize, "row-art-glyph");
    setTextOf(reuse.querySelector(".row-title"), track.title);
    setTextOf(reuse.querySelector(".row-subtitle"), track.artist);
    return reuse;
  }
  const made = el("button", { className: "row-art-button", attrs: { type: "button", "data-id": "row-play", "aria-label": textKey("play") }, on: { click: actOnCell } }, tile(), maskIcon(glyph, glyphSize, "row-art-glyph"));
  cellActions.set(made, play);
  return el(
    "div",
    { className: current ? "title-cell current" : "title-cell" },
    made,
    el("div", { className: "title-text" }, el("span", { className: "row-title", text: track.title }), el("span", { className: "row-subtitle", text: track.artist })),
  );
}

function actionsCell(hasFile: boolean, openMore: (button: HTMLElement) => void, reuse: Element | null): Node {
  const status = hasFile ? "checkmark" : "arrow.down.circle";
  const statusClass = hasFile ? "row-has-file" : "row-pending";
  const shownMore = reuse?.classList.contains("row-actions") ? reuse.querySelector<HTMLElement>(".row-more") : null;
  if (reuse && shownMore) {
    cellActions.set(shownMore, openMore);
    swapIcon(reuse.firstElementChild, status, 12, statusClass);
    return reuse;
  }
  const more = el("button", { className: "icon-button row-more", attrs: { type: "button", "data-id": "row-more", "aria-label": "…" } }, maskIcon("ellipsis", 14));
  more.addEventListener("click", (e) => {
    e.stopPropagation();
    actOnCell(e);
  });
  cellActions.set(more, openMore);
  return el("div", { className: "row-actions" }, maskIcon(status, 12, statusClass), more);
}

function openBelow(button: HTMLElement, items: MenuItem[]): void {
  const rect = button.getBoundingClientRect();
  openMenu(rect.left - 180, rect.bottom + 4, items);
}

function emptyNode(key: string, hint: string): Node {
  return el("div", { className: "empty-state" }, icon("music.note", 40, "empty-glyph"), el("p", { className: "empty-title", text: textKey(key) }), el("p", { className: "empty-hint secondary", text: textKey(hint) }));
}

// ------------------------------------------------------------------------- tracks

export class TrackTable {
  readonly table: Table<LibraryTrack, number>;

  /** `empty`: what the table says without rows (none: it says nothing). */
  constructor(empty: (() => Node) | null = () => emptyNode("noTracks", "noTracksHint")) {
    const isCurrent = (t: LibraryTrack) => player().currentTrack?.id === t.id;
    const columns: Column<LibraryTrack>[] = [
      { cls: "col-title", label: text("colTitle"), track: "minmax(160px, 3fr)", cell: (t, reuse) => titleCell(t, isCurrent(t), () => this.#play(t), !this.table.deferring, reuse) },
      { cls: "col-duration", label: text("colDuration"), track: "72px", cell: (t) => formatMinutes(t.duration) },
      { cls: "col-artist", label: text("colArtist"), track: "minmax(100px, 2fr)", cell: (t) => t.artist },
      { cls: "col-album", label: text("colAlbum"), track: "minmax(100px, 2fr)", cell: (t) => t.album },
      { cls: "col-actions", label: "", track: "64px", cell: (t, reuse) => actionsCell(!!t.filePath, (b) => openBelow(b, singleTrackMenu(t, this.table.items, true)), reuse) },
    ];
    this.table = createTable<LibraryTrack, number>({
      kind: "library",
      columns,
      idOf: (t) => t.id,
      dataKey: "trackId",
      selection: trackSelection,
      activate: (t) => this.#play(t),
      menu: (t, e) => this.#menu(t, e),
      rowClass: (t) => (isCurrent(t) ? "current" : ""),
      stamp: (t) => (isCurrent(t) ? "current" : ""),
      ...(empty ? { empty } : {}),
    });
    onLanguageChange(() => this.table.relabel([text("colTitle"), text("colDuration"), text("colArtist"), text("colAlbum"), ""]));
    // Covers are looked up once the list settled: only the title cells, which hold them, again.
    this.table.onSettled(() => this.table.rebindColumn("col-title"));
  }

  #play(track: LibraryTrack): void {
    playFrom(this.table.items, track);
  }

  #menu(track: LibraryTrack, event: MouseEvent): void {
    const selected = this.table.selectedItems();
    const several = selected.length > 1 && trackSelection.has(track.id);
    const items = several ? severalTracksMenu(trackSelection.inOrder(this.table.ids).map((id) => this.table.itemOf(id)!), true) : singleTrackMenu(track, this.table.items, true);
    openMenu(event.clientX, event.clientY, items);
  }
}

// ------------------------------------------------------------------------- playlist

function entryTrack(entry: PlaylistEntry): LibraryTrack | null {
  return entry.track && entry.track.filePath ? entry.track : null;
}

function entryHit(entry: PlaylistEntry): YtHit {
  return { id: entry.youtubeVideoId ?? "", title: entry.title, uploader: entry.artist, duration: entry.duration };
}

class PlaylistTable {
  readonly table: Table<PlaylistEntry, number>;
  playlist: Playlist | null = null;

  constructor() {
    const isCurrent = (e: PlaylistEntry) => e.track !== null && player().currentTrack?.id === e.track.id;
    const view = (e: PlaylistEntry) => ({ title: e.track?.title ?? e.title, artist: e.track?.artist ?? e.artist, filePath: e.track?.filePath ?? null });
    const columns: Column<PlaylistEntry>[] = [
      { cls: "col-title", label: text("colTitle"), track: "minmax(160px, 3fr)", cell: (e, reuse) => titleCell(view(e), isCurrent(e), () => this.#play(e), !this.table.deferring, reuse) },
      { cls: "col-duration", label: text("colDuration"), track: "72px", cell: (e) => formatMinutes(e.track?.duration ?? e.duration) },
      { cls: "col-artist", label: text("colArtist"), track: "minmax(100px, 2fr)", cell: (e) => e.track?.artist ?? e.artist },
      { cls: "col-actions", label: "", track: "64px", cell: (e, reuse) => actionsCell(!!entryTrack(e), (b) => openBelow(b, this.#entryMenu(e)), reuse) },
    ];
    this.table = createTable<PlaylistEntry, number>({
      kind: "playlist",
      columns,
      idOf: (e) => e.id,
      dataKey: "entryId",
      selection: entrySelection,
      activate: (e) => this.#play(e),
      menu: (e, ev) => this.#menu(e, ev),
      rowClass: (e) => (isCurrent(e) ? "current" : ""),
      stamp: (e) => (isCurrent(e) ? "current" : ""),
      empty: () => emptyNode("playlistEmpty", "playlistEmptyHint"),
    });
    onLanguageChange(() => this.table.relabel([text("colTitle"), text("colDuration"), text("colArtist"), ""]));
    // Covers are looked up once the list settled: only the title cells, which hold them, again.
    this.table.onSettled(() => this.table.rebindColumn("col-title"));
  }

  #linkedTracks(): LibraryTrack[] {
    return this.table.items.map(entryTrack).filter((t): t is LibraryTrack => t !== null);
  }

  #play(entry: PlaylistEntry): void {
    const track = entryTrack(entry);
    if (track) playFrom(this.#linkedTracks(), track);
  }

  #removeItem(entries: readonly PlaylistEntry[]): MenuItem {
    const label = entries.length > 1 ? `${text("removeFromPlaylist")} (${entries.length})` : text("removeFromPlaylist");
    return {
      label,
      destructive: true,
      id: "remove-from-playlist",
      action: () => {
        void (async () => {
          try {
            for (const e of entries) await api.removeEntry(e.id);
          } catch (err) {
            showError(err);
          }
          entrySelection.clear();
          await reload();
        })();
      },
    };
  }

  #entryMenu(entry: PlaylistEntry): MenuItem[] {
    const track = entryTrack(entry);
    if (track) return [...singleTrackMenu(track, this.#linkedTracks(), false), { separator: true }, this.#removeItem([entry])];
    const video = entry.youtubeVideoId;
    const items: MenuItem[] = [{ label: text("play"), iconName: "play.fill", disabled: !video, id: "play", action: () => void (video && playHit(store, entryHit(entry))) }];
    if (video) items.push({ separator: true }, { label: text("downloadAsMP3"), id: "download-mp3", action: () => void this.downloadEntries([entry]) });
    items.push({ separator: true }, this.#removeItem([entry]));
    return items;
  }

  /** Entries with a YouTube video but no linked track, in playlist order. */
  undownloaded(): PlaylistEntry[] {
    return this.table.items.filter((e) => e.youtubeVideoId && !entryTrack(e));
  }

  /** Downloads entries one after another into the playlist, each linked to its new track. */
  async downloadEntries(entries: readonly PlaylistEntry[]): Promise<void> {
    const playlistName = this.playlist?.name ?? "";
    for (const e of entries) await downloadHit(store, entryHit(e), { playlistName, entryId: e.id });
  }

  #menu(entry: PlaylistEntry, event: MouseEvent): void {
    const selected = entrySelection.inOrder(this.table.ids).map((id) => this.table.itemOf(id)!);
    let items: MenuItem[];
    if (selected.length > 1 && entrySelection.has(entry.id)) {
      const tracks = selected.map(entryTrack).filter((t): t is LibraryTrack => t !== null);
      items = tracks.length > 0 ? [...severalTracksMenu(tracks, false), { separator: true }] : [];
      items.push(this.#removeItem(selected));
    } else {
      items = this.#entryMenu(entry);
    }
    openMenu(event.clientX, event.clientY, items);
  }
}

// ------------------------------------------------------------------------- registration

interface Built {
  element: HTMLElement;
  update(store: AppStore, d: Destination): void;
}

/** `store.libraryTracks()`, the same array while its inputs stay the same. */
function memoTracks(): (s: AppStore) => LibraryTrack[] {
  let key: unknown[] = [];
  let list: LibraryTrack[] = [];
  return (s) => {
    const next = [s.tracks, s.destination.kind, s.searchText.trim() !== "", s.info?.libraryDir];
    if (next.some((v, i) => v !== key[i])) {
      key = next;
      list = s.libraryTracks();
    }
    return list;
  };
}

function tracksView(kind: "songs" | "recentlyAdded"): Built {
  const tracks = new TrackTable();
  const listOf = memoTracks();
  const title = el("h1", { className: "view-title" });
  // Until the library's first answer the table gets no list, so it says nothing of being empty.
  const loadingTitle = el("p", { className: "empty-title", text: textKey("libraryLoading") });
  const loading = el("div", { className: "empty-state", attrs: { "data-id": "library-loading" } }, el("span", { className: "spinner" }), loadingTitle);
  const element = el("section", { className: "view table-view", attrs: { "data-view": kind } }, title, loading, tracks.table.element);
  return {
    element,
    update: (s) => {
      title.textContent = text(kind === "songs" ? "sidebarTracks" : "sidebarRecentlyAdded");
      loading.hidden = s.libraryLoaded;
      if (s.libraryLoaded) tracks.table.setItems(listOf(s));
    },
  };
}

// The search index of the library's own tracks (what "songs" and "recentlyAdded" list while
// searching), built once per load and language.
let searchIndex: { tracks: unknown; libraryDir: unknown; language: string; index: SearchIndex } | null = null;

function librarySearchIndex(s: AppStore): SearchIndex {
  const libraryDir = s.info?.libraryDir;
  const language = currentLanguage();
  if (!searchIndex || searchIndex.tracks !== s.tracks || searchIndex.libraryDir !== libraryDir || searchIndex.language !== language) {
    searchIndex = { tracks: s.tracks, libraryDir, language, index: new SearchIndex(libraryTracksFor(s.tracks, "songs", true, libraryDir), language) };
  }
  return searchIndex.index;
}

/** Builds the search index while the page is idle after each library load, so that the
 *  first keystroke of a search does not wait for it. */
function prepareSearchIndex(s: AppStore): void {
  let pending = false;
  const idle = (work: () => void) => (typeof requestIdleCallback === "function" ? requestIdleCallback(work, { timeout: 2000 }) : setTimeout(work, 200));
  s.subscribe(() => {
    if (pending || searchIndex?.tracks === s.tracks || s.tracks.length === 0) return;
    pending = true;
    idle(() => {
      pending = false;
      librarySearchIndex(s);
    });
  });
}

function searchView(): Built {
  // The library's section shows only with matches: no match says nothing of an empty library.
  const tracks = new TrackTable(null);
  let shownFor = "";
  let matches: LibraryTrack[] = [];
  let index: SearchIndex | null = null;
  const heading = el("h2", { className: "section-title" });
  // Below the library's matches: the YouTube hits of the same search (the downloader's section).
  // The section keeps its collection marks and bar current itself; rebuilding it on a collection
  // change would replace a row between the two clicks of a double click.
  const youtube = el("div", { className: "yt-slot" });
  const element = el("section", { className: "view table-view", attrs: { "data-view": "songs.search" } }, heading, tracks.table.element, youtube);
  let youtubeShown: { hits: unknown; searching: unknown; error: unknown; unreachable: boolean } | null = null;
  return {
    element,
    update: (s) => {
      const current = librarySearchIndex(s);
      if (current !== index) {
        index = current;
        shownFor = "";
      }
      if (shownFor !== s.searchText) {
        shownFor = s.searchText;
        matches = index!.search(s.searchText);
      }
      heading.textContent = text("sidebarLibrary");
      heading.hidden = matches.length === 0;
      tracks.table.element.hidden = matches.length === 0;
      tracks.table.setItems(matches);
      element.classList.toggle("no-matches", matches.length === 0);
      if (matches.length === 0) element.setAttribute("data-empty", text("noResults"));
      if (!youtubeShown || youtubeShown.hits !== s.ytResults || youtubeShown.searching !== s.ytSearching || youtubeShown.error !== s.ytError || youtubeShown.unreachable !== s.ytUnreachable) {
        youtubeShown = { hits: s.ytResults, searching: s.ytSearching, error: s.ytError, unreachable: s.ytUnreachable };
        youtube.replaceChildren(youtubeResultsSection(s));
      }
    },
  };
}

function playlistView(): Built {
  const entries = new PlaylistTable();
  const name = el("h1", { className: "view-title" });
  const count = el("span", { className: "playlist-count secondary" });
  const downloadAll = el("button", { className: "button playlist-download-all", attrs: { type: "button", "data-id": "download-all" } });
  downloadAll.addEventListener("click", () => void entries.downloadEntries(entries.undownloaded()));
  const element = el("section", { className: "view table-view", attrs: { "data-view": "playlist" } }, el("div", { className: "playlist-head" }, name, count, downloadAll), entries.table.element);
  let shownId: number | null = null;
  return {
    element,
    update: (s, d) => {
      const id = d.kind === "playlist" ? d.id : -1;
      const playlist = s.playlistById(id);
      if (id !== shownId) {
        shownId = id;
        entrySelection.clear();
        entries.table.body.scrollTop = 0;
      }
      entries.playlist = playlist;
      element.setAttribute("data-playlist", String(id));
      name.textContent = playlist?.name ?? "";
      const list = sortedEntries(playlist);
      count.textContent = playlist ? pluralText("trackCount", list.length) : "";
      entries.table.setItems(list);
      entries.table.refresh();
      const waiting = entries.undownloaded();
      downloadAll.hidden = waiting.length === 0;
      downloadAll.disabled = waiting.every((e) => s.ytDownloading.has(e.youtubeVideoId ?? ""));
      downloadAll.textContent = downloadAllLabel(waiting.length);
    },
  };
}

/** Registers the library's views; each is built on first use and kept. */
export function registerLibraryViews(): void {
  prepareSearchIndex(store);
  const built = new Map<string, Built>();
  const once = (name: string, make: () => Built) => (store: AppStore, d: Destination) => {
    let view = built.get(name);
    if (!view) {
      view = make();
      built.set(name, view);
    }
    view.update(store, d);
    return view.element;
  };
  registerDestinationView("songs", once("songs", () => tracksView("songs")));
  registerDestinationView("recentlyAdded", once("recentlyAdded", () => tracksView("recentlyAdded")));
  registerDestinationView("songs.search", once("songs.search", () => searchView()));
  registerDestinationView("playlist", once("playlist", () => playlistView()));
}

/** Escape: the track selection clears, the entry selection too when no menu or dialog is open. */
export function clearSelections(dialogOrMenuOpen: boolean): void {
  trackSelection.clear();
  if (!dialogOrMenuOpen) entrySelection.clear();
  document.querySelectorAll(".vtable-row.selected").forEach((row) => {
    if (row.hasAttribute("data-track-id") || !dialogOrMenuOpen) row.classList.remove("selected");
  });
}
