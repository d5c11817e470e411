// The sheet that adds stations to the monitor: the favourites, or the station search once two
// characters are typed (400 ms after the last key), and a stream typed in by address.
import * as api from "../../shared/api";
import { el, replaceChildren } from "../../shared/dom";
import { searchReaching } from "../../shared/service-reach";
import { text, textKey } from "../../shared/texts";
import type { Station } from "../../shared/types";
import { openSheet } from "../../shared/ui/sheet";
import { unreachableNotice } from "../../shared/ui/unreachable";
import { type BroadcastState, canAddStation, catalogueStation, customStation, type MonitoredStation, stationDetails } from "./model";

const SEARCH_PAUSE_MS = 400;

export function openAddSheet(current: () => BroadcastState | null, add: (station: MonitoredStation) => Promise<void>): void {
  openSheet(
    (close) => {
      const list = el("div", { className: "broadcast-add-list", attrs: { "data-id": "broadcast-add-list" } });
      const count = el("span", { className: "hint" });
      const search = el("input", { className: "input", attrs: { type: "search", "data-id": "broadcast-add-search", placeholder: textKey("broadcast.add.search") } });
      let shown: Station[] = [];
      let emptyKey = "broadcast.add.search";
      let unreachable = false;
      let asked = 0;
      let timer: ReturnType<typeof setTimeout> | undefined;

      function drawList(): void {
        const state = current();
        count.textContent = text("broadcast.stations.count", state?.stations.length ?? 0, state?.stationLimit ?? 25);
        if (shown.length === 0) {
          replaceChildren(list, unreachable ? unreachableNotice("offline.stations", load, "broadcast-add-unreachable") : el("p", { className: "hint", text: textKey(emptyKey) }));
          return;
        }
        replaceChildren(
          list,
          ...shown.map((station) => {
            const monitored = state?.stations.some((s) => s.id === station.id) ?? false;
            let action: HTMLElement;
            if (monitored) {
              action = el("span", { className: "tag", text: textKey("broadcast.add.added") });
            } else {
              const button = el("button", {
                className: "button",
                text: textKey("broadcast.add.button"),
                attrs: { "data-id": "broadcast-add-station" },
                on: { click: () => void add(catalogueStation(station)).then(drawList) },
              });
              button.disabled = !state || !canAddStation(state);
              action = button;
            }
            return el(
              "div",
              { className: "broadcast-add-row", attrs: { "data-id": station.id } },
              el("div", {}, el("div", { text: station.name }), el("div", { className: "hint", text: stationDetails(station) })),
              action,
            );
          }),
        );
      }

      function load(): void {
        const query = search.value.trim();
        const n = ++asked;
        const call = query.length < 2
          ? api.favoriteStationsList<Station>().then((value) => ({ value, unreachable: false }))
          : searchReaching("radioDirectory", "station_search", () => api.stationSearch<Station>(query, 0), []);
        emptyKey = query.length < 2 ? "broadcast.add.search" : "broadcast.add.none";
        call.then(
          (answer) => {
            if (n !== asked) return;
            shown = Array.isArray(answer.value) ? answer.value : [];
            unreachable = answer.unreachable && shown.length === 0;
            drawList();
          },
          () => {
            if (n !== asked) return;
            shown = [];
            unreachable = false;
            drawList();
          },
        );
      }

      search.addEventListener("input", () => {
        clearTimeout(timer);
        if (search.value.trim().length < 2) load();
        else timer = setTimeout(load, SEARCH_PAUSE_MS);
      });

      const name = el("input", { className: "input", attrs: { type: "text", "data-id": "broadcast-add-name", placeholder: textKey("broadcast.add.customName") } });
      const url = el("input", { className: "input", attrs: { type: "url", "data-id": "broadcast-add-url", placeholder: "https://…" } });
      const custom = el("button", {
        className: "button",
        text: textKey("broadcast.add.button"),
        attrs: { "data-id": "broadcast-add" },
        on: {
          click: () => {
            const station = customStation(name.value, url.value, "economy");
            if (!station) return;
            name.value = "";
            url.value = "";
            search.value = "";
            void add(station).then(load);
          },
        },
      });
      load();
      setTimeout(() => search.focus(), 0);
      return [
        el("h2", { className: "sheet-title", text: textKey("broadcast.add.title") }),
        search,
        list,
        el("p", { className: "hint", text: textKey("broadcast.add.custom") }),
        el("div", { className: "broadcast-add" }, name, url, custom),
        el("div", { className: "sheet-actions" }, count, el("button", { className: "button primary", text: textKey("broadcast.add.done"), attrs: { "data-id": "broadcast-add-done" }, on: { click: close } })),
      ];
    },
    true,
    "broadcast-add-sheet",
  );
}
