// The Mediathek view: a source at a time, its home rows or a search grid, cards that play in
// the video overlay or download, and this session's downloads in a popover. Everything
// re-renders from the one model below; text from outside only ever becomes textContent.
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { el } from "../../shared/dom";
import { setWindowFullscreen } from "../../shared/facilities";
import { Signal } from "../../shared/observable";
import { currentLanguage, formatDate, hasText, onLanguageChange, pluralText, text, textKey } from "../../shared/texts";
import { attachMenu, openMenu, type MenuItem } from "../../shared/ui/menu";
import { placeFixed } from "../../shared/ui/page-zoom";
import { unreachableNotice } from "../../shared/ui/unreachable";
import { player } from "../player";
import { HLS_WORKER_URL } from "../player/player";
import { openExternal } from "../shell/links";
import {
  addGermanPage, addProviderPage, browses, type BrowseState, carouselItems, CATEGORY_MIN, CHANNELS, channelHue, DEFAULT_FILTER, durationMinutes,
  errorClass, errorTextKey, escapeClosesOverlay, type Filter, finished, germanPageLimit, germanQuery, GERMAN_ROWS, isDefaultFilter, isHls,
  type Job, linkFor, matchingSources, type MtHomeRow, type MtItem, type MtLinks, type MtSearchResult, mustResolve,
  offeredQualities, otherSources, periodCutoff, PROVIDER_PAGE, type Quality, sourceById, withProgress,
} from "./rules";

const HOME_MAX_AGE_MS = 1_800_000;

interface HomeCache { rows: MtHomeRow[]; loadedAt: number; language: string; loading: boolean; failed: boolean }
interface Browse extends BrowseState { key: string; searching: boolean; failed: boolean }

/** The view's one store. */
class MediathekModel {
  readonly changed = new Signal();
  region = (navigator.language.split("-")[1] ?? "").toUpperCase();
  sourceId = "";
  text = "";
  filter: Filter = { ...DEFAULT_FILTER };
  homes = new Map<string, HomeCache>();
  browse: Browse = { key: "", results: [], total: 0, rawOffset: 0, exhausted: false, searching: false, failed: false };
  jobs: Job[] = [];

  language(): string { return currentLanguage(); }
  defaultSource(): string { return matchingSources(this.language(), this.region)[0]; }
  source() { return sourceById(this.sourceId || this.defaultSource()); }
  emit(): void { this.changed.emit(); }
}

const model = new MediathekModel();
let root: HTMLElement | null = null;
let searchTimer: ReturnType<typeof setTimeout> | null = null;
let popover: HTMLElement | null = null;
const thumbnails = new Map<string, Promise<string | null>>();

function itemTitle(item: MtItem): string {
  return item.topicKey && hasText(item.topicKey) ? text(item.topicKey) : item.title;
}

function rowTitle(row: MtHomeRow): string {
  return row.titleKey && hasText(row.titleKey) ? text(row.titleKey) : row.title;
}

// ---- loading ----

async function withRetry<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch {
    await new Promise((resolve) => setTimeout(resolve, 1500));
    return run();
  }
}

function homeFresh(cache: HomeCache | undefined): boolean {
  return !!cache && cache.rows.length > 0 && cache.language === model.language() && Date.now() - cache.loadedAt < HOME_MAX_AGE_MS;
}

async function loadHome(force = false): Promise<void> {
  const source = model.source();
  const old = model.homes.get(source.id);
  if (old?.loading || (!force && homeFresh(old))) return;
  const cache: HomeCache = { rows: old?.rows ?? [], loadedAt: old?.loadedAt ?? 0, language: model.language(), loading: true, failed: false };
  model.homes.set(source.id, cache);
  model.emit();
  let rows: MtHomeRow[] = [];
  if (source.kind === "german") {
    const loaded: (MtHomeRow | null)[] = new Array(GERMAN_ROWS.length).fill(null);
    for (let at = 0; at < GERMAN_ROWS.length; at += 3) {
      await Promise.all(GERMAN_ROWS.slice(at, at + 3).map(async (row, i) => {
        try {
          const result = await withRetry(() => api.mediathekMvwQuery<MtSearchResult>(row.query, model.language()));
          if (result.items.length > 0) loaded[at + i] = { id: row.id, title: text(row.titleKey), titleKey: row.titleKey, items: result.items.slice(0, 24) };
        } catch { /* the row stays out */ }
      }));
      if (cache.rows.length === 0) { cache.rows = loaded.filter((r): r is MtHomeRow => r !== null); model.emit(); }
    }
    rows = loaded.filter((r): r is MtHomeRow => r !== null);
  } else {
    try {
      rows = (await api.mediathekHome<MtHomeRow>(source.id)).filter((r) => r.items.length > 0);
    } catch { rows = []; }
  }
  cache.loading = false;
  if (rows.length > 0) { cache.rows = rows; cache.loadedAt = Date.now(); }
  else cache.failed = cache.rows.length === 0;
  model.emit();
}

function browseKey(): string {
  const source = model.source();
  return JSON.stringify([model.text.trim(), source.kind === "german" ? model.filter : DEFAULT_FILTER, source.id]);
}

function keyChanged(): void {
  const key = browseKey();
  if (key === model.browse.key) return;
  model.browse = { key, results: [], total: 0, rawOffset: 0, exhausted: false, searching: false, failed: false };
  bodyElement?.scrollTo?.(0, 0);
  if (searchTimer) clearTimeout(searchTimer);
  searchTimer = null;
  const source = model.source();
  if (browses(source.kind, model.text, model.filter)) {
    // The pause before a typed search counts as searching only until the search takes over.
    if (model.text.trim() !== "") searchTimer = setTimeout(() => { searchTimer = null; void search(true); }, 350);
    else void search(true);
  }
  model.emit();
}

async function search(fresh: boolean): Promise<void> {
  const browse = model.browse;
  const key = browse.key;
  const source = model.source();
  browse.searching = true;
  browse.failed = false;
  model.emit();
  try {
    if (source.kind === "german") {
      const cutoff = periodCutoff(model.filter.period, Date.now() / 1000);
      const limit = germanPageLimit(cutoff, model.filter.sort);
      let added = 0;
      for (let pages = 0; pages < limit && !browse.exhausted && added < 24; pages += 1) {
        const page = await api.mediathekMvwQuery<MtSearchResult>(germanQuery(model.text, model.filter, browse.rawOffset, cutoff), model.language());
        if (model.browse.key !== key) return;
        added += addGermanPage(browse, page, cutoff, model.filter.sort);
      }
      if (cutoff !== null && model.filter.sort === "oldest") browse.results.sort((a, b) => (a.date ?? 0) - (b.date ?? 0));
    } else {
      const page = await api.mediathekSearch<MtSearchResult>(source.id, model.text, browse.rawOffset, PROVIDER_PAGE);
      if (model.browse.key !== key) return;
      addProviderPage(browse, page);
    }
  } catch {
    if (model.browse.key !== key) return;
    if (fresh) browse.results = [];
    browse.failed = true;
  }
  browse.searching = false;
  model.emit();
}

// ---- thumbnails ----

function thumbnailFor(item: MtItem, large: boolean): Promise<string | null> {
  if (item.imageUrl) return Promise.resolve(item.imageUrl);
  if (!item.websiteUrl) return Promise.resolve(null);
  const key = `${large ? "L" : "S"}${item.websiteUrl}`;
  let answer = thumbnails.get(key);
  if (!answer) {
    answer = api.mediathekThumbnail(item.websiteUrl, large).catch(() => null);
    thumbnails.set(key, answer);
    void answer.then((url) => { if (url === null) thumbnails.delete(key); });
  }
  return answer;
}

// Elements that do something once they come near the visible area: a thumbnail loads its
// picture, a row starts watching its strip's cards.
type NearTarget = HTMLElement & { near?: (() => void) | undefined };

function whenNear(root: Element | null, margin: string): IntersectionObserver {
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      observer.unobserve(entry.target);
      const target = entry.target as NearTarget;
      const near = target.near;
      target.near = undefined;
      near?.();
    }
  }, { root, rootMargin: margin });
  return observer;
}

function loadNow(target: Element | null): void {
  const near = (target as NearTarget | null)?.near;
  if (!target || !near) return;
  (target as NearTarget).near = undefined;
  near();
}

// Rows and grid cards within 300 px of the view's scrolled area (made with the view).
let nearBody: IntersectionObserver | null = null;

/** A card or slide picture: the placeholder now, the image once `near` is called. */
function thumbnail(item: MtItem, large: boolean): HTMLElement {
  const box = el("div", { className: "mt-thumb" },
    el("div", { className: "mt-thumb-placeholder", text: [item.channelDisplay || item.channel, item.topic || item.title].filter(Boolean).join(" · ") }));
  box.style.setProperty("--mt-hue", String(channelHue(item.channel)));
  (box as NearTarget).near = () => {
    void thumbnailFor(item, large).then((url) => {
      if (!url) return;
      const img = el("img", { attrs: { alt: "", referrerpolicy: "no-referrer", loading: "lazy" } });
      img.addEventListener("load", () => img.classList.add("loaded"));
      img.addEventListener("error", () => img.remove());
      img.src = url;
      box.append(img);
    });
  };
  return box;
}

// ---- downloads ----

function latestJob(item: MtItem): Job | undefined {
  return model.jobs.find((j) => j.item.id === item.id);
}

function updateJob(id: string, change: (job: Job) => Job): void {
  model.jobs = model.jobs.map((j) => (j.id === id ? change(j) : j));
  model.emit();
}

export function startDownload(item: MtItem, audioOnly: boolean, quality: Quality = "hd", variantId: string | null = null): void {
  const variant = item.variants.find((v) => v.id === variantId) ?? item.variants[0];
  if (!(variant && linkFor(variant.links, quality) !== null) && !mustResolve(item)) return;
  const job: Job = { id: crypto.randomUUID(), item, audioOnly, quality, progress: 0, status: "running", failure: null, filePath: null };
  model.jobs = [job, ...model.jobs];
  model.emit();
  api.mediathekDownload<{ filePath: string }>(job.id, item, variant ? variant.id : null, quality, audioOnly)
    .then((answer) => updateJob(job.id, (j) => finished(j, answer)))
    .catch((error: unknown) => updateJob(job.id, (j) => finished(j, { error: String((error as Error)?.message ?? error) })));
}

function cancelJob(job: Job): void {
  // The job ends as the back end answers: a file already saved stays done.
  void api.mediathekCancel(job.id).catch(() => null);
}

function jobStatusText(job: Job): string {
  if (job.status === "done") return `${job.audioOnly ? "MP3" : "MP4"} · ${text("mediathek.statusDone")}`;
  if (job.status === "failed") return job.failure === "geoBlocked" ? text("mediathek.geoBlocked") : text("mediathek.statusFailed");
  if (job.status === "cancelled") return text("mediathek.statusCancelled");
  return `${Math.floor(job.progress * 100)} %`;
}

function renderPopover(): HTMLElement {
  const rows = model.jobs.map((job) =>
    el("div", { className: `mt-job mt-job-${job.status}`, attrs: { "data-job": job.id, "data-status": job.status } },
      el("div", { className: "mt-job-title", text: itemTitle(job.item) }),
      job.status === "running" ? progressBar(job.progress) : null,
      el("div", { className: "mt-job-status", text: jobStatusText(job) }),
      job.status === "running" ? el("button", { className: "mt-job-cancel", text: textKey("cancel"), attrs: { type: "button", "data-id": "mt-cancel" }, on: { click: () => cancelJob(job) } }) : null,
      job.status === "done" && job.filePath
        ? el("button", { className: "mt-job-reveal", text: textKey("mediathek.showInFinder"), attrs: { type: "button", "data-id": "mt-reveal" }, on: { click: () => void api.revealInExplorer(job.filePath!).catch(() => null) } })
        : null));
  return el("div", { className: "mt-popover", attrs: { "data-id": "mt-downloads-popover", role: "dialog" } },
    el("div", { className: "mt-popover-head" },
      el("strong", { text: textKey("mediathek.downloads") }),
      model.jobs.some((j) => j.status !== "running")
        ? el("button", { text: textKey("mediathek.clearFinished"), attrs: { type: "button", "data-id": "mt-clear" }, on: { click: () => { model.jobs = model.jobs.filter((j) => j.status === "running"); model.emit(); } } })
        : null,
      el("button", { text: textKey("mediathek.openFolder"), attrs: { type: "button", "data-id": "mt-open-folder" }, on: { click: () => void api.mediathekOpenFolder().catch(() => null) } })),
    model.jobs.length === 0 ? el("p", { text: textKey("mediathek.downloadsEmpty") }) : el("div", { className: "mt-jobs" }, ...rows));
}

function closePopover(): void {
  popover?.remove();
  popover = null;
}

function togglePopover(anchor: HTMLElement): void {
  if (popover) return closePopover();
  popover = renderPopover();
  document.body.append(popover);
  placePopover(anchor);
}

function placePopover(anchor: HTMLElement): void {
  if (!popover) return;
  const rect = anchor.getBoundingClientRect();
  // Under the anchor, its right edge at the anchor's, kept 8 px inside the window.
  placeFixed(popover, (toPage, size, view) => ({
    x: Math.max(8, Math.min(toPage(rect.right) - size.width, view.width - size.width - 8)),
    y: toPage(rect.bottom) + 6,
  }));
}

function progressBar(progress: number): HTMLElement {
  const bar = el("div", { className: "mt-bar" }, el("div", { className: "mt-bar-fill" }));
  (bar.firstChild as HTMLElement).style.width = `${Math.round(progress * 100)}%`;
  return bar;
}

// ---- playing ----

interface SinkTarget { setSinkId(id: string): Promise<void> }
interface PlayerOutputs { addTarget(target: SinkTarget): Promise<void>; removeTarget(target: SinkTarget): void }

/** The player's output devices, when the page's player can choose one. */
function playerOutputs(): PlayerOutputs | null {
  const outputs = (player() as { outputs?: PlayerOutputs }).outputs;
  return outputs && typeof outputs.removeTarget === "function" ? outputs : null;
}

// How long a video waits for its output device before it starts anyway.
const SINK_WAIT_MS = 2000;

let overlay: { element: HTMLElement; video: HTMLVideoElement; hls: { destroy(): void } | null; sink: SinkTarget | null } | null = null;
// Whether this view put the window into full screen, and when the page last entered or left it.
let windowFullscreen = false;
let lastFullscreenChange = -Infinity;

/** The window follows the overlay's video into and out of full screen. */
function followFullscreen(): void {
  const shown = document.fullscreenElement;
  const on = !!overlay && !!shown && overlay.element.contains(shown);
  if (on === windowFullscreen) return;
  windowFullscreen = on;
  void setWindowFullscreen(on).catch(() => null);
}

function closeOverlay(): void {
  if (!overlay) return;
  const closing = overlay;
  overlay = null;
  closing.hls?.destroy();
  if (closing.sink) playerOutputs()?.removeTarget(closing.sink);
  if (document.fullscreenElement && closing.element.contains(document.fullscreenElement)) void document.exitFullscreen().catch(() => null);
  closing.video.pause();
  closing.video.removeAttribute("src");
  closing.video.load();
  closing.element.remove();
  followFullscreen();
}

function overlayMessage(message: string): void {
  if (!overlay) return;
  overlay.element.querySelector(".mt-overlay-status")?.replaceChildren(el("p", { className: "mt-overlay-error", attrs: { "data-id": "mt-play-error" }, text: message }));
}

async function attachHls(video: HTMLVideoElement, url: string): Promise<{ destroy(): void } | null> {
  const { default: Hls } = await import("hls.js");
  if (!Hls.isSupported()) {
    if (video.canPlayType("application/vnd.apple.mpegurl")) { video.src = url; return null; }
    overlayMessage(text("mediathek.playbackFailed"));
    return null;
  }
  const hls = new Hls({ enableWorker: true, workerPath: HLS_WORKER_URL });
  let recovered = false;
  hls.on(Hls.Events.ERROR, (_event, data) => {
    if (!data.fatal) return;
    const status = (data.response as { code?: number } | undefined)?.code;
    if (data.type === Hls.ErrorTypes.NETWORK_ERROR && (status === 403 || status === 451)) {
      overlayMessage(text("mediathek.geoBlocked"));
    } else if (data.type === Hls.ErrorTypes.NETWORK_ERROR && !status && video.canPlayType("application/vnd.apple.mpegurl")) {
      hls.destroy();
      video.src = url;
    } else if (data.type === Hls.ErrorTypes.MEDIA_ERROR && !recovered) {
      recovered = true;
      hls.recoverMediaError();
    } else {
      overlayMessage(text("mediathek.playbackFailed"));
    }
  });
  hls.loadSource(url);
  hls.attachMedia(video);
  return hls;
}

export async function play(item: MtItem, quality: Quality = "hd", variantId: string | null = null): Promise<void> {
  const variant = item.variants.find((v) => v.id === variantId) ?? item.variants[0];
  let links: MtLinks | null = variant && !mustResolve(item) ? variant.links : null;
  let url = links ? linkFor(links, quality) : null;
  if (links && url === null) return;
  if (player().isPlaying) player().togglePlayPause();
  closeOverlay();
  const video = el("video", { className: "mt-video", attrs: { controls: "", autoplay: "", playsinline: "", "data-id": "mt-video" } });
  const element = el("div", { className: "mt-overlay", attrs: { "data-id": "mt-overlay", role: "dialog" } },
    el("div", { className: "mt-overlay-head" },
      el("div", {}, el("strong", { text: itemTitle(item) }), el("div", { className: "mt-overlay-meta", text: [item.channelDisplay || item.channel, item.topic].filter(Boolean).join(" · ") })),
      el("button", { className: "mt-overlay-close", text: "×", attrs: { type: "button", "data-id": "mt-overlay-close", "aria-label": textKey("close") }, on: { click: () => closeOverlay() } })),
    el("div", { className: "mt-overlay-status" }, el("div", { className: "spinner" })),
    video);
  document.body.append(element);
  const outputs = playerOutputs();
  const sink = outputs && typeof (video as unknown as Partial<SinkTarget>).setSinkId === "function" ? (video as unknown as SinkTarget) : null;
  overlay = { element, video, hls: null, sink };
  const mine = overlay;
  // The video starts on the player's output device and follows later changes until closed:
  // its source is set once the device is (or after a short wait, on the default).
  const sinkReady = outputs && sink
    ? Promise.race([outputs.addTarget(sink), new Promise<void>((resolve) => setTimeout(resolve, SINK_WAIT_MS))])
    : Promise.resolve();
  video.addEventListener("playing", () => element.querySelector(".mt-overlay-status")?.replaceChildren());
  if (!links) {
    try {
      links = await api.mediathekResolve<MtLinks>(item);
      url = linkFor(links, "hd");
    } catch (error) {
      const kind = errorClass(String((error as Error)?.message ?? error));
      overlayMessage(text(errorTextKey(kind)));
      return;
    }
    if (url === null) { overlayMessage(text("mediathek.unavailableItem")); return; }
  }
  await sinkReady;
  if (overlay !== mine) return;
  if (isHls(url!, links)) {
    try {
      mine.hls = await attachHls(video, url!);
    } catch {
      if (video.canPlayType("application/vnd.apple.mpegurl")) video.src = url!;
      else overlayMessage(text("mediathek.playbackFailed"));
    }
  } else {
    video.addEventListener("error", () => overlayMessage(text("mediathek.playbackFailed")), { once: true });
    video.src = url!;
  }
}

// ---- details ----

interface Details { item: MtItem; variantId: string | null; quality: Quality; element: HTMLElement | null; jobState: string }
let details: Details | null = null;

function initialQuality(links: MtLinks | undefined, keep?: Quality): Quality {
  const offered = links ? offeredQualities(links) : [];
  if (keep && offered.includes(keep)) return keep;
  return offered[0] ?? "standard";
}

export function openDetails(item: MtItem): void {
  closeDetails();
  details = { item, variantId: item.variants[0]?.id ?? null, quality: initialQuality(item.variants[0]?.links), element: null, jobState: "" };
  renderDetails();
}

function closeDetails(): void {
  details?.element?.remove();
  details = null;
}

function jobLine(job: Job | undefined): HTMLElement | null {
  if (!job) return null;
  if (job.status === "running") {
    return el("div", { className: "mt-details-job", attrs: { "data-status": "running" } }, progressBar(job.progress),
      el("span", { text: textKey("mediathek.downloading", Math.floor(job.progress * 100)) }),
      el("button", { text: textKey("cancel"), attrs: { type: "button", "data-id": "mt-cancel" }, on: { click: () => cancelJob(job) } }));
  }
  if (job.status === "done") {
    return el("div", { className: "mt-details-job", attrs: { "data-status": "done" } },
      el("span", { text: textKey(job.audioOnly ? "mediathek.savedAudio" : "mediathek.savedVideo") }),
      job.filePath ? el("button", { text: textKey("mediathek.showInFinder"), attrs: { type: "button" }, on: { click: () => void api.revealInExplorer(job.filePath!).catch(() => null) } }) : null);
  }
  if (job.status === "failed") return el("div", { className: "mt-details-job", attrs: { "data-status": "failed" }, text: textKey(errorTextKey(job.failure ?? "failed")) });
  return el("div", { className: "mt-details-job", attrs: { "data-status": "cancelled" }, text: textKey("mediathek.statusCancelled") });
}

function renderDetails(): void {
  if (!details) return;
  const d = details;
  const item = d.item;
  const variant = item.variants.find((v) => v.id === d.variantId) ?? item.variants[0];
  const qualities = variant ? offeredQualities(variant.links) : [];
  const meta = [item.channelDisplay || item.channel, item.topic && item.topic.toLowerCase() !== item.title.toLowerCase() ? item.topic : "",
    item.date !== null ? formatDate(item.date * 1000, { dateStyle: "long" }) : "",
    item.duration > 0 ? text("mediathek.minutes", durationMinutes(item.duration)) : ""].filter(Boolean).join(" · ");
  const versions = item.variants.length > 1
    ? el("label", { className: "mt-details-choice" }, text("mediathek.version"), (() => {
      const select = el("select", { attrs: { "data-id": "mt-version" } }, ...item.variants.map((v) => {
        const option = el("option", { text: v.label || text("mediathek.versionStandard"), attrs: { value: v.id } });
        option.selected = v.id === variant?.id;
        return option;
      }));
      select.addEventListener("change", () => {
        d.variantId = select.value;
        d.quality = initialQuality(item.variants.find((v) => v.id === select.value)?.links, d.quality);
        renderDetails();
      });
      return select;
    })())
    : null;
  const quality = qualities.length > 1
    ? el("div", { className: "mt-details-choice" }, text("mediathek.quality"), ...qualities.map((q) =>
      el("button", { className: `mt-chip${q === d.quality ? " on" : ""}`, text: textKey(`mediathek.quality.${q}`), attrs: { type: "button", "data-quality": q }, on: { click: () => { d.quality = q; renderDetails(); } } })))
    : null;
  const dialog = el("div", { className: "mt-details", attrs: { "data-id": "mt-details", role: "dialog" } },
    el("div", { className: "mt-details-box" },
      thumbnail(item, true),
      el("button", { className: "mt-details-close", text: "×", attrs: { type: "button", "aria-label": textKey("close"), "data-id": "mt-details-close" }, on: { click: () => closeDetails() } }),
      el("h2", { text: itemTitle(item) }),
      el("div", { className: "mt-card-meta", text: meta }),
      el("div", { className: "mt-card-actions" },
        el("button", { text: textKey("mediathek.play"), attrs: { type: "button", "data-id": "mt-details-play" }, on: { click: () => void play(item, d.quality, variant?.id ?? null) } }),
        el("button", { text: textKey("mediathek.downloadVideo"), attrs: { type: "button" }, on: { click: () => startDownload(item, false, d.quality, variant?.id ?? null) } }),
        el("button", { text: textKey("mediathek.downloadAudio"), attrs: { type: "button" }, on: { click: () => startDownload(item, true, d.quality, variant?.id ?? null) } }),
        item.websiteUrl ? el("button", { text: textKey("mediathek.openWebsite"), attrs: { type: "button" }, on: { click: () => openExternal(item.websiteUrl!) } }) : null),
      versions, quality, el("div", { className: "mt-details-job-slot" }),
      item.description.trim() ? el("p", { className: "mt-details-description", text: item.description }) : null,
      el("p", { className: "mt-card-meta", text: textKey(item.providerId === "archive" ? "mediathek.privateUseArchive" : "mediathek.privateUse") })));
  dialog.addEventListener("mousedown", (event) => { if (event.target === dialog) closeDetails(); });
  dialog.addEventListener("keydown", (event) => {
    const target = event.target as HTMLElement;
    if (event.key === "Enter" && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && !target.closest("button, select, input, a")) {
      void play(item, d.quality, variant?.id ?? null);
    }
  });
  if (d.element) d.element.replaceWith(dialog);
  else document.body.append(dialog);
  d.element = dialog;
  d.jobState = "";
  updateDetailsJob();
  loadNow(dialog.querySelector(".mt-thumb"));
}

/** The open dialog's line about its item's latest job, replaced only when that job changed. */
function updateDetailsJob(): void {
  if (!details?.element) return;
  const job = latestJob(details.item);
  const state = job ? `${job.id} ${job.status} ${Math.floor(job.progress * 100)}` : "none";
  if (state === details.jobState) return;
  details.jobState = state;
  details.element.querySelector(".mt-details-job-slot")?.replaceChildren(...[jobLine(job)].filter((e): e is HTMLElement => e !== null));
}

// ---- rendering ----

const cardItems = new WeakMap<Element, MtItem>();

/** Shows the state of the item's latest job on its card; untouched while it stays the same. */
function updateCardJob(card: HTMLElement, item: MtItem): void {
  const job = latestJob(item);
  const state = !job ? "none" : job.status === "running" ? `running ${Math.round(job.progress * 100)}` : job.status;
  if (card.dataset.jobState === state) return;
  card.dataset.jobState = state;
  card.querySelector(".mt-card-job")?.replaceChildren(...(job?.status === "running" ? [progressBar(job.progress)]
    : job?.status === "done" ? [el("span", { className: "mt-done", text: "✓" })] : []));
}

function card(item: MtItem): HTMLElement {
  const meta = [item.topic && item.topic.toLowerCase() !== item.title.toLowerCase() ? item.topic : "",
    item.date !== null ? formatDate(item.date * 1000, { day: "numeric", month: "short", year: "numeric" }) : ""]
    .filter(Boolean).join(" · ");
  const thumb = thumbnail(item, false);
  thumb.append(el("span", { className: "mt-badge mt-channel", text: item.channelDisplay || item.channel }));
  if (item.duration > 0) thumb.append(el("span", { className: "mt-badge mt-duration", text: textKey("mediathek.minutes", durationMinutes(item.duration)) }));
  thumb.append(el("div", { className: "mt-card-job" }));
  thumb.addEventListener("click", () => openDetails(item));
  const element = el("article", { className: "mt-card", attrs: { "data-item": item.id, tabindex: "0" } },
    thumb,
    el("div", { className: "mt-card-title", text: itemTitle(item) }),
    meta ? el("div", { className: "mt-card-meta", text: meta }) : null,
    el("div", { className: "mt-card-actions" },
      el("button", { text: textKey("mediathek.play"), attrs: { type: "button", "data-id": "mt-play" }, on: { click: () => void play(item) } }),
      el("button", { text: textKey("mediathek.downloadVideo"), attrs: { type: "button", "data-id": "mt-download-video" }, on: { click: () => startDownload(item, false) } }),
      el("button", { text: textKey("mediathek.downloadAudio"), attrs: { type: "button", "data-id": "mt-download-audio" }, on: { click: () => startDownload(item, true) } })));
  element.addEventListener("keydown", (event) => {
    if ((event.key === "Enter" || event.key === " ") && event.target === element) { event.preventDefault(); openDetails(item); }
  });
  attachMenu(element, () => {
    const items: MenuItem[] = [
      { label: text("mediathek.play"), action: () => void play(item) },
      { label: text("mediathek.details"), action: () => openDetails(item) },
      { separator: true },
      { label: text("mediathek.downloadVideo"), action: () => startDownload(item, false) },
      { label: text("mediathek.downloadAudio"), action: () => startDownload(item, true) },
    ];
    if (item.websiteUrl) items.push({ label: text("mediathek.openWebsite"), action: () => openExternal(item.websiteUrl!) });
    return items;
  });
  cardItems.set(element, item);
  updateCardJob(element, item);
  return element;
}

/** A row's strip of cards. Its pictures load once the row is near (`watch`), each card's when it
 *  comes within 540 px of the strip's visible part; the arrows show while there is more to scroll. */
function strip(items: MtItem[]): { element: HTMLElement; watch: () => void } {
  const track = el("div", { className: "mt-strip" }, ...items.map(card));
  const scroll = (sign: number) => track.scrollBy({ left: sign * 4 * 266, behavior: "smooth" });
  const prev = el("button", { className: "mt-strip-prev", text: "‹", attrs: { type: "button", "aria-label": "previous" }, on: { click: () => scroll(-1) } });
  const next = el("button", { className: "mt-strip-next", text: "›", attrs: { type: "button", "aria-label": "next" }, on: { click: () => scroll(1) } });
  const arrows = () => {
    prev.hidden = track.scrollLeft <= 0;
    next.hidden = track.scrollLeft + track.clientWidth >= track.scrollWidth - 1;
  };
  track.addEventListener("scroll", arrows, { passive: true });
  const watch = () => {
    arrows();
    const cards = whenNear(track, "0px 540px");
    for (const thumb of track.querySelectorAll(".mt-thumb")) cards.observe(thumb);
  };
  return { element: el("div", { className: "mt-strip-wrap" }, prev, track, next), watch };
}

function statusView(loading: boolean, failed: boolean, retry: () => void): HTMLElement {
  if (loading) return el("div", { className: "mt-status" }, el("div", { className: "spinner" }), el("p", { text: textKey("mediathek.loading") }));
  if (failed) return unreachableNotice("mediathek.loadFailed", retry, "mt-failed", { hint: "mediathek.loadFailedHint", retry: "mediathek.retry" });
  return el("div", { className: "mt-status" }, el("p", { text: textKey("mediathek.noResults") }), el("p", { text: textKey("mediathek.noResultsHint") }));
}

let carouselTimer: ReturnType<typeof setInterval> | null = null;

function carousel(items: MtItem[]): HTMLElement | null {
  if (carouselTimer) clearInterval(carouselTimer);
  carouselTimer = null;
  if (items.length === 0) return null;
  let shown = 0;
  let hovered = false;
  const slides = items.map((item) =>
    el("div", { className: "mt-slide", attrs: { "data-item": item.id } },
      thumbnail(item, true),
      el("div", { className: "mt-slide-text" },
        el("div", { className: "mt-card-meta", text: [item.channelDisplay || item.channel, item.topic].filter(Boolean).join(" · ") }),
        el("h2", { text: itemTitle(item) }),
        el("p", { className: "mt-slide-description", text: item.description }),
        el("div", { className: "mt-card-actions" },
          el("button", { text: textKey("mediathek.play"), attrs: { type: "button" }, on: { click: () => void play(item) } }),
          el("button", { text: textKey("mediathek.details"), attrs: { type: "button" }, on: { click: () => openDetails(item) } }),
          item.duration > 0 ? el("span", { text: textKey("mediathek.minutes", durationMinutes(item.duration)) }) : null))));
  const dots = items.length > 1 ? el("div", { className: "mt-dots" }, ...items.map((_, i) =>
    el("button", { className: "mt-dot", attrs: { type: "button", "aria-label": String(i + 1) }, on: { click: () => show(i) } }))) : null;
  const element = el("div", { className: "mt-carousel" }, ...slides, dots);
  element.addEventListener("mouseenter", () => (hovered = true));
  element.addEventListener("mouseleave", () => (hovered = false));
  function show(index: number): void {
    shown = index;
    slides.forEach((slide, i) => slide.classList.toggle("shown", i === index));
    for (const i of [index, (index + 1) % slides.length]) loadNow(slides[i].querySelector(".mt-thumb"));
    dots?.querySelectorAll(".mt-dot").forEach((dot, i) => dot.classList.toggle("on", i === index));
  }
  show(0);
  if (items.length > 1) {
    carouselTimer = setInterval(() => {
      if (!element.isConnected || hovered || document.hidden) return;
      show((shown + 1) % items.length);
    }, 9000);
  }
  return element;
}

// What the home and browse pages rendered, kept so that a change only touches what changed:
// a row or the carousel stays while its items are the same, the grid grows in place.
const renderedRows = new Map<string, { itemsKey: string; element: HTMLElement }>();
let renderedCarousel: { key: string; element: HTMLElement | null } | null = null;
let renderedGrid: { key: string; ids: string[]; element: HTMLElement } | null = null;
const homeElement = el("div", { className: "mt-home" });
const browseElement = el("div", { className: "mt-browse" });

function dropRendered(): void {
  renderedRows.clear();
  renderedCarousel = null;
  renderedGrid = null;
}

/** Makes `children` the element's children, moving only nodes that are out of place. */
function placeChildren(parent: HTMLElement, children: (HTMLElement | null)[]): void {
  const wanted = children.filter((c): c is HTMLElement => c !== null);
  wanted.forEach((child, i) => { if (parent.children[i] !== child) parent.insertBefore(child, parent.children[i] ?? null); });
  while (parent.children.length > wanted.length) parent.lastElementChild!.remove();
}

const itemsKey = (items: MtItem[]): string => items.map((i) => i.id).join("\n");

function homeRow(sourceId: string, kind: string, row: MtHomeRow): HTMLElement {
  const key = `${sourceId}\n${row.id}`;
  const items = itemsKey(row.items);
  const kept = renderedRows.get(key);
  if (kept && kept.itemsKey === items) return kept.element;
  const spec = GERMAN_ROWS.find((r) => r.id === row.id);
  const showAll = kind === "german" && spec?.showAll
    ? el("button", { className: "mt-show-all", text: textKey("mediathek.showAll"), attrs: { type: "button" }, on: { click: () => { model.filter = { ...model.filter, category: spec.showAll }; keyChanged(); } } })
    : null;
  const cards = strip(row.items);
  const element: NearTarget = el("section", { className: "mt-row", attrs: { "data-row": row.id } },
    el("div", { className: "mt-row-head" }, el("h2", { text: rowTitle(row) }), showAll), cards.element);
  element.near = cards.watch;
  nearBody?.observe(element);
  renderedRows.set(key, { itemsKey: items, element });
  return element;
}

function homeView(): HTMLElement {
  const source = model.source();
  const cache = model.homes.get(source.id);
  if (!cache || cache.rows.length === 0) return statusView(!cache || cache.loading, !!cache?.failed, () => void loadHome(true));
  const slides = carouselItems(cache.rows, source.kind === "german");
  const slidesKey = `${source.id}\n${itemsKey(slides)}`;
  if (renderedCarousel?.key !== slidesKey) renderedCarousel = { key: slidesKey, element: carousel(slides) };
  placeChildren(homeElement, [renderedCarousel.element, ...cache.rows.map((row) => homeRow(source.id, source.kind, row))]);
  return homeElement;
}

function browseTitle(): string {
  const source = model.source();
  const trimmed = model.text.trim();
  if (trimmed) return text("mediathek.resultsFor", trimmed);
  if (source.kind !== "german") return text("mediathek.filtered");
  const channel = model.filter.channel === null ? null : CHANNELS[model.filter.channel][0];
  if (model.filter.category) return `${text(`mediathek.row${model.filter.category[0].toUpperCase()}${model.filter.category.slice(1)}`)}${channel ? ` · ${channel}` : ""}`;
  if (channel) return text("mediathek.newestOn", channel);
  return text("mediathek.filtered");
}

function gridCard(item: MtItem): HTMLElement {
  const element = card(item);
  const thumb = element.querySelector(".mt-thumb");
  if (thumb) nearBody?.observe(thumb);
  return element;
}

/** The result grid: extended in place while the results continue the rendered list, else rebuilt. */
function grid(browse: Browse): HTMLElement {
  const ids = browse.results.map((i) => i.id);
  const kept = renderedGrid;
  if (kept && kept.key === browse.key && kept.ids.every((id, i) => ids[i] === id)) {
    kept.element.append(...browse.results.slice(kept.ids.length).map(gridCard));
    kept.ids = ids;
    return kept.element;
  }
  renderedGrid = { key: browse.key, ids, element: el("div", { className: "mt-grid" }, ...browse.results.map(gridCard)) };
  return renderedGrid.element;
}

function browseView(): HTMLElement {
  const browse = model.browse;
  const source = model.source();
  const head = el("div", { className: "mt-browse-head" }, el("h2", { text: browseTitle() }),
    browse.total > 0 && (source.kind !== "german" || model.filter.period === "any")
      ? el("span", { className: "mt-count", text: pluralText("mediathek.resultsCount", browse.total) }) : null);
  if (browse.results.length === 0) {
    renderedGrid = null;
    placeChildren(browseElement, [head, statusView(browse.searching || !!searchTimer, browse.failed, () => { model.browse.key = ""; keyChanged(); })]);
    return browseElement;
  }
  const more = !browse.exhausted && (browse.total === 0 || browse.rawOffset < browse.total)
    ? el("button", { className: "mt-more", text: textKey("mediathek.loadMore"), attrs: { type: "button", "data-id": "mt-more" }, on: { click: () => void search(false) } })
    : null;
  placeChildren(browseElement, [head, grid(browse), more]);
  return browseElement;
}

function sourceLabel(id: string): string {
  const source = sourceById(id);
  let label = source.name;
  if (source.regions[0] !== "WW" && source.regions[0] !== "EU") {
    try { label = new Intl.DisplayNames([model.language()], { type: "region" }).of(source.regions[0]) ?? source.name; } catch { /* the name */ }
  }
  if (source.language) {
    try {
      const own = new Intl.DisplayNames([source.language], { type: "language" }).of(source.language) ?? source.language;
      label += ` (${own[0].toUpperCase()}${own.slice(1)})`;
    } catch { /* no language name */ }
  }
  return label;
}

function chooseSource(id: string): void {
  model.sourceId = id;
  model.filter = { ...DEFAULT_FILTER };
  closePopover();
  keyChanged();
  void loadHome();
  model.emit();
}

function refineButton(id: string, label: string, highlighted: boolean, choices: [string, string][], current: string, choose: (value: string) => void): HTMLElement {
  const button = el("button", { className: `mt-refine${highlighted ? " on" : ""}`, text: `${label} ▾`, attrs: { type: "button", "data-refine": id } });
  button.addEventListener("click", () => {
    const rect = button.getBoundingClientRect();
    openMenu(rect.left, rect.bottom + 4, choices.map(([value, key]) => ({ label: text(key), checked: value === current, id: `mt-${id}-${value}`, action: () => choose(value) })));
  });
  return button;
}

function refineBar(): HTMLElement {
  const f = model.filter;
  const set = (change: Partial<Filter>) => { model.filter = { ...model.filter, ...change }; keyChanged(); };
  const categories: [string, string][] = [["", "mediathek.filter.anyCategory"], ...Object.keys(CATEGORY_MIN).map((c): [string, string] => [c, `mediathek.row${c[0].toUpperCase()}${c.slice(1)}`])];
  const lengths: [string, string][] = [["any", "mediathek.filter.anyLength"], ["under15", "mediathek.len.under15"], ["m15to30", "mediathek.len.15to30"],
    ["m30to60", "mediathek.len.30to60"], ["m60to90", "mediathek.len.60to90"], ["over90", "mediathek.len.over90"]];
  const periods: [string, string][] = [["any", "mediathek.filter.anyPeriod"], ["day", "mediathek.period.day"], ["week", "mediathek.period.week"],
    ["month", "mediathek.period.month"], ["year", "mediathek.period.year"]];
  const sorts: [string, string][] = ["newest", "oldest", "longest", "shortest"].map((v) => [v, `mediathek.sort.${v}`]);
  const labelOf = (list: [string, string][], value: string) => text(list.find(([v]) => v === value)?.[1] ?? list[0][1]);
  return el("div", { className: "mt-refine-bar" },
    refineButton("category", labelOf(categories, f.category ?? ""), f.category !== null, categories, f.category ?? "", (v) => set({ category: v || null })),
    refineButton("length", labelOf(lengths, f.length), f.length !== "any", lengths, f.length, (v) => set({ length: v })),
    refineButton("period", labelOf(periods, f.period), f.period !== "any", periods, f.period, (v) => set({ period: v })),
    refineButton("sort", labelOf(sorts, f.sort), f.sort !== "newest", sorts, f.sort, (v) => set({ sort: v })));
}

function header(): HTMLElement {
  const source = model.source();
  const sourceButton = el("button", { className: "mt-source", attrs: { type: "button", "data-id": "mt-source", "data-source": source.id, title: textKey("mediathek.sourcesHelp") }, text: `${sourceLabel(source.id)} ▾` });
  sourceButton.addEventListener("click", () => {
    const rect = sourceButton.getBoundingClientRect();
    const entry = (id: string): MenuItem => ({ label: sourceLabel(id), checked: id === source.id, id: `mt-source-${id}`, action: () => chooseSource(id) });
    openMenu(rect.left, rect.bottom + 4, [
      { label: text("mediathek.sourcesMine"), note: true, disabled: true }, ...matchingSources(model.language(), model.region).map(entry),
      { separator: true },
      { label: text("mediathek.sourcesOther"), note: true, disabled: true }, ...otherSources(model.language(), model.region).map(entry),
    ]);
  });
  const running = model.jobs.filter((j) => j.status === "running").length;
  const downloads = el("button", { className: `mt-downloads${running > 0 ? " active" : ""}`, attrs: { type: "button", "data-id": "mt-downloads" } },
    text("mediathek.downloads"), running > 0 ? el("span", { className: "mt-badge-count", text: String(running) }) : null);
  downloads.addEventListener("click", () => togglePopover(downloads));
  const parts: HTMLElement[] = [sourceButton];
  if (source.kind === "german") {
    parts.push(el("div", { className: "mt-chips" },
      el("button", { className: `mt-chip${model.filter.channel === null ? " on" : ""}`, text: textKey("mediathek.all"), attrs: { type: "button", "data-chip": "all" }, on: { click: () => { model.filter = { ...model.filter, channel: null }; keyChanged(); } } }),
      ...CHANNELS.map(([label, term], index) => el("button", {
        className: `mt-chip${model.filter.channel === index ? " on" : ""}`, text: label, attrs: { type: "button", "data-chip": term },
        on: { click: () => { model.filter = { ...model.filter, channel: model.filter.channel === index ? null : index }; keyChanged(); } },
      }))));
    parts.push(refineBar());
    if (!isDefaultFilter(model.filter)) {
      parts.push(el("button", { className: "mt-reset", text: textKey("mediathek.filter.reset"), attrs: { type: "button" }, on: { click: () => { model.filter = { ...DEFAULT_FILTER }; keyChanged(); } } }));
    }
  }
  parts.push(downloads);
  return el("header", { className: "mt-header" }, ...parts);
}

// The view's three parts, made with it; the header is rebuilt when what it shows changed.
let headerElement: HTMLElement | null = null;
let headerKey = "";
let bodyElement: HTMLElement | null = null;
let footerElement: HTMLElement | null = null;

function render(): void {
  if (!root || !headerElement || !bodyElement || !footerElement) return;
  const source = model.source();
  const running = model.jobs.filter((j) => j.status === "running").length;
  const key = JSON.stringify([source.id, model.filter, running, model.language(), model.region]);
  if (key !== headerKey) {
    headerKey = key;
    const fresh = header();
    headerElement.replaceWith(fresh);
    headerElement = fresh;
  }
  const footerKey = source.kind === "german" ? "mediathek.footer" : source.id === "archive" ? "mediathek.footerArchive" : "mediathek.footerProvider";
  footerElement.textContent = text(footerKey);
  placeChildren(bodyElement, [browses(source.kind, model.text, model.filter) ? browseView() : homeView()]);
  for (const element of root.querySelectorAll<HTMLElement>(".mt-card")) {
    const item = cardItems.get(element);
    if (item) updateCardJob(element, item);
  }
  updateDetailsJob();
  if (popover) {
    const anchor = root.querySelector<HTMLElement>('[data-id="mt-downloads"]');
    const fresh = renderPopover();
    popover.replaceWith(fresh);
    popover = fresh;
    if (anchor) placePopover(anchor);
  }
}

/** Builds the kept view; the module re-renders it on every change of the model. */
export function buildMediathekView(): HTMLElement {
  headerElement = el("header", { className: "mt-header" });
  bodyElement = el("div", { className: "mt-body" });
  footerElement = el("footer", { className: "mt-footer" });
  nearBody = whenNear(bodyElement, "300px 0px");
  root = el("section", { className: "view mediathek-view", attrs: { "data-view": "mediathek" } }, headerElement, bodyElement, footerElement);
  model.changed.subscribe(render);
  keyChanged();
  void loadHome();
  render();
  return root;
}

export function refreshMediathekView(): void {
  void loadHome();
}

export function mediathekSearchInput(value: string): void {
  model.text = value;
  keyChanged();
}

export function leaveMediathekView(): void {
  closePopover();
}

/** Start of the module: progress events, the system's region, language changes. */
export function startMediathek(): void {
  void listenEvent<{ jobId: string; progress: number }>("mediathek-progress", (payload) => {
    if (model.jobs.some((j) => j.id === payload.jobId)) updateJob(payload.jobId, (j) => withProgress(j, payload.progress));
  });
  void api.mediathekRegion().then((region) => {
    if (!region || region === model.region) return;
    const before = model.source().id;
    model.region = region;
    if (!model.sourceId && model.source().id !== before) { keyChanged(); void loadHome(); model.emit(); }
  }).catch(() => null);
  onLanguageChange(() => {
    dropRendered();
    headerKey = "";
    renderDetails();
    model.sourceId = "";
    model.filter = { ...DEFAULT_FILTER };
    closePopover();
    keyChanged();
    void loadHome();
    model.emit();
  });
  window.addEventListener("resize", closePopover);
  document.addEventListener("fullscreenchange", () => {
    lastFullscreenChange = performance.now();
    followFullscreen();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    if (popover) closePopover();
    else if (details && !overlay) closeDetails();
    else if (overlay && escapeClosesOverlay(!!document.fullscreenElement, performance.now() - lastFullscreenChange)) closeOverlay();
  });
  document.addEventListener("mousedown", (event) => {
    const target = event.target as Node | null;
    if (popover && target && !popover.contains(target) && !(target as Element).closest?.('[data-id="mt-downloads"]')) closePopover();
  }, true);
}
