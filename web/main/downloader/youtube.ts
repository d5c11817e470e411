// The YouTube search results the search bar fills (store.ytResults): one row per hit with its
// uploader (or the download's percentage) and length, and "downloadAsMP3", which stores the hit
// as a tagged MP3 in the library. The library's combined search results embed the same section
// (`youtubeResultsSection`); until that view exists, the library search shows it alone.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { text } from "../../shared/texts";
import { formatMinutes } from "../../shared/ui/controls";
import { showToast } from "../../shared/ui/toast";
import { registerDestinationView } from "../shell/views";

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

/** Downloads one hit as an MP3 into the library (ignored while it downloads). */
export async function downloadHit(store: AppStore, hit: YtHit): Promise<void> {
  if (store.ytDownloading.has(hit.id)) return;
  store.ytDownloading.add(hit.id);
  store.ytProgress.set(hit.id, 0);
  store.emit();
  try {
    const track = await api.ytDownload<{ title?: string }>(hit, null, null);
    showToast(text("downloadFinished", track?.title ?? hit.title));
    void store.loadLibrary().catch(() => {});
  } catch (err) {
    store.ytError = errorText(err);
  } finally {
    store.ytDownloading.delete(hit.id);
    store.ytProgress.delete(hit.id);
    store.emit();
  }
}

function hitRow(store: AppStore, hit: YtHit): HTMLElement {
  const progress = store.ytProgress.get(hit.id);
  const downloading = store.ytDownloading.has(hit.id);
  const second = downloading ? `${Math.floor((progress ?? 0) * 100)} %` : hit.uploader;
  const download = el("button", {
    className: "yt-download",
    text: text("downloadAsMP3"),
    attrs: { type: "button", "data-action": "download-mp3" },
  });
  download.disabled = downloading;
  download.addEventListener("click", (event) => {
    event.stopPropagation();
    void downloadHit(store, hit);
  });
  return el(
    "div",
    { className: "yt-row", attrs: { "data-yt-id": hit.id } },
    el("div", { className: "yt-text" }, el("div", { className: "yt-title", text: hit.title }), el("div", { className: "yt-sub", text: second })),
    el("span", { className: "yt-duration", text: hitDuration(hit.duration) }),
    download,
  );
}

/** The YouTube section of search results. */
export function youtubeResultsSection(store: AppStore): HTMLElement {
  const hits = store.ytResults as YtHit[];
  const rows: HTMLElement[] = hits.filter((h) => h && typeof h.id === "string").map((h) => hitRow(store, h));
  let state: HTMLElement | null = null;
  if (rows.length === 0) state = el("div", { className: "yt-state", text: text(store.ytSearching ? "searchingYouTube" : "noResults") });
  return el(
    "section",
    { className: "yt-results", attrs: { "data-id": "youtube-results" } },
    el("h2", { className: "yt-header", text: "YouTube" }),
    state,
    ...rows,
    store.ytError ? el("div", { className: "yt-error", attrs: { role: "alert" }, text: store.ytError }) : null,
  );
}

function searchView(store: AppStore): HTMLElement {
  return el(
    "section",
    { className: "view youtube-search-view", attrs: { "data-view": "youtube.search" } },
    el("h1", { className: "view-title", text: text("searchResultsHeader") }),
    youtubeResultsSection(store),
  );
}

registerDestinationView("youtube.search", searchView);
