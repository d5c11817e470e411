// The main window's frame and start-up: the application root with sidebar, head (search bar
// and corner actions), content and dock; the missing-tools screen; the features in their
// order; the event subscriptions of general scope; shortcuts; tray publishing.
import * as api from "../shared/api";
import { AppStore } from "../shared/app-store";
import { CONNECTION_LOST, listenEvent } from "../shared/bridge";
import { el } from "../shared/dom";
import { errorText } from "../shared/errors";
import { searchReaching } from "../shared/service-reach";
import { currentLanguage, onLanguageChange, text, textKey } from "../shared/texts";
import type { AppInfo, LibraryTrack, RecordingSessionInfo, Station } from "../shared/types";
import { closeMenus, isMenuOpen, openMenu } from "../shared/ui/menu";
import { accent, applyAccent, applyTablePrefs, applyTheme, theme, uiScale } from "../shared/ui/prefs";
import { isDialogOpen } from "../shared/ui/sheet";
import { startStationMeta, stationLogo, stationMetaChanged } from "../shared/ui/station-meta";
import { showToast } from "../shared/ui/toast";
import { downloadsChanged, startDownloadCounts } from "./downloads";
import { coalesced } from "./library/search";
import { onPlayerReplaced, player, playerFingerprint } from "./player";
import { registerSettingsSection, renderSettingsView, showSettingsTab } from "./settings/settings-view";
import { CornerActions } from "./shell/corner";
import { type FeatureName, type FeatureSetup, runFeatures } from "./shell/features";
import { LINKS, openExternal } from "./shell/links";
import { showMissingTools, toolsMissing } from "./shell/missing-tools";
import { hasSearchBar, SearchBar } from "./shell/search-bar";
import { isEditable, ShortcutTable } from "./shell/shortcuts";
import { openSendDialog, playlistTracks } from "./peer/send-dialog";
import { destinationTitle, isSidebarCollapsed, Sidebar, toggleSidebarCollapsed, watchNarrowWindow } from "./shell/sidebar";
import { createTrayPublisher, nowPlayingOf, type TrayState } from "./shell/tray-publish";
import { contentFor, registerDestinationView, registerViewModule, showContent } from "./shell/views";
import { broadcastView } from "./broadcast/view";
import { traySettingsSection } from "./tray-settings";
import { startSettingsContent } from "./settings/settings-content";
import { checkForUpdate, startUpdates, undismissUpdate } from "./settings/updates";

export const store = new AppStore();
export const shortcuts = new ShortcutTable();

/** Extra feature setups that view modules add before the application mounts. */
const featureSetups: Partial<Record<FeatureName, FeatureSetup[]>> = {};

export function addFeatureSetup(name: FeatureName, setup: FeatureSetup): void {
  (featureSetups[name] ??= []).push(setup);
}

// "Once per run": a reload of the page within the run must not show the screen again, and
// session storage lives exactly as long as the window's view.
const MISSING_TOOLS_SHOWN_KEY = "wc.missingToolsShown";
let missingToolsShown = false;

function missingToolsShownThisRun(): boolean {
  if (missingToolsShown) return true;
  try {
    return sessionStorage.getItem(MISSING_TOOLS_SHOWN_KEY) === "1";
  } catch {
    return false;
  }
}

function rememberMissingToolsShown(): void {
  missingToolsShown = true;
  try {
    sessionStorage.setItem(MISSING_TOOLS_SHOWN_KEY, "1");
  } catch {
    // the module flag still covers this page's life
  }
}
let mounted = false;

interface Frame {
  root: HTMLElement;
  sidebar: Sidebar;
  head: HTMLElement;
  searchBar: SearchBar;
  corner: CornerActions;
  content: HTMLElement;
  dock: HTMLElement;
  main: HTMLElement;
}

let frame: Frame | null = null;

function buildFrame(): Frame {
  const sidebar = new Sidebar(store, {
    sendPlaylist: (playlist) => openSendDialog(playlistTracks(playlist), playlist.name),
    openHelp: (button) => toggleHelpMenu(button),
    toggleCollapsed: () => toggleSidebar(),
  });
  const searchBar = new SearchBar(store, () => render());
  const corner = new CornerActions(store, () => undismissUpdate());
  const head = el("header", { className: "main-head" }, el("div", { className: "search-host" }), corner.element);
  const content = el("div", { className: "content", attrs: { id: "content" } });
  const main = el("main", { className: "main-area", attrs: { id: "main-area" } }, head, content);
  const dock = el("div", { className: "dock", attrs: { id: "dock" } });
  const root = el("div", { className: "app-root", attrs: { id: "app-root" } }, sidebar.element, main, dock);
  return { root, sidebar, head, searchBar, corner, content, dock, main };
}

function toggleSidebar(): void {
  toggleSidebarCollapsed();
  render();
}

let helpMenuOpen = false;

function toggleHelpMenu(button: HTMLElement): void {
  if (helpMenuOpen && isMenuOpen()) {
    closeMenus();
    helpMenuOpen = false;
    return;
  }
  const rect = button.getBoundingClientRect();
  const menu = openMenu(rect.right + 4, rect.top, [
    { label: text("helpOpenWebsite"), iconName: "network", action: () => openExternal(LINKS.website), id: "help-website" },
    { label: text("helpYouTube"), iconName: "play.rectangle", action: () => openExternal(LINKS.tutorials), id: "help-videos" },
    { label: text("helpContactSupport"), iconName: "person.fill", action: () => openExternal(LINKS.support), id: "help-support" },
    { separator: true },
    { label: text("settingsCheckUpdates"), iconName: "arrow.clockwise", action: () => manualUpdateCheck(), id: "help-updates" },
  ]);
  helpMenuOpen = true;
  const observer = new MutationObserver(() => {
    if (!menu.isConnected) {
      helpMenuOpen = false;
      observer.disconnect();
    }
  });
  observer.observe(document.body, { childList: true });
}

function manualUpdateCheck(): void {
  void checkForUpdate(true);
}

/** One render of the frame from the store. */
export function render(): void {
  if (!frame) return;
  const f = frame;
  const d = store.destination;
  f.main.classList.toggle("immersive", d.kind === "globe");
  f.root.classList.toggle("sidebar-collapsed", isSidebarCollapsed());
  f.sidebar.render();
  const searchHost = f.head.querySelector(".search-host")!;
  if (hasSearchBar(store)) {
    f.searchBar.update();
    if (f.searchBar.element.parentElement !== searchHost) searchHost.replaceChildren(f.searchBar.element);
  } else if (searchHost.firstChild) {
    searchHost.replaceChildren();
  }
  f.head.classList.toggle("bare", !hasSearchBar(store));
  f.corner.render();
  let content: HTMLElement;
  try {
    content = contentFor(store, (dest) => destinationTitle(store, dest));
  } catch (err) {
    console.error("view failed", err);
    content = el("section", { className: "view view-error", attrs: { "data-view": d.kind } }, el("p", { text: errorText(err) }));
  }
  showContent(f.content, content);
}

function showStartError(err: unknown): void {
  const root = document.getElementById("app");
  const box = el("div", { className: "start-error", attrs: { id: "start-error", role: "alert" } }, el("h1", { text: textKey("error") }), el("pre", { text: errorText(err) }));
  (root ?? document.body).replaceChildren(box);
}

/** The state the tray panel shows. */
function trayState(): TrayState {
  return {
    nowPlaying: nowPlayingOf(player(), stationLogo),
    lang: currentLanguage(),
    theme: theme(),
    accent: accent(),
    uiScale: uiScale(),
  };
}

const trayPublisher = createTrayPublisher(trayState, (state) => api.trayPublish(state));

function startTrayPublishing(): void {
  let unsubscribe = player().subscribe(() => trayPublisher.request());
  onPlayerReplaced(() => {
    unsubscribe();
    unsubscribe = player().subscribe(() => trayPublisher.request());
    trayPublisher.request();
  });
  store.subscribe(() => trayPublisher.request());
  onLanguageChange(() => trayPublisher.request());
  trayPublisher.request();
}

function installGuards(): void {
  document.addEventListener("contextmenu", (event) => {
    const target = event.target as Element | null;
    if (target && (target.closest("input, textarea") || event.defaultPrevented)) return;
    event.preventDefault();
  });
  window.addEventListener(
    "wheel",
    (event) => {
      if (event.ctrlKey) event.preventDefault();
    },
    { passive: false },
  );
  window.addEventListener("keydown", (event) => {
    if (shortcuts.dispatch(event, isEditable(document.activeElement))) event.preventDefault();
  });
}

function frameIsFree(event: { repeat?: boolean }): boolean {
  return !event.repeat && !isDialogOpen() && !document.getElementById("missing-tools");
}

function registerShellShortcuts(): void {
  shortcuts.register({
    key: "b",
    ctrl: true,
    inTextFields: true,
    handler: (event) => {
      if (!frameIsFree(event)) return false;
      toggleSidebar();
      return true;
    },
  });
  shortcuts.register({
    key: ",",
    ctrl: true,
    inTextFields: true,
    handler: (event) => {
      if (!frameIsFree(event)) return false;
      store.showNowPlaying = false;
      store.navigate({ kind: "settings" });
      store.emit();
      return true;
    },
  });
  shortcuts.register({
    key: "F1",
    inTextFields: true,
    handler: (event) => {
      if (!frameIsFree(event)) return false;
      const help = document.querySelector<HTMLElement>('[data-id="help"]');
      if (!help) return false;
      toggleHelpMenu(help);
      return true;
    },
  });
}

interface TrayCommand {
  action?: string;
  station?: Station;
}

function onTrayCommand(command: TrayCommand): void {
  const p = player();
  switch (command?.action) {
    case "togglePlayPause":
      p.togglePlayPause();
      break;
    case "playStation":
      if (!command.station) return;
      if (p.currentStation?.id === command.station.id) p.togglePlayPause();
      else p.playStation(command.station);
      break;
    case "startRecording":
      if (command.station) {
        api.recordingStart(command.station, null).then(
          () => store.loadSessions().catch(() => {}),
          (err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }),
        );
      }
      break;
    case "openSettings":
      store.showNowPlaying = false;
      store.navigate({ kind: "settings" });
      break;
  }
}

function subscribeEvents(): void {
  const reloadLibrary = coalesced(() => store.loadLibrary());
  void listenEvent("library-changed", () => void reloadLibrary());
  void listenEvent<RecordingSessionInfo[]>("recording-update", (sessions) => {
    store.sessions = Array.isArray(sessions) ? sessions : [];
    const p = player();
    const session = p.currentStation ? store.sessionFor(p.currentStation.id) : null;
    if (session) p.setLiveTitle(session.currentStreamTitle);
    store.emit();
  });
  void listenEvent<LibraryTrack>("recording-saved", (track) => {
    if (track?.title) showToast(track.title, { iconName: "record.circle.fill" });
    void store.loadLibrary().catch(() => {});
    void store.loadSessions().catch(() => {});
  });
  void listenEvent("sniper-changed", () => void store.loadSniper().catch(() => {}));
  void listenEvent<{ requestId?: string; result?: unknown }>("yt-result", (payload) => {
    if (payload?.requestId !== store.ytRequestId) return;
    store.ytResults = [...store.ytResults, payload.result];
    store.emit();
  });
  void listenEvent<string>("yt-search-done", (requestId) => {
    if (requestId !== store.ytRequestId) return;
    store.ytSearching = false;
    store.emit();
  });
  void listenEvent<{ id?: string; progress?: number }>("yt-progress", (payload) => {
    if (typeof payload?.id !== "string" || typeof payload.progress !== "number") return;
    store.ytProgress.set(payload.id, payload.progress);
    store.emit();
  });
  void listenEvent<{ requestId?: string; code?: string }>("yt-error", (payload) => {
    // An earlier search's failure is not the shown search's.
    if (payload?.requestId !== store.ytRequestId || typeof payload.code !== "string") return;
    // The search could not ask the site: shown as such, with a retry, not as "no results".
    if (payload.code === "NETWORK_FAILED") store.ytUnreachable = store.ytUnreachable || store.ytSearching;
    else store.ytError = errorText(payload.code);
    store.emit();
  });
  // A running search's hits and end went out on the connection that dropped: it ends here, as
  // not reached unless hits came; what arrives on the new connection still counts.
  void listenEvent(CONNECTION_LOST, () => {
    if (!store.ytSearching) return;
    store.ytSearching = false;
    store.ytUnreachable = store.ytResults.length === 0;
    store.emit();
  });
  void listenEvent<TrayCommand>("tray-command", onTrayCommand);
  setInterval(() => void store.loadSessions().catch(() => {}), 4000);
}

/** The features of this frame; view modules add theirs through addFeatureSetup. */
function features(): Partial<Record<FeatureName, FeatureSetup>> {
  const own: Partial<Record<FeatureName, FeatureSetup>> = {
    "system-a": () => startUpdates(store),
    "system-b": () => {
      registerSettingsSection({ tab: "appearance", order: 30, render: () => traySettingsSection(store) });
      startSettingsContent(store, () => render());
    },
    shell: registerShellShortcuts,
    radio: startStationMeta,
    downloader: startDownloadCounts,
    player: () => {
      shortcuts.register({
        key: "m",
        ctrl: true,
        handler: (event) => {
          if (event.repeat) return false;
          player().toggleMute();
          return true;
        },
      });
    },
  };
  const all: Partial<Record<FeatureName, FeatureSetup>> = {};
  for (const name of new Set([...Object.keys(own), ...Object.keys(featureSetups)]) as Set<FeatureName>) {
    all[name] = () => {
      own[name]?.();
      for (const setup of featureSetups[name] ?? []) setup();
    };
  }
  return all;
}

function mount(root: HTMLElement): void {
  if (mounted) return;
  mounted = true;
  root.removeAttribute("inert");
  runFeatures(features());
  subscribeEvents();
  store.subscribe(render);
  stationMetaChanged.subscribe(() => store.emit());
  downloadsChanged.subscribe(render);
  let fingerprint = playerFingerprint(player());
  const watchPlayer = () =>
    player().subscribe(() => {
      const next = playerFingerprint(player());
      if (next === fingerprint) return;
      fingerprint = next;
      render();
    });
  let unwatch = watchPlayer();
  onPlayerReplaced(() => {
    unwatch();
    unwatch = watchPlayer();
    render();
  });
  onLanguageChange(render);
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener("resize", () => {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => frame?.sidebar.remeasure(), 150);
  });
  watchNarrowWindow(render);
  render();
  void store.loadLibrary().catch(() => {});
  void store.loadSettings().catch(() => {});
  void store.loadSessions().catch(() => {});
  void store.loadSniper().catch(() => {});
  loadRecommendations();
  api.appInfo<AppInfo>().then(
    (info) => {
      store.info = info;
      store.emit();
    },
    () => {},
  );
}

/** Asks for the recommended stations; the store says whether the directory was reached for them. */
export function loadRecommendations(): void {
  void searchReaching("radioDirectory", "station_recommendations", () => api.stationRecommendations<Station>(), []).then(({ value: list, unreachable }) => {
    store.recommendations = Array.isArray(list) ? list : [];
    store.recommendationsUnreachable = unreachable;
    store.emit();
  });
}

registerDestinationView("settings", () => renderSettingsView(() => render()));
registerViewModule("broadcast", broadcastView());

/** Start-up of the main window (the texts were chosen and handed over already). */
export function startApp(): void {
  try {
    const app = document.getElementById("app");
    if (!app) return;
    applyTheme();
    applyAccent();
    applyTablePrefs();
    const scale = uiScale();
    try {
      localStorage.setItem("wc.uiScale", String(scale));
    } catch {
      // the default stays in force
    }
    // The page's zoom stands in for the web view's zoom factor.
    document.documentElement.style.setProperty("zoom", String(scale));
    installGuards();
    api.setUiLanguage(currentLanguage()).catch(() => {});
    onLanguageChange(() => void api.setUiLanguage(currentLanguage()).catch(() => {}));
    startTrayPublishing();
    frame = buildFrame();
    const overlay = el("div", { className: "overlay-layer", attrs: { id: "overlay" } });
    app.replaceChildren(frame.root, overlay);
    const root = frame.root;
    api.appInfo<AppInfo>().then(
      (info) => {
        store.info = info;
        if (toolsMissing(info) && !missingToolsShownThisRun()) {
          rememberMissingToolsShown();
          root.setAttribute("inert", "");
          showMissingTools(overlay, info, () => mount(root));
        } else {
          mount(root);
        }
      },
      () => mount(root),
    );
  } catch (err) {
    showStartError(err);
  }
}

export { showSettingsTab };
