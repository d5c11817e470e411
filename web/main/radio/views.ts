// The radio views: the radio home ("radio": recent stations, a random station, adding a
// station, recommendations), the station search results ("radio.search") and the kept
// favourites view with its groups and drag reorder. The recording panel stands beside each.
import "./radio.css";
import * as api from "../../shared/api";
import type { AppStore, Destination } from "../../shared/app-store";
import { el, replaceChildren } from "../../shared/dom";
import { whileReaching } from "../../shared/service-reach";
import { readStored, removeStored, writeStored } from "../../shared/storage";
import { bitRateText, onLanguageChange, text, textKey } from "../../shared/texts";
import type { Station, StationGroup } from "../../shared/types";
import { icon } from "../../shared/ui/icons";
import { attachMenu, type MenuItem, openMenu } from "../../shared/ui/menu";
import { stationGroup, stationGroups } from "../../shared/ui/station-meta";
import { stationTile } from "../../shared/ui/tiles";
import { showToast } from "../../shared/ui/toast";
import { unreachableNotice } from "../../shared/ui/unreachable";
import { loadRecommendations, store } from "../app";
import { player } from "../player";
import { openRecordingOptions } from "../recording/options";
import { recordingPanel } from "../recording/panel";
import { registerDestinationView, registerViewModule } from "../shell/views";
import { RowSelection } from "../table/rules";
import { type Column, createTable, rowHeight, type Table } from "../table/table";
import { openGroupDialog, openStationEditor, removeStation } from "./dialogs";
import { bitrateCodec, favouritesFirst, favouritesTarget, filterStations, GENRES, movedIds } from "./rules";
import type { StationSearchController } from "./search";
import { openScheduleEditor } from "../schedule/editor";
import { favouriteItem, favouriteStar, recordItem, scheduleItem, startRecording, stationMenuItems, stationTitleCell, stopRecording } from "./station-ui";
import { recentStations } from "../player/recent-stations";
import { favourites } from "./stores";

function withPanel(kind: string, main: HTMLElement): HTMLElement {
  return el("section", { className: "view radio-layout", attrs: { "data-view": kind } }, main, recordingPanel(store));
}

function optionsItem(station: Station): MenuItem {
  return { label: text("engineStationTitle"), id: "recording-options", action: () => openRecordingOptions(station) };
}

/** What a station row shows besides the station. */
function isScheduled(stationId: string): boolean {
  return store.sniper.some((e) => e.station.id === stationId);
}

function stationStamp(s: Station): string {
  const session = store.sessionFor(s.id);
  return [!!session, session?.currentStreamTitle ?? "", player().currentStation?.id === s.id, favourites.has(s.id), store.icyStatus.get(s.id) === true, isScheduled(s.id)].join("|");
}

function stationLabels(): string[] {
  return [text("colStation"), text("colCountry"), text("colBitrate"), text("colCodec"), ""];
}

function stationColumns(extra: Column<Station>[]): Column<Station>[] {
  return [
    { cls: "col-station", label: text("colStation"), track: "minmax(200px, 3fr)", cell: (s) => stationTitleCell(s, store.icyStatus.get(s.id) === true) },
    { cls: "col-country", label: text("colCountry"), track: "minmax(90px, 1fr)", cell: (s) => s.country ?? "" },
    { cls: "col-bitrate", label: text("colBitrate"), track: "90px", cell: (s) => (s.bitrate && s.bitrate > 0 ? bitRateText(s.bitrate) : "") },
    { cls: "col-codec", label: text("colCodec"), track: "72px", cell: (s) => s.codec ?? "" },
    ...extra,
  ];
}

// ------------------------------------------------------------------------- radio home

let picking = false;

function randomMenu(button: HTMLElement): void {
  const pick = (genre: string | null) => {
    if (picking) return;
    picking = true;
    button.classList.add("busy");
    whileReaching("radioDirectory", "station_random", () => api.stationRandom<Station | null>(genre)).then(
      ({ value: station, unreachable }) => {
        if (station) player().playStation(station);
        else if (unreachable) showToast(`${text("offline.stations")} ${text("offline.hint")}`, { iconName: "exclamationmark.triangle.fill" });
      },
      () => {},
    ).finally(() => {
      picking = false;
      button.classList.remove("busy");
    });
  };
  const rect = button.getBoundingClientRect();
  openMenu(rect.left, rect.bottom + 4, [
    { label: text("shuffleAnyGenre"), id: "genre-any", action: () => pick(null) },
    { separator: true },
    ...GENRES.map(([word, label]) => ({ label, id: `genre-${word}`, action: () => pick(word) })),
  ]);
}

function stationRow(station: Station, recent: boolean): HTMLElement {
  const recording = store.isRecording(station.id);
  const playing = player().currentStation?.id === station.id;
  const menu = (): MenuItem[] => {
    const items: MenuItem[] = [scheduleItem(station), optionsItem(station), favouriteItem(station), { separator: true }, ...stationMenuItems(station)];
    if (recent) items.push({ separator: true }, { label: text("removeStation"), destructive: true, id: "remove-station", action: () => removeStation(station, "recent") });
    return items;
  };
  const more = el("button", { className: "icon-button", attrs: { type: "button", "data-id": "row-more", "aria-label": "…" } }, icon("ellipsis", 14));
  more.addEventListener("click", () => {
    const r = more.getBoundingClientRect();
    openMenu(r.left - 180, r.bottom + 4, menu());
  });
  const row = el(
    "div",
    { className: playing ? "station-row current" : "station-row", attrs: { "data-station-id": station.id } },
    el("div", { className: "station-row-logo" }, stationTile(station, 30, 6), playing ? icon("speaker.wave.2.fill", 14, "row-art-glyph") : null),
    el(
      "div",
      { className: "title-text" },
      el("span", { className: "station-name-line" }, recording ? el("span", { className: "rec-dot" }) : null, el("span", { className: recording ? "row-title recording" : "row-title", text: station.name })),
      el("span", { className: "secondary station-line", text: [station.country ?? "", bitrateCodec(station.bitrate, station.codec)].filter(Boolean).join(" · ") }),
    ),
    favouriteStar(station),
    el("button", { className: "icon-button", attrs: { type: "button", "data-id": "station-play", title: textKey("playHelp") }, on: { click: () => player().playStation(station) } }, icon("play.fill", 14)),
    recording
      ? el("button", { className: "icon-button recording", attrs: { type: "button", "data-id": "station-stop", title: textKey("stopRecording") }, on: { click: () => stopRecording(station.id) } }, icon("stop.fill", 14))
      : el("button", { className: "icon-button", attrs: { type: "button", "data-id": "station-record", title: textKey("recordHelp") }, on: { click: () => startRecording(station) } }, icon("record.circle", 14)),
    more,
  );
  attachMenu(row, menu);
  return row;
}

function radioHome(): HTMLElement {
  const recent = recentStations.list();
  const shuffle = el("button", { className: "button", text: textKey("shuffleButton"), attrs: { type: "button", "data-id": "shuffle", title: textKey("shuffleHelp") } });
  shuffle.addEventListener("click", () => randomMenu(shuffle));
  if (picking) shuffle.classList.add("busy");
  const add = el("button", { className: "button", text: textKey("addCustomStation"), attrs: { type: "button", "data-id": "add-station" }, on: { click: () => openStationEditor(null, { record: (s) => startRecording(s) }) } });
  const list = el("div", { className: "station-list", attrs: { "data-id": "recent-stations" } });
  if (recent.length === 0) {
    list.appendChild(el("div", { className: "empty-state" }, icon("radio", 40), el("p", { className: "empty-title", text: textKey("noRecentStations") }), el("p", { className: "empty-hint secondary", text: textKey("noRecentStationsHint") })));
  } else {
    for (const s of recent) list.appendChild(stationRow(s, true));
  }
  const recentIds = new Set(recent.map((s) => s.id));
  const recommended = store.recommendations.filter((s) => !recentIds.has(s.id));
  const main = el(
    "div",
    { className: "radio-main" },
    el("div", { className: "radio-head" }, el("h1", { className: "view-title", text: textKey("recentStations") }), shuffle, add),
    list,
    recommended.length > 0 || store.recommendationsUnreachable ? el("h2", { className: "section-title", text: textKey("recommendations") }) : null,
    recommended.length > 0 ? el("div", { className: "station-list", attrs: { "data-id": "recommendations" } }, ...recommended.map((s) => stationRow(s, false))) : null,
    store.recommendationsUnreachable ? unreachableNotice("offline.stations", loadRecommendations, "recommendations-unreachable") : null,
  );
  return withPanel("radio", main);
}

// ------------------------------------------------------------------------- search results

const searchSelection = new RowSelection<string>();

class SearchResults {
  readonly table: Table<Station, string>;
  readonly #status = el("p", { className: "secondary search-status", attrs: { "data-id": "station-search-status" } });
  readonly #notice = el("div");
  readonly main: HTMLElement;

  constructor(private readonly search: StationSearchController) {
    this.table = createTable<Station, string>({
      kind: "stations",
      columns: stationColumns([]),
      idOf: (s) => s.id,
      dataKey: "stationId",
      selection: searchSelection,
      stamp: stationStamp,
      activate: (s) => {
        if (!store.isRecording(s.id)) startRecording(s);
      },
      menu: (s, e) =>
        openMenu(e.clientX, e.clientY, [
          { label: text("play"), iconName: "play.fill", id: "play", action: () => player().playStation(s) },
          recordItem(s),
          { separator: true },
          scheduleItem(s),
          optionsItem(s),
          { separator: true },
          favouriteItem(s),
          ...stationMenuItems(s),
        ]),
      onWindow: (_first, _end, count) => this.#nearEnd(count),
    });
    onLanguageChange(() => this.table.relabel(stationLabels()));
    this.main = withPanel("radio.search", el("div", { className: "radio-main table-view" }, this.table.element, this.#status, this.#notice));
  }

  #nearEnd(count: number): void {
    if (count === 0) return;
    const body = this.table.body;
    if (body.scrollTop + body.clientHeight >= (count - 1) * rowHeight()) queueMicrotask(() => this.search.loadMore());
  }

  update(s: AppStore): void {
    const results = favouritesFirst(s.stationResults, (id) => favourites.has(id));
    let status = "";
    if (s.stationSearching) status = text("searchingStations");
    else if (s.stationUnreachable) status = "";
    else if (s.stationQuery && results.length === 0) status = text("noStationsFound");
    else if (s.stationLoadingMore) status = text("loadingMore");
    this.#status.textContent = status;
    this.#status.hidden = status === "";
    const unreachable = s.stationUnreachable && !s.stationSearching;
    if (unreachable !== (this.#notice.firstChild !== null))
      this.#notice.replaceChildren(...(unreachable ? [unreachableNotice("offline.stations", () => this.search.retry(), "station-search-unreachable")] : []));
    this.table.element.hidden = s.stationSearching || results.length === 0;
    this.table.setItems(results);
    this.table.refresh();
    this.main.lastElementChild?.replaceWith(recordingPanel(store));
  }
}

// ------------------------------------------------------------------------- favourites

const GROUP_KEY = "wc.fav.group";
const favouriteSelection = new RowSelection<string>();

class FavouritesView {
  readonly element: HTMLElement;
  readonly table: Table<Station, string>;
  filter = "";
  #group: string | null = readStored(GROUP_KEY);
  readonly #head = el("div", { className: "fav-head" });
  readonly #bar = el("div", { className: "group-bar", attrs: { "data-id": "group-bar" } });
  readonly #empty = el("div", { className: "fav-empty" });
  readonly #panelHost = el("div", { className: "panel-host" });
  #pending = false;

  constructor() {
    this.table = createTable<Station, string>({
      kind: "favorites",
      columns: stationColumns([{ cls: "col-actions", label: "", track: "124px", cell: (s) => this.#actions(s) }]),
      idOf: (s) => s.id,
      dataKey: "stationId",
      selection: favouriteSelection,
      stamp: stationStamp,
      activate: (s) => player().playStation(s),
      menu: (s, e) => openMenu(e.clientX, e.clientY, this.#menu(s)),
      reorder: (ids, to) => this.#move(ids, to, true),
    });
    onLanguageChange(() => this.table.relabel(stationLabels()));
    const main = el("div", { className: "radio-main table-view" }, this.#head, this.#bar, this.#empty, this.table.element);
    this.element = el("section", { className: "view radio-layout", attrs: { "data-view": "favorites" } }, main, this.#panelHost);
  }

  get group(): StationGroup | null {
    if (this.#group && !stationGroup(this.#group)) {
      this.#group = null;
      removeStored(GROUP_KEY);
    }
    return this.#group ? stationGroup(this.#group) : null;
  }

  #selectGroup(id: string | null): void {
    this.#group = id;
    if (id) writeStored(GROUP_KEY, id);
    else removeStored(GROUP_KEY);
    favouriteSelection.clear();
    this.refresh();
  }

  /** The shown stations: the group's (favourite copies first) or every favourite, filtered. */
  shown(): Station[] {
    const group = this.group;
    let list: Station[];
    if (group) {
      const byId = new Map(favourites.list.map((s) => [s.id, s]));
      const stored = new Map((group.stations ?? []).map((s) => [s.id, s]));
      list = group.stationIds.map((id) => byId.get(id) ?? stored.get(id)).filter((s): s is Station => !!s);
    } else {
      list = favourites.list;
    }
    return filterStations(list, this.filter);
  }

  #canMove(): boolean {
    return !this.group && !this.filter.trim() && favourites.list.length > 1;
  }

  #actions(s: Station): Node {
    const recording = store.isRecording(s.id);
    const more = el("button", { className: "icon-button", attrs: { type: "button", "data-id": "row-more", "aria-label": "…" } }, icon("ellipsis", 14));
    more.addEventListener("click", (e) => {
      e.stopPropagation();
      const r = more.getBoundingClientRect();
      openMenu(r.left - 180, r.bottom + 4, this.#menu(s));
    });
    return el(
      "div",
      { className: "row-actions" },
      el("button", { className: "icon-button", attrs: { type: "button", "data-id": "station-play", title: textKey("playHelp") }, on: { click: () => player().playStation(s) } }, icon("play.fill", 14)),
      recording
        ? el("button", { className: "icon-button recording", attrs: { type: "button", "data-id": "station-stop", title: textKey("stopRecording") }, on: { click: () => stopRecording(s.id) } }, icon("stop.fill", 14))
        : el("button", { className: "icon-button", attrs: { type: "button", "data-id": "station-record", title: textKey("recordHelp") }, on: { click: () => startRecording(s) } }, icon("record.circle", 14)),
      el(
        "button",
        { className: isScheduled(s.id) ? "icon-button scheduled" : "icon-button", attrs: { type: "button", "data-id": "station-schedule", title: textKey(isScheduled(s.id) ? "fav.scheduled" : "sniperMenu") }, on: { click: (e) => { e.stopPropagation(); openScheduleEditor(store, s); } } },
        icon(isScheduled(s.id) ? "timer" : "clock", 14),
      ),
      more,
    );
  }

  #menu(s: Station): MenuItem[] {
    const items: MenuItem[] = [{ label: text("play"), iconName: "play.fill", id: "play", action: () => player().playStation(s) }, recordItem(s), scheduleItem(s), optionsItem(s)];
    if (this.#canMove()) {
      const ids = favourites.list.map((f) => f.id);
      const index = ids.indexOf(s.id);
      items.push(
        { separator: true },
        { label: text("fav.moveToTop"), id: "move-top", disabled: index <= 0, action: () => this.#move([s.id], 0) },
        { label: text("fav.moveUp"), id: "move-up", disabled: index <= 0, action: () => this.#move([s.id], index - 1) },
        { label: text("fav.moveDown"), id: "move-down", disabled: index < 0 || index >= ids.length - 1, action: () => this.#move([s.id], index + 2) },
      );
    }
    items.push({ separator: true }, ...stationMenuItems(s), { separator: true });
    if (favourites.has(s.id)) items.push({ label: text("fav.remove"), destructive: true, id: "fav-remove", action: () => removeStation(s, "favorites") });
    else items.push(favouriteItem(s));
    return items;
  }

  /** Moves stations: `to` is a gap of the full list when called from the menu, of the shown
   *  rows when dropped. */
  #move(ids: string[], to: number, fromDrop = false): void {
    const all = favourites.list.map((s) => s.id);
    const gap = fromDrop ? favouritesTarget(this.table.ids, all, to) : to;
    const next = movedIds(all, ids, gap);
    if (next.join("\n") === all.join("\n")) return;
    const byId = new Map(favourites.list.map((s) => [s.id, s]));
    favourites.set(next.map((id) => byId.get(id)!));
    api.favoriteStationsMove(ids, gap).catch(() => favourites.reload());
  }

  #groupBar(): void {
    const groups = stationGroups();
    if (favourites.list.length === 0 && groups.length === 0) {
      this.#bar.replaceChildren();
      return;
    }
    const chip = (label: string, id: string | null, count?: number) => {
      const button = el("button", { className: this.#group === id ? "chip selected" : "chip", attrs: { type: "button", "data-group": id ?? "all" }, on: { click: () => this.#selectGroup(id) } }, el("span", { text: label }), count === undefined ? null : el("span", { className: "chip-count", text: String(count) }));
      return button;
    };
    const chips: HTMLElement[] = [chip(text("radio.group.all"), null)];
    groups.forEach((g, i) => {
      const c = chip(g.name, g.id, g.stationIds.length);
      attachMenu(c, () => [
        { label: text("radio.group.rename"), id: "group-rename", action: () => openGroupDialog({ rename: { id: g.id, name: g.name } }) },
        { label: text("radio.group.moveLeft"), id: "group-left", disabled: i === 0, action: () => void api.stationGroupMove(g.id, -1).catch(() => {}) },
        { label: text("radio.group.moveRight"), id: "group-right", disabled: i === groups.length - 1, action: () => void api.stationGroupMove(g.id, 1).catch(() => {}) },
        { separator: true },
        {
          label: text("radio.group.delete"),
          destructive: true,
          id: "group-delete",
          action: () => {
            if (this.#group === g.id) this.#selectGroup(null);
            api.stationGroupDelete(g.id).then(
              () => showToast(textKey("radio.group.deleted", g.name)),
              () => {},
            );
          },
        },
      ]);
      chips.push(c);
    });
    chips.push(el("button", { className: "chip add", attrs: { type: "button", "data-id": "group-new", title: textKey("radio.group.new") }, on: { click: () => openGroupDialog({}) } }, icon("plus", 12)));
    this.#bar.replaceChildren(...chips);
  }

  refresh(): void {
    if (this.table.dragging) {
      this.#pending = true;
      return;
    }
    this.#pending = false;
    const count = favourites.list.length;
    const countText = count === 1 ? text("fav.countOne") : text("fav.countFormat", count);
    replaceChildren(
      this.#head,
      el("h1", { className: "view-title", text: textKey("fav.title") }),
      el("span", { className: "secondary", text: countText }),
      count > 1 && !this.group && !this.filter.trim() ? el("span", { className: "secondary fav-hint", text: textKey("fav.reorderHint") }) : null,
    );
    this.#groupBar();
    const list = this.shown();
    const group = this.group;
    let empty: Node | null = null;
    if (list.length === 0) {
      if (this.filter.trim()) empty = el("p", { className: "empty-title", text: textKey("fav.noMatchesFormat", this.filter.trim()) });
      else if (group) empty = el("div", { className: "empty-state" }, el("p", { className: "empty-title", text: group.name }), el("p", { className: "secondary", text: textKey("radio.group.empty") }));
      else empty = el("div", { className: "empty-state" }, icon("star", 40), el("p", { className: "empty-title", text: textKey("fav.emptyTitle") }), el("p", { className: "secondary", text: textKey("fav.emptyHint") }));
    }
    this.#empty.replaceChildren(...(empty ? [empty] : []));
    this.table.element.hidden = list.length === 0;
    this.table.setItems(list);
    this.table.refresh();
    this.#panelHost.replaceChildren(recordingPanel(store));
  }

  get wantsRefresh(): boolean {
    return this.#pending;
  }

  /** The selected station when its row is shown. */
  selectedShown(): Station | null {
    const [id] = favouriteSelection.inOrder(this.table.ids);
    return id === undefined ? null : this.table.itemOf(id);
  }
}

let favouritesView: FavouritesView | null = null;

export function shownFavourites(): FavouritesView | null {
  return favouritesView?.element.isConnected ? favouritesView : null;
}

export function registerRadioViews(search: StationSearchController): void {
  registerDestinationView("radio", () => radioHome());
  let results: SearchResults | null = null;
  registerDestinationView("radio.search", (s: AppStore, _d: Destination) => {
    results ??= new SearchResults(search);
    results.update(s);
    return results.main;
  });
  registerViewModule("favorites", {
    persistent: true,
    render: () => {
      favouritesView ??= new FavouritesView();
      favouritesView.refresh();
      return favouritesView.element;
    },
    refresh: () => favouritesView?.refresh(),
    search: {
      placeholder: () => text("fav.searchPlaceholder"),
      onInput: (value) => {
        if (!favouritesView) return;
        favouritesView.filter = value;
        favouritesView.refresh();
      },
    },
  });
}
