// What the station views share: the title cell, the favourite star, the station menu items
// and the favourite item, and starting and stopping a recording.
import * as api from "../../shared/api";
import { el } from "../../shared/dom";
import { text, textKey } from "../../shared/texts";
import type { Station } from "../../shared/types";
import { icon } from "../../shared/ui/icons";
import type { MenuItem } from "../../shared/ui/menu";
import { isInGroup, stationGroups } from "../../shared/ui/station-meta";
import { stationTile } from "../../shared/ui/tiles";
import { store } from "../app";
import { showError } from "../library/common";
import { player } from "../player";
import { openGroupDialog, openLogoSheet, openStationEditor } from "./dialogs";
import { recentStations } from "../player/recent-stations";
import { openScheduleEditor } from "../schedule/editor";
import { favourites } from "./stores";

export function startRecording(station: Station, fullShowTitle: string | null = null): void {
  recentStations.add(station);
  api.recordingStart(station, fullShowTitle).then(
    () => store.loadSessions().catch(() => {}),
    (err: unknown) => showError(err),
  );
}

export function stopRecording(stationId: string): void {
  api.recordingStop(stationId).then(
    () => store.loadSessions().catch(() => {}),
    (err: unknown) => showError(err),
  );
}

export function toggleFavourite(station: Station): Promise<boolean> {
  return api.favoriteStationsToggle(station);
}

/** The star: filled for a favourite; its presses never reach the row. */
export function favouriteStar(station: Station): HTMLElement {
  const on = favourites.has(station.id);
  const star = el(
    "button",
    { className: on ? "icon-button fav-star on" : "icon-button fav-star", attrs: { type: "button", "data-id": "fav-star", title: textKey(on ? "fav.remove" : "fav.add"), "aria-pressed": String(on) } },
    icon(on ? "star.fill" : "star", 14),
  );
  for (const type of ["mousedown", "pointerdown", "dblclick"] as const) star.addEventListener(type, (e) => e.stopPropagation());
  star.addEventListener("click", (e) => {
    e.stopPropagation();
    void toggleFavourite(station).catch(() => {});
  });
  return star;
}

/** Logo with a play overlay, the name with its recording dot and ICY badge, and a second line. */
export function stationTitleCell(station: Station, icy: boolean): Node {
  const session = store.sessionFor(station.id);
  const playing = player().currentStation?.id === station.id;
  const logo = el(
    "button",
    { className: "row-art-button station-art", attrs: { type: "button", "data-id": "row-play", "aria-label": textKey("playHelp") }, on: { click: (e) => { e.stopPropagation(); player().playStation(station); } } },
    stationTile(station, 32, 6),
    icon(playing ? "speaker.wave.2.fill" : "play.fill", 16, "row-art-glyph"),
  );
  const name = el("span", { className: session ? "row-title recording" : "row-title", text: station.name });
  return el(
    "div",
    { className: playing ? "title-cell station-cell current" : "title-cell station-cell" },
    logo,
    el(
      "div",
      { className: "title-text" },
      el("span", { className: "station-name-line" }, session ? el("span", { className: "rec-dot", attrs: { "aria-hidden": "true" } }) : null, name, icy ? el("span", { className: "icy-badge", text: "ICY" }) : null),
      el("span", { className: "row-subtitle station-subtitle", text: session?.currentStreamTitle || station.country || "" }),
    ),
    favouriteStar(station),
  );
}

/** "Add to" or "remove from" favourites. */
export function favouriteItem(station: Station): MenuItem {
  const on = favourites.has(station.id);
  return { label: text(on ? "fav.remove" : "fav.add"), iconName: on ? "star.fill" : "star", id: "favourite", action: () => void toggleFavourite(station).catch(() => {}) };
}

/** Edit, logo, groups (submenu) and a new group with this station. */
export function stationMenuItems(station: Station): MenuItem[] {
  const groups = stationGroups();
  const submenu: MenuItem[] = groups.map((g) => ({
    label: g.name,
    checked: isInGroup(g.id, station.id),
    id: `group-${g.id}`,
    action: () => void api.stationGroupToggle(g.id, station).catch(() => {}),
  }));
  if (groups.length > 0) submenu.push({ separator: true });
  submenu.push({ label: text("radio.group.new"), id: "group-new", action: () => openGroupDialog({ station }) });
  return [
    { label: text("wc16.editStation"), id: "edit-station", action: () => openStationEditor(station) },
    { label: text("radio.logo.menu"), id: "logo", action: () => openLogoSheet(station) },
    { label: text("radio.group.menu"), id: "groups", submenu },
  ];
}

/** "sniperMenu": the schedule editor for the station. */
export function scheduleItem(station: Station): MenuItem {
  return { label: text("sniperMenu"), iconName: "timer", id: "sniper", action: () => openScheduleEditor(store, station) };
}

/** "record" or "stopRecording" for the station. */
export function recordItem(station: Station): MenuItem {
  return store.isRecording(station.id)
    ? { label: text("stopRecording"), iconName: "stop.fill", id: "stop-recording", action: () => stopRecording(station.id) }
    : { label: text("record"), iconName: "record.circle", id: "record", action: () => startRecording(station) };
}
