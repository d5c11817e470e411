// The podcasts view: search as the user types, a show's episodes page by page, recent shows,
// playing and downloading episodes with a progress ring, artwork from the back end's cache.
import { assetUrl, invokeCommand, listenEvent } from "../../shared/bridge";
import { el, replaceChildren } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { searchReaching } from "../../shared/service-reach";
import { formatDate, onLanguageChange, text, textKey } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { openMenu } from "../../shared/ui/menu";
import { openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { unreachableNotice } from "../../shared/ui/unreachable";
import { player } from "../player";
import { registerViewModule } from "../shell/views";
import "./podcasts.css";
import {
  artworkPixels, EPISODE_PAGE, episodeLength, feedAddress, Latest, missStillHolds, moreVisible,
  podcastErrorText, SEARCH_DELAY_MS, searchable,
} from "./rules";

export interface PodcastShow {
  id: string;
  name: string;
  author: string;
  feedUrl: string;
  artworkUrl: string | null;
}

export interface PodcastEpisode {
  id: string;
  title: string;
  audioUrl: string;
  duration: number;
  pubDate: number | null;
  showName: string;
  artworkUrl: string | null;
}

type ViewError = "invalidUrl" | "feedLoad" | "noEpisodes" | null;

const state = {
  shows: [] as PodcastShow[],
  searching: false,
  /** The last search could not reach the podcast search service (not: found nothing). */
  unreachable: false,
  query: "",
  selected: null as PodcastShow | null,
  episodes: [] as PodcastEpisode[],
  loadingEpisodes: false,
  error: null as ViewError,
  recents: [] as PodcastShow[],
  downloading: new Map<string, number | null>(),
  typedFeed: "",
  visible: EPISODE_PAGE,
};

const searches = new Latest();
const loads = new Latest();
let searchTimer: ReturnType<typeof setTimeout> | null = null;
let root: HTMLElement | null = null;
let lastSelected: PodcastShow | null = null;

const call = (name: string, args: Record<string, unknown> = {}) => invokeCommand(name, args);

// Artwork of the page's life: answered paths, recent misses, requests in flight.
const artworkPaths = new Map<string, string>();
const artworkMisses = new Map<string, number>();
const artworkInFlight = new Map<string, Promise<string | null>>();

function artworkFor(url: string, px: number): Promise<string | null> {
  const key = `${url}@${px}`;
  const known = artworkPaths.get(key);
  if (known) return Promise.resolve(known);
  if (missStillHolds(artworkMisses.get(key), Date.now())) return Promise.resolve(null);
  let pending = artworkInFlight.get(key);
  if (!pending) {
    pending = (call("podcast_artwork", { url, px }) as Promise<string | null>)
      .catch(() => null)
      .then((path) => {
        artworkInFlight.delete(key);
        if (path) artworkPaths.set(key, path);
        else artworkMisses.set(key, Date.now());
        return path;
      });
    artworkInFlight.set(key, pending);
  }
  return pending;
}

const lazyImages = typeof IntersectionObserver === "function"
  ? new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        lazyImages?.unobserve(entry.target);
        (entry.target as HTMLElement & { load?: () => void }).load?.();
      }
    }, { rootMargin: "200px" })
  : null;

function artwork(url: string | null, size: number, lazy: boolean): HTMLElement {
  const box = el("div", { className: "podcast-art", attrs: { style: `width:${size}px;height:${size}px` } }, icon("mic.fill", Math.round(size / 2)));
  if (!url) return box;
  const px = artworkPixels(size, window.devicePixelRatio || 1);
  const key = `${url}@${px}`;
  const show = (path: string) => {
    const img = el("img", { attrs: { alt: "", width: String(size), height: String(size), "data-id": "podcast-artwork" } });
    img.addEventListener("error", () => {
      artworkPaths.delete(key);
      artworkMisses.set(key, Date.now());
      replaceChildren(box, icon("mic.fill", Math.round(size / 2)));
    });
    img.src = assetUrl(path);
    replaceChildren(box, img);
  };
  const known = artworkPaths.get(key);
  if (known) {
    show(known);
    return box;
  }
  const load = () => void artworkFor(url, px).then((path) => path && show(path));
  if (lazy && lazyImages) {
    (box as HTMLElement & { load?: () => void }).load = load;
    lazyImages.observe(box);
  } else {
    load();
  }
  return box;
}

function remember(show: PodcastShow): void {
  void (call("podcast_remember", { show }) as Promise<PodcastShow[]>).then((list) => {
    state.recents = list;
    render();
  }).catch(() => undefined);
}

function loadFeed(feedUrl: string, show: PodcastShow | null): void {
  const ticket = loads.next();
  state.loadingEpisodes = true;
  state.episodes = [];
  state.error = null;
  state.visible = EPISODE_PAGE;
  render();
  void (call("podcast_feed", { feedUrl, show }) as Promise<{ show: PodcastShow; episodes: PodcastEpisode[] }>)
    .then((answer) => {
      if (!loads.isLatest(ticket)) return;
      state.episodes = answer.episodes;
      if (!show) {
        state.selected = answer.show;
        if (answer.episodes.length > 0) remember(answer.show);
      }
      if (answer.episodes.length === 0) state.error = "noEpisodes";
    })
    .catch((err) => {
      if (!loads.isLatest(ticket)) return;
      state.error = String(err instanceof Error ? err.message : err).trim() === "INVALID_URL" ? "invalidUrl" : "feedLoad";
    })
    .finally(() => {
      if (!loads.isLatest(ticket)) return;
      state.loadingEpisodes = false;
      render();
    });
}

function openShow(show: PodcastShow): void {
  state.selected = show;
  remember(show);
  loadFeed(show.feedUrl, show);
}

function openTypedFeed(): void {
  const typed = state.typedFeed.trim();
  if (!typed) return;
  state.typedFeed = "";
  const address = feedAddress(typed);
  if (!address) {
    state.error = "invalidUrl";
    render();
    return;
  }
  state.selected = null;
  loadFeed(address, null);
}

function back(): void {
  loads.cancel();
  state.selected = null;
  state.episodes = [];
  state.loadingEpisodes = false;
  state.error = null;
  render();
}

function onSearchInput(query: string): void {
  if (searchTimer) clearTimeout(searchTimer);
  searches.cancel();
  state.unreachable = false;
  if (!searchable(query)) {
    state.shows = [];
    state.searching = false;
    render();
    return;
  }
  state.searching = true;
  state.error = null;
  state.query = query.trim();
  render();
  const ticket = searches.next();
  searchTimer = setTimeout(() => runSearch(ticket), SEARCH_DELAY_MS);
}

function runSearch(ticket: number): void {
  const query = state.query;
  void searchReaching("podcastSearch", "podcast_search", () => call("podcast_search", { query }) as Promise<PodcastShow[]>, [])
    .then(({ value: shows, unreachable }) => {
      if (!searches.isLatest(ticket)) return;
      state.shows = shows;
      state.unreachable = unreachable && shows.length === 0;
      state.searching = false;
      render();
    });
}

function retrySearch(): void {
  state.searching = true;
  state.unreachable = false;
  render();
  runSearch(searches.next());
}

function play(episode: PodcastEpisode): void {
  player().playPodcast(episode, state.episodes);
}

function download(episode: PodcastEpisode): void {
  if (state.downloading.has(episode.id) || !state.selected) return;
  state.downloading.set(episode.id, null);
  render();
  void call("podcast_download", { episode, show: state.selected })
    .then(() => showToast(textKey("downloadFinished", episode.title)))
    .catch((err) => {
      openSheet((close) => {
        const ok = el("button", { className: "button primary", text: textKey("ok"), attrs: { type: "button", "data-id": "sheet-ok" }, on: { click: close } });
        setTimeout(() => ok.focus(), 30);
        return [
          el("h2", { text: textKey("podcastDownloadFailed") }),
          el("p", { text: podcastErrorText(err, text, errorText), attrs: { "data-id": "podcast-download-error" } }),
          el("div", { className: "sheet-actions" }, ok),
        ];
      }, false, "podcast-download-failed");
    })
    .finally(() => {
      state.downloading.delete(episode.id);
      render();
    });
}

function progressRing(progress: number | null): HTMLElement {
  if (progress === null) return el("div", { className: "spinner small", attrs: { "data-id": "podcast-download-spinner" } });
  const ring = el("div", { className: "progress-ring", attrs: { "data-id": "podcast-download-ring", "data-progress": String(progress) } });
  ring.style.background = `conic-gradient(var(--accent, #36c) ${Math.round(progress * 360)}deg, rgba(128,128,128,0.25) 0)`;
  return ring;
}

function showRow(show: PodcastShow, withMenu: boolean): HTMLElement {
  const row = el("div", { className: "podcast-show-row", attrs: { "data-id": "podcast-show", role: "button", tabindex: "0" }, on: { click: () => openShow(show) } },
    artwork(show.artworkUrl, 44, true),
    el("div", { className: "podcast-show-text" }, el("div", { className: "podcast-show-name", text: show.name }), el("div", { className: "podcast-show-author", text: show.author })),
    withMenu
      ? el("button", {
          className: "icon-button", attrs: { type: "button", "data-id": "podcast-recent-menu" },
          on: {
            click: (event: Event) => {
              event.stopPropagation();
              const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
              openMenu(box.left, box.bottom, [{ label: text("deleteOnly"), action: () => forget(show) }]);
            },
          },
        }, icon("ellipsis", 14))
      : null,
    icon("chevron.right", 12));
  return row;
}

function forget(show: PodcastShow): void {
  state.recents = state.recents.filter((s) => s.feedUrl !== show.feedUrl);
  render();
  void (call("podcast_forget", { feedUrl: show.feedUrl }) as Promise<PodcastShow[]>).then((list) => {
    state.recents = list;
    render();
  }).catch(() => undefined);
}

function episodeRow(episode: PodcastEpisode): HTMLElement {
  const progress = state.downloading.get(episode.id);
  const date = episode.pubDate !== null
    ? formatDate(episode.pubDate * 1000, { dateStyle: "medium" })
    : "";
  return el("div", { className: "podcast-episode-row", attrs: { "data-id": "podcast-episode", "data-episode": episode.id }, on: { click: () => play(episode) } },
    artwork(episode.artworkUrl ?? state.selected?.artworkUrl ?? null, 40, true),
    el("div", { className: "podcast-episode-text" },
      el("div", { className: "podcast-episode-title", text: episode.title }),
      el("div", { className: "podcast-episode-meta", text: [date, episode.duration > 0 ? episodeLength(episode.duration) : ""].filter(Boolean).join(" · ") })),
    el("button", { className: "icon-button", attrs: { type: "button", title: textKey("play"), "data-id": "podcast-play" }, on: { click: (e: Event) => { e.stopPropagation(); play(episode); } } }, icon("play.fill", 14)),
    progress !== undefined
      ? progressRing(progress)
      : el("button", { className: "icon-button", attrs: { type: "button", title: textKey("downloadAsMP3"), "data-id": "podcast-download" }, on: { click: (e: Event) => { e.stopPropagation(); download(episode); } } }, icon("arrow.down.circle", 14)));
}

function errorLine(error: ViewError): HTMLElement | null {
  if (!error) return null;
  const key = error === "invalidUrl" ? "podcastErrorInvalidUrl" : error === "feedLoad" ? "podcastErrorFeedLoad" : "podcastErrorNoEpisodes";
  return el("p", { className: "podcast-error", text: textKey(key), attrs: { "data-id": "podcast-error" } });
}

function head(): HTMLElement {
  if (state.selected) {
    return el("div", { className: "podcast-head" }, el("button", { className: "button", text: textKey("podcastBackToSearch"), attrs: { type: "button", "data-id": "podcast-back" }, on: { click: back } }));
  }
  const input = el("input", { className: "input podcast-feed-input", attrs: { type: "url", placeholder: textKey("podcastFeedPlaceholder"), "aria-label": textKey("podcastAddFeed"), "data-id": "podcast-feed-input" } });
  input.value = state.typedFeed;
  const open = el("button", { className: "button", text: textKey("podcastOpenFeed"), attrs: { type: "button", "data-id": "podcast-open-feed" }, on: { click: openTypedFeed } });
  open.disabled = state.typedFeed.trim() === "";
  input.addEventListener("input", () => {
    state.typedFeed = input.value;
    open.disabled = state.typedFeed.trim() === "";
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") openTypedFeed();
  });
  return el("div", { className: "podcast-head" }, input, open);
}

function spinner(): HTMLElement {
  return el("div", { className: "spinner", attrs: { "data-id": "podcast-loading" } });
}

function body(): HTMLElement {
  if (state.selected) {
    if (state.loadingEpisodes) return spinner();
    if (state.episodes.length === 0) return errorLine(state.error) ?? el("p", { text: textKey("podcastNoEpisodes") });
    const list = el("div", { className: "podcast-episodes", attrs: { "data-id": "podcast-episodes" } },
      el("h2", { className: "view-subtitle", text: state.selected.name }),
      ...state.episodes.slice(0, state.visible).map(episodeRow));
    return list;
  }
  if (state.searching || state.loadingEpisodes) return spinner();
  if (state.unreachable) return unreachableNotice("offline.podcasts", retrySearch, "podcast-unreachable");
  if (state.shows.length > 0) {
    return el("div", { className: "podcast-results", attrs: { "data-id": "podcast-results" } },
      errorLine(state.error),
      el("h2", { className: "view-subtitle", text: textKey("searchResultsHeader") }),
      ...state.shows.map((s) => showRow(s, false)));
  }
  if (state.error) return errorLine(state.error)!;
  if (state.recents.length > 0) {
    return el("div", { className: "podcast-recents", attrs: { "data-id": "podcast-recents" } },
      el("h2", { className: "view-subtitle", text: textKey("podcastRecents") }),
      ...state.recents.map((s) => showRow(s, true)));
  }
  return el("div", { className: "empty-state" }, el("h2", { text: textKey("podcastEmptyTitle") }), el("p", { text: textKey("podcastEmptyHint") }));
}

function render(): void {
  if (!root) return;
  const content = el("div", { className: "podcast-body" }, body());
  // More episodes once the end of the list comes within 600 pixels of the visible area.
  const list = content.querySelector(".podcast-episodes");
  if (list && state.visible < state.episodes.length && typeof IntersectionObserver === "function") {
    const sentinel = el("div", { className: "podcast-more", attrs: { "data-id": "podcast-more" } });
    list.appendChild(sentinel);
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      observer.disconnect();
      state.visible = moreVisible(state.visible, state.episodes.length);
      render();
    }, { rootMargin: "600px" });
    observer.observe(sentinel);
  }
  replaceChildren(root, head(), content);
  // A newly opened show starts at the top of its list.
  if (state.selected !== lastSelected && root.isConnected) root.scrollIntoView?.({ block: "start" });
  lastSelected = state.selected;
}

function build(): HTMLElement {
  root = el("section", { className: "view podcasts-view", attrs: { "data-view": "podcasts" } });
  render();
  return root;
}

let started = false;
export function startPodcasts(): void {
  if (started) return;
  started = true;
  void (call("podcast_recents") as Promise<PodcastShow[]>).then((list) => {
    state.recents = list;
    render();
  }).catch(() => undefined);
  void listenEvent<{ id: string; progress: number }>("podcast-progress", (payload) => {
    if (!state.downloading.has(payload.id)) return;
    state.downloading.set(payload.id, payload.progress);
    const ring = root?.querySelector<HTMLElement>(`[data-episode="${CSS.escape(payload.id)}"] [data-id^="podcast-download-"]`);
    if (ring) ring.replaceWith(progressRing(payload.progress));
  });
  onLanguageChange(() => render());
}

registerViewModule("podcasts", {
  persistent: true,
  render: () => {
    startPodcasts();
    return root ?? build();
  },
  refresh: () => render(),
  search: { placeholder: () => text("podcastSearchPlaceholder"), onInput: onSearchInput },
});

