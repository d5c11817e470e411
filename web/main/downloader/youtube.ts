// The YouTube search results the search bar fills (store.ytResults): one row per hit with its
// uploader (or the download's percentage) and length; a double click plays the hit, and its
// menu plays it, stores it as a tagged MP3 in the library ("downloadAsMP3"), adds it to a
// playlist or fetches it in one of the conversion formats. The library's combined search
// results embed the same section (`youtubeResultsSection`). A click on a row collects the hit;
// the collection bar under the rows acts on every collected hit in the order they were picked.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { text, textKey } from "../../shared/texts";
import { formatMinutes } from "../../shared/ui/controls";
import { icon } from "../../shared/ui/icons";
import { attachMenu, type MenuItem, openMenu } from "../../shared/ui/menu";
import { showToast } from "../../shared/ui/toast";
import { unreachableNotice } from "../../shared/ui/unreachable";
import { playlistChoiceItem } from "../library/menus";
import { player } from "../player";
import { runYouTubeSearch } from "../shell/search-bar";
import { registerDestinationView } from "../shell/views";
import { collectedHits, toggleCollected } from "./rules";
import type { ConvertTarget } from "./view";

export interface YtHit {
  id: string;
  title: string;
  uploader: string;
  duration: number | null;
}

/** Minutes and two-digit seconds; "--:--" when unknown. */
export function hitDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return "--:--";
  return formatMinutes(Math.round(seconds));
}

/** Downloads one hit as an MP3 into the library (ignored while it downloads); for a playlist
 *  entry into the playlist's folder, linked to that entry. */
export async function downloadHit(store: AppStore, hit: YtHit, entry: { playlistName: string; entryId: number } | null = null): Promise<void> {
  if (store.ytDownloading.has(hit.id)) return;
  store.ytDownloading.add(hit.id);
  store.ytProgress.set(hit.id, 0);
  store.emit();
  try {
    const track = await api.ytDownload<{ title?: string }>(hit, entry?.playlistName ?? null, entry?.entryId ?? null);
    showToast(textKey("downloadFinished", track?.title ?? hit.title));
    void store.loadLibrary().catch(() => {});
  } catch (err) {
    store.ytError = errorText(err);
  } finally {
    store.ytDownloading.delete(hit.id);
    store.ytProgress.delete(hit.id);
    store.emit();
  }
}

/** Plays a hit's audio stream; a failure becomes the search error. */
export async function playHit(store: AppStore, hit: YtHit): Promise<void> {
  try {
    const address = await api.ytStreamUrl(hit);
    player().playYouTube({ id: hit.id, title: hit.title, uploader: hit.uploader, duration: hit.duration ?? 0 }, address);
  } catch (err) {
    store.ytError = errorText(err);
    store.emit();
  }
}

/** Adds hits to a playlist as YouTube entries, then reloads the library. */
async function addHits(store: AppStore, playlistId: number, hits: readonly YtHit[]): Promise<void> {
  try {
    for (const h of hits) await api.addYoutubeEntry(playlistId, h.id, h.title, h.uploader, h.duration ?? 0);
  } catch (err) {
    showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" });
  }
  void store.loadLibrary().catch(() => {});
}

/** Fetches a hit in a conversion format, with a toast before and after, then reloads the library. */
export async function convertHit(store: AppStore, hit: YtHit, format: ConvertTarget): Promise<void> {
  showToast(`${text("dl.state.converting")} ${hit.title}`);
  try {
    const track = await api.convertDownload<{ filePath?: string | null }>(hit, format);
    showToast(`${text("dl.state.done")}: ${(track?.filePath ?? "").split("/").pop() ?? ""}`);
  } catch (err) {
    showToast(`${text("dl.state.failed")}: ${errorText(err)}`, { iconName: "exclamationmark.triangle.fill" });
  }
  void store.loadLibrary().catch(() => {});
}

function hitMenu(store: AppStore, hit: YtHit): MenuItem[] {
  const formats: readonly ConvertTarget[] = [...api.CONVERT_AUDIO_FORMATS, ...api.CONVERT_VIDEO_FORMATS];
  return [
    { label: text("play"), iconName: "play.fill", id: "play", action: () => void playHit(store, hit) },
    { label: text("downloadAsMP3"), id: "download-mp3", disabled: store.ytDownloading.has(hit.id), action: () => void downloadHit(store, hit) },
    playlistChoiceItem((id) => addHits(store, id, [hit])),
    { separator: true },
    {
      label: text("dl.convertTo"),
      id: "convert-to",
      submenu: formats.map((format) => ({ label: format.toUpperCase(), id: `convert-${format}`, action: () => void convertHit(store, hit, format) })),
    },
  ];
}

function collected(store: AppStore): YtHit[] {
  return collectedHits<YtHit>(store.ytCollected);
}

/** Downloads hits as MP3s one after another. */
async function downloadHits(store: AppStore, hits: readonly YtHit[]): Promise<void> {
  for (const hit of hits) await downloadHit(store, hit);
}

function markIcon(on: boolean): HTMLElement {
  return el("span", { className: on ? "yt-mark collected" : "yt-mark" }, icon(on ? "checkmark.circle.fill" : "record.circle", 16));
}

/** The bar under the rows while hits are collected: their count, "addToPlaylist" for all of them,
 *  "cancel" and "downloadAsMP3" with the count. */
function collectionBar(store: AppStore, changed: () => void): HTMLElement | null {
  const hits = collected(store);
  if (hits.length === 0) return null;
  const button = (label: string, id: string, action: (b: HTMLButtonElement) => void) => {
    const b = el("button", { className: "button", text: label, attrs: { type: "button", "data-id": id } });
    b.addEventListener("click", (event) => {
      event.stopPropagation();
      action(b);
    });
    return b;
  };
  const clear = () => {
    store.ytCollected = [];
    changed();
  };
  return el(
    "div",
    { className: "yt-collect-bar", attrs: { "data-id": "yt-collect-bar" } },
    el("span", { className: "yt-collect-count", text: textKey("selectedCount", hits.length) }),
    button(text("addToPlaylist"), "collect-add-to-playlist", (b) => {
      const box = b.getBoundingClientRect();
      openMenu(box.left, box.bottom, playlistChoiceItem((id) => addHits(store, id, hits)).submenu ?? []);
    }),
    button(text("cancel"), "collect-cancel", clear),
    button(`${text("downloadAsMP3")} (${hits.length})`, "collect-download", () => {
      clear();
      void downloadHits(store, hits);
    }),
  );
}

function hitRow(store: AppStore, hit: YtHit, toggle: () => void): HTMLElement {
  const progress = store.ytProgress.get(hit.id);
  const downloading = store.ytDownloading.has(hit.id);
  const second = downloading ? `${Math.floor((progress ?? 0) * 100)} %` : hit.uploader;
  const download = el("button", {
    className: "button small yt-download",
    text: textKey("downloadAsMP3"),
    attrs: { type: "button", "data-action": "download-mp3" },
  });
  download.disabled = downloading;
  download.addEventListener("click", (event) => {
    event.stopPropagation();
    void downloadHit(store, hit);
  });
  const more = el("button", { className: "icon-button row-more", attrs: { type: "button", "data-id": "row-more", "aria-label": "…" } }, icon("ellipsis", 14));
  more.addEventListener("click", (event) => {
    event.stopPropagation();
    const box = more.getBoundingClientRect();
    openMenu(box.left, box.bottom, hitMenu(store, hit));
  });
  const row = el(
    "div",
    { className: "yt-row", attrs: { "data-yt-id": hit.id } },
    markIcon(collected(store).some((h) => h.id === hit.id)),
    el("div", { className: "yt-text" }, el("div", { className: "yt-title", text: hit.title }), el("div", { className: "yt-sub", text: second })),
    el("span", { className: "yt-duration", text: hitDuration(hit.duration) }),
    download,
    more,
  );
  row.addEventListener("click", toggle);
  row.addEventListener("dblclick", () => void playHit(store, hit));
  attachMenu(row, () => hitMenu(store, hit));
  return row;
}

/** The YouTube section of search results, followed by the collection bar while hits are collected.
 *  Collecting updates the marks and the bar in place, so a double click still reaches its row. */
export function youtubeResultsSection(store: AppStore): HTMLElement {
  const hits = (store.ytResults as YtHit[]).filter((h) => h && typeof h.id === "string");
  const marks = new Map<string, HTMLElement>();
  // The bar's place is kept while nothing is collected, so the rows above never move when it
  // comes or goes (a double click would otherwise end on a neighbouring row).
  const slot = el("div", { className: "yt-collect-slot" });
  const section = el("section", { className: "yt-results", attrs: { "data-id": "youtube-results" } });
  const changed = () => {
    const ids = new Set(collected(store).map((h) => h.id));
    for (const [id, mark] of marks) {
      if (mark.classList.contains("collected") === ids.has(id)) continue;
      const next = markIcon(ids.has(id));
      mark.replaceWith(next);
      marks.set(id, next);
    }
    slot.replaceChildren(...[collectionBar(store, changed)].filter((n): n is HTMLElement => n !== null));
  };
  const rows = hits.map((h) => {
    const row = hitRow(store, h, () => {
      store.ytCollected = toggleCollected(store.ytCollected, h);
      changed();
    });
    const mark = row.querySelector<HTMLElement>(".yt-mark");
    if (mark) marks.set(h.id, mark);
    return row;
  });
  let state: HTMLElement | null = null;
  if (rows.length === 0 && store.ytUnreachable && !store.ytSearching)
    state = unreachableNotice("offline.youtube", () => runYouTubeSearch(store, store.ytLastQuery), "youtube-unreachable");
  else if (rows.length === 0) state = el("div", { className: "yt-state", text: textKey(store.ytSearching ? "searchingYouTube" : "noResults") });
  section.append(
    ...[
      el("h2", { className: "yt-header", text: "YouTube" }),
      state,
      ...rows,
      store.ytError ? el("div", { className: "yt-error", attrs: { role: "alert" }, text: store.ytError }) : null,
    ].filter((n): n is HTMLElement => n !== null),
  );
  section.append(slot);
  changed();
  return section;
}

function searchView(store: AppStore): HTMLElement {
  return el(
    "section",
    { className: "view youtube-search-view", attrs: { "data-view": "youtube.search" } },
    el("h1", { className: "view-title", text: textKey("searchResultsHeader") }),
    youtubeResultsSection(store),
  );
}

registerDestinationView("youtube.search", searchView);
