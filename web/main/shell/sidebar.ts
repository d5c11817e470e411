// The sidebar: destinations, the downloader group, the library and the playlists, settings
// and help at the foot; a rail of icons when collapsed.
import { createPlaylist, deletePlaylist } from "../../shared/api";
import { type AppStore, type Destination, destinationKey } from "../../shared/app-store";
import { el, replaceChildrenIfChanged } from "../../shared/dom";
import { errorText } from "../../shared/errors";
import { readStored, removeStored, writeStored } from "../../shared/storage";
import { currentLanguage, text, textKey } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { attachMenu, type MenuItem } from "../../shared/ui/menu";
import { drawnScale } from "../../shared/ui/page-zoom";
import { confirmDialog, promptDialog } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import type { Playlist } from "../../shared/types";
import { downloadCounts } from "../downloads";
import { sidebarWidth, withScrollbar } from "./sidebar-width";

interface Entry {
  labelKey: string;
  iconName: string;
  destination: Destination;
}

const mainEntries: Entry[] = [
  { labelKey: "sidebarGlobe", iconName: "globe", destination: { kind: "globe" } },
  { labelKey: "sidebarRadio", iconName: "radio", destination: { kind: "radio" } },
  { labelKey: "fav.sidebar", iconName: "star.fill", destination: { kind: "favorites" } },
  { labelKey: "wishlist.sidebar", iconName: "sparkles", destination: { kind: "wishlist" } },
  { labelKey: "sidebarPodcasts", iconName: "mic.fill", destination: { kind: "podcasts" } },
  { labelKey: "mediathek.sidebar", iconName: "tv", destination: { kind: "mediathek" } },
];

// The icons stand for the children in the rail, where their labels are hidden.
const downloaderChildren: { labelKey: string; iconName: string; section: "queue" | "completed" | "failed" }[] = [
  { labelKey: "dl.queue", iconName: "arrow.down.to.line", section: "queue" },
  { labelKey: "dl.completed", iconName: "checkmark.circle.fill", section: "completed" },
  { labelKey: "dl.failed", iconName: "exclamationmark.triangle.fill", section: "failed" },
];

const afterDownloader: Entry[] = [
  { labelKey: "recorderSidebar", iconName: "waveform", destination: { kind: "recorder" } },
  { labelKey: "broadcast.sidebar", iconName: "chart.bar", destination: { kind: "broadcast" } },
];

const libraryEntries: Entry[] = [
  { labelKey: "sidebarRecentlyAdded", iconName: "clock", destination: { kind: "recentlyAdded" } },
  { labelKey: "sidebarTracks", iconName: "music.note", destination: { kind: "songs" } },
];

const collapsedKey = "wc.sidebarCollapsed";
const downloaderOpenKey = "wc.sidebar.downloaderOpen";

/** The label of a destination, as the sidebar names it. */
export function destinationTitle(store: AppStore, d: Destination): string {
  if (d.kind === "playlist") return store.playlistById(d.id)?.name ?? "";
  if (d.kind === "downloader") return text(downloaderChildren.find((c) => c.section === d.section)!.labelKey);
  if (d.kind === "settings") return text("sidebarSettings");
  const entry = [...mainEntries, ...afterDownloader, ...libraryEntries].find((e) => e.destination.kind === d.kind);
  return entry ? text(entry.labelKey) : d.kind;
}

// A window too narrow for the whole sidebar beside a view and the player bar shows the rail,
// until the user opens the sidebar there; that holds until the window is wide again.
const NARROW = "(max-width: 900px)";
let openedWhileNarrow = false;

function isNarrow(): boolean {
  return typeof matchMedia === "function" && matchMedia(NARROW).matches;
}

export function isSidebarCollapsed(): boolean {
  return readStored(collapsedKey) === "1" || (isNarrow() && !openedWhileNarrow);
}

/** Shows the rail or the whole sidebar, the other of the two shown now, and keeps the choice. */
export function toggleSidebarCollapsed(): void {
  const next = !isSidebarCollapsed();
  writeStored(collapsedKey, next ? "1" : "0");
  openedWhileNarrow = isNarrow() && !next;
}

/** Calls `changed` when the window turns narrow or wide. */
export function watchNarrowWindow(changed: () => void): void {
  if (typeof matchMedia !== "function") return;
  matchMedia(NARROW).addEventListener("change", () => {
    openedWhileNarrow = false;
    changed();
  });
}

export interface SidebarHooks {
  /** Opens the send-to-device dialog with a playlist, when that feature is there. */
  sendPlaylist?: (playlist: Playlist) => void;
  openHelp: (button: HTMLElement) => void;
  toggleCollapsed: () => void;
}

export class Sidebar {
  readonly element: HTMLElement;
  readonly #nav: HTMLElement;
  readonly #foot: HTMLElement;
  #measuredFor = "";
  #zoom = "";
  #baseWidth = 210;

  constructor(
    private readonly store: AppStore,
    private readonly hooks: SidebarHooks,
  ) {
    removeStored("wc.sidebarWidth");
    this.#nav = el("nav", { className: "sidebar-scroll" });
    this.#foot = el("div", { className: "sidebar-foot" });
    this.element = el("aside", { className: "sidebar", attrs: { id: "sidebar" } }, this.#nav, this.#foot);
  }

  #navButton(labelKey: string, iconName: string, d: Destination, extra: { count?: number; child?: boolean } = {}): HTMLElement {
    const label = text(labelKey);
    const selected = destinationKey(this.store.destination) === destinationKey(d);
    const button = el(
      "button",
      {
        className: `nav-item${extra.child ? " nav-child" : ""}${selected ? " selected" : ""}`,
        attrs: { type: "button", title: label, "data-nav": destinationKey(d), ...(selected ? { "aria-current": "page" } : {}) },
        on: { click: () => this.store.navigate(d) },
      },
      iconName ? icon(iconName, extra.child ? 16 : 18, "nav-icon") : null,
      el("span", { className: "nav-label", text: label }),
      extra.count ? el("span", { className: "nav-count", text: String(extra.count) }) : null,
    );
    return button;
  }

  #downloaderGroup(collapsed: boolean): HTMLElement {
    const open = readStored(downloaderOpenKey) !== "0";
    const counts = downloadCounts();
    const showing = this.store.destination.kind === "downloader";
    const label = text("dl.sidebar");
    const chevron = el(
      "button",
      {
        className: "nav-chevron",
        attrs: { type: "button", "aria-expanded": String(open), "aria-label": label, "data-id": "downloader-fold" },
        on: {
          click: (event) => {
            event.stopPropagation();
            writeStored(downloaderOpenKey, open ? "0" : "1");
            this.render();
          },
        },
      },
      icon(open ? "chevron.down" : "chevron.right", 14),
    );
    const row = el(
      "div",
      { className: `nav-item nav-group${showing ? " selected-group" : ""}`, attrs: { "data-nav": "downloader", title: label, role: "button", tabindex: "0" } },
      icon("arrow.down.circle", 18, "nav-icon"),
      el("span", { className: "nav-label", text: label }),
      collapsed ? null : chevron,
    );
    const first = () => {
      writeStored(downloaderOpenKey, "1");
      this.store.navigate({ kind: "downloader", section: "queue" });
      this.render();
    };
    row.addEventListener("click", first);
    row.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        first();
      }
    });
    const group = el("div", { className: "nav-group-block" }, row);
    // The rail shows the children while the downloader shows, so each section stays one click away.
    if (collapsed ? showing : open) {
      for (const child of downloaderChildren) {
        const iconName = collapsed ? child.iconName : "";
        group.appendChild(this.#navButton(child.labelKey, iconName, { kind: "downloader", section: child.section }, { count: counts[child.section], child: true }));
      }
    }
    return group;
  }

  #playlistMenu(playlist: Playlist): MenuItem[] {
    const send = this.hooks.sendPlaylist;
    return [
      { label: text("sendToPhone"), iconName: "square.and.arrow.up", disabled: !send, action: () => send?.(playlist), id: "playlist-send" },
      {
        label: text("deletePlaylist"),
        iconName: "trash",
        destructive: true,
        id: "playlist-delete",
        action: () =>
          confirmDialog({
            title: textKey("deletePlaylistConfirmTitle"),
            message: text("deletePlaylistConfirmMessage"),
            confirmLabel: text("deletePlaylistAction"),
            destructive: true,
            onConfirm: () => {
              const d = this.store.destination;
              if (d.kind === "playlist" && d.id === playlist.id) this.store.navigate({ kind: "songs" });
              deletePlaylist(playlist.id, playlist.name).then(
                () => this.store.loadLibrary().catch(() => {}),
                (err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }),
              );
            },
          }),
      },
    ];
  }

  #newPlaylist(): void {
    promptDialog({
      title: textKey("newPlaylistAlertTitle"),
      placeholder: textKey("playlistNamePlaceholder"),
      confirmLabel: text("create"),
      onConfirm: (name) => {
        createPlaylist(name).then(
          () => this.store.loadLibrary().catch(() => {}),
          (err: unknown) => showToast(errorText(err), { iconName: "exclamationmark.triangle.fill" }),
        );
      },
    });
  }

  render(): void {
    const collapsed = isSidebarCollapsed();
    this.element.classList.toggle("collapsed", collapsed);
    this.#nav.setAttribute("aria-label", text("sidebarLibrary"));
    const divider = () => el("div", { className: "nav-divider" });
    const newPlaylist = el(
      "button",
      { className: "nav-action", attrs: { type: "button", title: textKey("newPlaylistMenu"), "aria-label": textKey("newPlaylistMenu"), "data-id": "new-playlist" }, on: { click: () => this.#newPlaylist() } },
      icon("plus", 14),
    );
    const playlists = this.store.playlists.map((p) => {
      const button = this.#navButton("", "music.note.list", { kind: "playlist", id: p.id });
      button.querySelector(".nav-label")!.textContent = p.name;
      button.title = p.name;
      // A button that looks the same is kept between renders: its menu takes the playlist as it
      // is when opened (its songs may have changed since).
      attachMenu(button, () => this.#playlistMenu(this.store.playlists.find((q) => q.id === p.id) ?? p));
      return button;
    });
    // The store announces many changes the sidebar does not show (the answers at start among
    // them): an unchanged sidebar stays as it is, with no layout read or written for it.
    const navChanged = replaceChildrenIfChanged(
      this.#nav,
      ...mainEntries.map((e) => this.#navButton(e.labelKey, e.iconName, e.destination)),
      this.#downloaderGroup(collapsed),
      ...afterDownloader.map((e) => this.#navButton(e.labelKey, e.iconName, e.destination)),
      collapsed ? divider() : el("div", { className: "nav-section", text: textKey("sidebarLibrary") }),
      ...libraryEntries.map((e) => this.#navButton(e.labelKey, e.iconName, e.destination)),
      collapsed ? divider() : el("div", { className: "nav-section" }, el("span", { text: textKey("sidebarPlaylists") }), newPlaylist),
      ...playlists,
      collapsed ? newPlaylist : null,
    );

    const helpLabel = `${text("win.help")} (F1)`;
    const toggleLabel = `${text(collapsed ? "sidebar.show" : "sidebar.hide")} (${text("win.keyCtrl")}+B)`;
    const footChanged = replaceChildrenIfChanged(
      this.#foot,
      this.#navButton("sidebarSettings", "gearshape", { kind: "settings" }),
      el(
        "div",
        { className: "sidebar-foot-actions" },
        el("button", { className: "icon-button", attrs: { type: "button", title: helpLabel, "aria-label": helpLabel, "data-id": "help" }, on: { click: (event) => this.hooks.openHelp(event.currentTarget as HTMLElement) } }, icon("questionmark.circle", 18)),
        el("button", { className: "icon-button", attrs: { type: "button", title: toggleLabel, "aria-label": toggleLabel, "data-id": "sidebar-toggle" }, on: { click: () => this.hooks.toggleCollapsed() } }, icon("sidebar.left", 18)),
      ),
    );
    this.#applyWidth(collapsed, navChanged || footChanged);
  }

  /** Measures the labels once per language and label set and publishes "--sidebar-width"; the
   *  nav's scroll bar is read again only when the nav or the page's zoom changed. */
  #applyWidth(collapsed: boolean, changed = true): void {
    if (collapsed) return;
    const labels = [...mainEntries, ...afterDownloader, ...libraryEntries].map((e) => text(e.labelKey));
    labels.push(text("dl.sidebar"), ...downloaderChildren.map((c) => `${text(c.labelKey)} 0000`));
    labels.push(...this.store.playlists.map((p) => p.name));
    const sections = [text("sidebarLibrary"), text("sidebarPlaylists")];
    const settings = text("sidebarSettings");
    const key = JSON.stringify([currentLanguage(), labels, sections, settings]);
    const zoom = document.documentElement.style.getPropertyValue("zoom");
    if (!changed && key === this.#measuredFor && zoom === this.#zoom) return;
    this.#zoom = zoom;
    if (key !== this.#measuredFor) {
      this.#measuredFor = key;
      const probe = el("div", { className: "sidebar-measure", attrs: { "aria-hidden": "true" } });
      this.element.appendChild(probe);
      // In page pixels, which the width is set in: engines differ in whether a box carries the
      // page's zoom.
      const scale = drawnScale(this.element);
      // Every span is placed before any is read: one layout for all, not one per label.
      const place = (value: string, className: string) => probe.appendChild(el("span", { className, text: value }));
      const labelSpans = labels.map((l) => place(l, "nav-label"));
      const settingsSpan = place(settings, "nav-label");
      const sectionSpans = sections.map((s) => place(s, "nav-section"));
      const width = (span: HTMLElement) => span.getBoundingClientRect().width / scale;
      this.#baseWidth = sidebarWidth({
        widestLabel: Math.max(0, ...labelSpans.map(width)),
        settingsLabel: width(settingsSpan),
        widestSection: Math.max(0, ...sectionSpans.map(width)),
      });
      probe.remove();
    }
    const scrollbar = this.#nav.offsetWidth - this.#nav.clientWidth;
    document.documentElement.style.setProperty("--sidebar-width", `${withScrollbar(this.#baseWidth, scrollbar)}px`);
  }

  /** Measures again (after a window resize). */
  remeasure(): void {
    this.#measuredFor = "";
    this.#applyWidth(isSidebarCollapsed());
  }
}
