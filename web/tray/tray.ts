// The tray panel's page: what plays, the running recordings, the favourite stations and three
// menu rows. It keeps no state of its own beyond what the main window publishes (through
// "tray-state") and what the back end answers; its buttons act through commands.
import * as api from "../shared/api";
import { listenEvent } from "../shared/bridge";
import { exposeBridge } from "../shared/script-access";
import { el, replaceChildren } from "../shared/dom";
import { currentLanguage, isLanguageCode, onLanguageChange, pluralText, setLanguage, startTexts, text } from "../shared/texts";
import type { RecordingSessionInfo, Station } from "../shared/types";
import { icon } from "../shared/ui/icons";
import { readStored, readStoredNumber } from "../shared/storage";
import { coverArtUrl } from "../shared/ui/tiles";
import {
  favouriteState,
  favouritesFingerprint,
  isNewerState,
  type NowPlaying,
  nowPlayingFingerprint,
  nowPlayingOf,
  PANEL_WIDTH,
  panelSize,
  recordingLine,
  recordingsFingerprint,
  type TrayState,
} from "./model";
import "./tray.css";

exposeBridge();
startTexts(api.setNativeTexts);

let held: TrayState | null = null;
let sessions: RecordingSessionInfo[] = [];
let favourites: Station[] = [];
let zoom = 1;
let lastSize: string | null = null;
const loadedImages = new Set<string>();
const failedImages = new Set<string>();
const fingerprints = { nowPlaying: "", recordings: "", favourites: "", footer: "" };

const sections = {
  nowPlaying: el("section", { className: "tray-section now-playing", attrs: { id: "tray-now-playing" } }),
  recordingsDivider: el("hr", { className: "tray-divider" }),
  recordings: el("section", { className: "tray-section recordings", attrs: { id: "tray-recordings" } }),
  favourites: el("section", { className: "tray-section favourites", attrs: { id: "tray-favourites" } }),
  footer: el("section", { className: "tray-section footer", attrs: { id: "tray-footer" } }),
};

/** An image that replaces its placeholder once loaded; failed addresses are not tried again. */
function image(url: string | null | undefined, placeholder: string, size: number, className: string): HTMLElement {
  const box = el("div", { className: `tray-image ${className}` }, icon(placeholder, Math.round(size * 0.5), "tray-placeholder"));
  box.style.width = `${size}px`;
  box.style.height = `${size}px`;
  if (!url || failedImages.has(url)) return box;
  const img = el("img", { attrs: { alt: "", draggable: "false", referrerpolicy: "no-referrer" } });
  const show = () => box.replaceChildren(img);
  if (loadedImages.has(url)) {
    img.src = url;
    show();
    return box;
  }
  img.onload = () => {
    loadedImages.add(url);
    show();
  };
  img.onerror = () => failedImages.add(url);
  img.src = url;
  return box;
}

function cover(np: NowPlaying): HTMLElement {
  const c = np.cover as Record<string, unknown>;
  let element: HTMLElement;
  if (c.type === "station") {
    element = image(c.favicon as string | null, "radio", 52, "cover");
  } else if (c.type === "track" || c.type === "youtube") {
    const artist = String((c.type === "track" ? c.artist : c.uploader) ?? "");
    element = image(null, "music.note", 52, "cover");
    void coverArtUrl(String(c.title ?? ""), artist, (c.filePath as string | null) ?? null).then((url) => {
      if (url && element.isConnected) element.replaceWith(image(url, "music.note", 52, "cover"));
    });
  } else if (c.type === "url") {
    element = image(c.url as string | null, "mic", 52, "cover");
  } else {
    element = image(null, "music.note", 52, "cover");
  }
  if (np.isLoading) element.appendChild(el("span", { className: "spinner", attrs: { "aria-hidden": "true" } }));
  return element;
}

function renderNowPlaying(np: NowPlaying): void {
  const lang = currentLanguage();
  const heading = el(
    "div",
    { className: "tray-heading" },
    el("span", { text: text("menubar.nowPlaying").toLocaleUpperCase(lang) }),
    np.kind === "station" ? el("span", { className: "live-badge", text: "LIVE" }) : null,
  );
  const body = el(
    "div",
    { className: "np-text" },
    heading,
    np.kind === "none"
      ? el("div", { className: "np-title secondary", text: text("menubar.nothingPlaying"), attrs: { "data-id": "np-title" } })
      : el("div", { className: "np-title", text: np.title, attrs: { "data-id": "np-title" } }),
    np.subtitle ? el("div", { className: "np-subtitle", text: np.subtitle, attrs: { "data-id": "np-subtitle" } }) : null,
  );
  let button: HTMLElement | null = null;
  if (np.kind !== "none") {
    const label = text(np.isPlaying ? "menubar.pause" : "menubar.play");
    const b = el(
      "button",
      { className: "round-button play", attrs: { type: "button", "aria-label": label, title: label, "data-id": "np-toggle" }, on: { click: () => void api.trayCommand({ action: "togglePlayPause" }).catch(() => {}) } },
      icon(np.isPlaying ? "pause.fill" : "play.fill", 18),
    );
    b.disabled = np.isLoading;
    button = b;
  }
  replaceChildren(sections.nowPlaying, cover(np), body, button);
}

function renderRecordings(): void {
  const running = sessions.length > 0;
  sections.recordings.hidden = !running;
  sections.recordingsDivider.hidden = !running;
  const head = el(
    "div",
    { className: "tray-heading row" },
    el("span", { text: text("menubar.recordings") }),
    sessions.length > 1
      ? el("button", { className: "link-button danger", text: text("menubar.stopAll"), attrs: { type: "button", "data-id": "stop-all" }, on: { click: () => void api.recordingStopAll().catch(() => {}) } })
      : null,
  );
  const rows = sessions.map((session) => {
    const station = session.station;
    const label = text("menubar.stopRecording");
    return el(
      "div",
      { className: "tray-row recording", attrs: { "data-station": station.id } },
      el("div", { className: "rec-image" }, image(station.favicon, "radio", 28, "logo"), el("span", { className: "rec-dot" })),
      el(
        "div",
        { className: "row-text" },
        el("div", { className: "row-title", text: station.name }),
        el("div", { className: "row-subtitle", text: recordingLine(session, (n) => pluralText("menubar.songsSaved", n), text("menubar.recording")) }),
      ),
      el(
        "button",
        { className: "round-button stop", attrs: { type: "button", "aria-label": `${label}: ${station.name}`, title: label, "data-id": "stop-recording" }, on: { click: () => void api.recordingStop(station.id).catch(() => {}) } },
        icon("stop.fill", 14),
      ),
    );
  });
  replaceChildren(sections.recordings, head, ...rows);
}

function renderFavourites(np: NowPlaying): void {
  const oldList = sections.favourites.querySelector(".fav-list");
  const scrollTop = oldList?.scrollTop ?? 0;
  const head = el("div", { className: "tray-heading" }, el("span", { text: text("menubar.favorites") }));
  if (favourites.length === 0) {
    replaceChildren(sections.favourites, head, el("div", { className: "empty secondary", text: text("menubar.noFavorites") }));
    return;
  }
  const recording = new Set(sessions.map((s) => s.station.id));
  const list = el("div", { className: "fav-list" });
  for (const station of favourites) {
    const { current, playing } = favouriteState(station, np);
    const label = text(playing ? "menubar.pause" : "menubar.playStation");
    const play = el(
      "button",
      {
        className: "fav-play",
        attrs: { type: "button", "aria-label": `${label}: ${station.name}`, title: label, "data-id": "fav-play" },
        on: { click: () => void api.trayCommand({ action: "playStation", station }).catch(() => {}) },
      },
      el("div", { className: "fav-image" }, image(station.favicon, "radio", 28, "logo"), el("span", { className: "fav-overlay" }, icon(playing ? "speaker.wave.2.fill" : "play.fill", 14, "idle-sign"), icon(playing ? "pause.fill" : "play.fill", 14, "hover-sign"))),
      el("span", { className: "row-title", text: station.name }),
    );
    const isRecording = recording.has(station.id);
    const recordLabel = text(isRecording ? "menubar.stopRecording" : "menubar.record");
    const record = el(
      "button",
      {
        className: isRecording ? "round-button record recording" : "round-button record",
        attrs: { type: "button", "aria-label": `${recordLabel}: ${station.name}`, title: recordLabel, "data-id": "fav-record" },
        on: {
          click: () => {
            if (isRecording) void api.recordingStop(station.id).catch(() => {});
            else void api.trayCommand({ action: "startRecording", station }).catch(() => {});
          },
        },
      },
      icon(isRecording ? "stop.fill" : "record.circle.fill", 14),
    );
    list.appendChild(el("div", { className: `tray-row favourite${current ? " current" : ""}${playing ? " playing" : ""}`, attrs: { "data-station": station.id } }, play, record));
  }
  replaceChildren(sections.favourites, head, list);
  list.scrollTop = scrollTop;
}

function renderFooter(): void {
  const row = (labelKey: string, iconName: string, id: string, action: () => Promise<unknown>) =>
    el("button", { className: "footer-row", attrs: { type: "button", "data-id": id }, on: { click: () => void action().catch(() => {}) } }, icon(iconName, 16), el("span", { text: text(labelKey) }));
  replaceChildren(
    sections.footer,
    row("menubar.openApp", "macwindow", "open-app", () => api.trayShowMain(false)),
    row("menubar.settings", "gearshape", "open-settings", () => api.trayShowMain(true)),
    row("menubar.quit", "power", "quit", () => api.trayQuit()),
  );
}

function render(): void {
  const lang = currentLanguage();
  const np = nowPlayingOf(held);
  const recordingIds = sessions.map((s) => s.station.id);
  const next = {
    nowPlaying: nowPlayingFingerprint(lang, np),
    recordings: recordingsFingerprint(lang, sessions),
    favourites: favouritesFingerprint(lang, favourites, np, recordingIds),
    footer: lang,
  };
  if (next.nowPlaying !== fingerprints.nowPlaying) renderNowPlaying(np);
  if (next.recordings !== fingerprints.recordings) renderRecordings();
  if (next.favourites !== fingerprints.favourites) renderFavourites(np);
  if (next.footer !== fingerprints.footer) renderFooter();
  Object.assign(fingerprints, next);
  sendSize();
}

function sendSize(): void {
  const content = document.getElementById("tray");
  if (!content) return;
  // Engines differ in whether measurements already carry the page zoom; the content's fixed
  // width tells how much of it they carry, so the height is taken back to unzoomed pixels.
  const rect = content.getBoundingClientRect();
  const carried = rect.width > 0 ? rect.width / PANEL_WIDTH : 1;
  const size = panelSize(zoom, rect.height / carried);
  const key = `${size.width}x${size.height}`;
  if (size.height <= 0 || key === lastSize) return;
  lastSize = key;
  api.trayPanelResize(size.width, size.height).catch(() => {
    if (lastSize === key) lastSize = null;
  });
}

/** Theme, accent, language and zoom from a state, or from storage without one. */
function applyAppearance(state: TrayState | null): void {
  const root = document.documentElement;
  const storedTheme = readStored("wc.theme") === "light" ? "light" : "dark";
  const storedAccent = readStored("wc.accent") === "gold" ? "gold" : "red";
  root.setAttribute("data-theme", state?.theme === "light" || state?.theme === "dark" ? state.theme : storedTheme);
  root.setAttribute("data-accent", state?.accent === "gold" || state?.accent === "red" ? state.accent : storedAccent);
  if (state && isLanguageCode(state.lang) && state.lang !== currentLanguage()) setLanguage(state.lang);
  const scale = state ? state.uiScale : readStoredNumber("wc.uiScale", 0.85);
  if (typeof scale === "number" && Number.isFinite(scale) && scale > 0 && scale !== zoom) {
    zoom = scale;
    root.style.setProperty("zoom", String(scale));
    sendSize();
  }
}

function accept(state: unknown): void {
  if (!isNewerState(held, state)) return;
  held = state;
  applyAppearance(state);
  render();
}

async function refresh(): Promise<void> {
  const [state, recordings, favs] = await Promise.allSettled([api.trayState(), api.recordingSessions<RecordingSessionInfo>(), api.favoriteStationsList<Station>()]);
  if (recordings.status === "fulfilled" && Array.isArray(recordings.value)) sessions = recordings.value;
  if (favs.status === "fulfilled" && Array.isArray(favs.value)) favourites = favs.value;
  if (state.status === "fulfilled") accept(state.value);
  render();
}

function start(): void {
  const root = document.getElementById("tray");
  if (!root) return;
  const divider = () => el("hr", { className: "tray-divider" });
  replaceChildren(root, sections.nowPlaying, sections.recordingsDivider, sections.recordings, divider(), sections.favourites, divider(), sections.footer);
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  window.addEventListener(
    "wheel",
    (event) => {
      if (event.ctrlKey) event.preventDefault();
    },
    { passive: false },
  );
  window.addEventListener("keydown", (event) => {
    if (event.key === "Escape") void api.trayHidePanel().catch(() => {});
  });
  applyAppearance(null);
  render();
  void listenEvent("tray-state", accept);
  void listenEvent<RecordingSessionInfo[]>("recording-update", (payload) => {
    if (!Array.isArray(payload)) return;
    sessions = payload;
    render();
  });
  void listenEvent<Station[]>("favorite-stations-changed", (payload) => {
    if (!Array.isArray(payload)) return;
    favourites = payload;
    render();
  });
  void listenEvent("tray-shown", () => {
    applyAppearance(null);
    void refresh();
  });
  onLanguageChange(render);
  new ResizeObserver(() => sendSize()).observe(root);
  void refresh();
}

start();
