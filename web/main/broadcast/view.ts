// The broadcast monitor view: start and stop, the range, and eight tabs over the monitor's
// state and figures: overview, the monitored stations (mode, own, paused, removal after a
// confirmation since it deletes the history), play logs, rotation, a comparison of two
// stations, availability with outages, listener counts with their chart, and CSV exports
// through the save dialog.
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { el, replaceChildren } from "../../shared/dom";
import { errorValueText } from "../../shared/errors";
import { saveDialog } from "../../shared/facilities";
import { formatDate, formatNumber, numberLocale, text, textKey } from "../../shared/texts";
import { confirmDialog } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import type { ViewModule } from "../shell/views";
import { openAddSheet } from "./add-sheet";
import { listenerChart } from "./chart";
import {
  AnswerOrder,
  type BroadcastState,
  canAddStation,
  cellOpacity,
  type Choices,
  type Comparison,
  csvDelimiter,
  durationText,
  exportFileName,
  liveStateKey,
  type MonitoredStation,
  type MonitorMode,
  percentText,
  RANGES,
  type RangeWord,
  type SeriesPoint,
  type Snapshot,
  songText,
  type StationDetail,
  TABS,
  type Tab,
  type TrackRow,
  validChoices,
  weekRows,
  weekStart,
} from "./model";

const EXPORTS: { kind: string; title: string; hint: string; columns: string[] }[] = [
  { kind: "playlist", title: "playlog", hint: "playlogHint", columns: ["time", "station", "artist", "title", "raw", "song"] },
  { kind: "rotation", title: "rotation", hint: "rotationHint", columns: ["artist", "title", "plays", "stations"] },
  { kind: "availability", title: "availability", hint: "availabilityHint", columns: ["station", "from", "to", "state", "seconds"] },
  { kind: "listeners", title: "listeners", hint: "listenersHint", columns: ["time", "station", "listeners"] },
];

function table(className: string, heads: string[], rows: HTMLElement[]): HTMLElement {
  return el("table", { className }, el("thead", {}, el("tr", {}, ...heads.map((h) => el("th", { text: h })))), el("tbody", {}, ...rows));
}

function dot(state: string | null | undefined): HTMLElement {
  return el("span", { className: `status-dot ${state ?? "none"}` });
}

export function broadcastView(): ViewModule {
  let state: BroadcastState | null = null;
  let snapshot: Snapshot | null = null;
  let tab: Tab = "overview";
  let range: RangeWord = "week";
  let choices: Choices = { station: null, a: null, b: null };
  let songsOnly = true;
  let drawn = 0;  // numbers each draw, so a tab's late answer after a redraw is dropped
  const order = new AnswerOrder();
  const snapshots = new AnswerOrder();
  const root = el("section", { className: "view broadcast-view", attrs: { "data-view": "broadcast" } });
  const locale = () => numberLocale();
  const stations = () => state?.stations ?? [];
  const nameOf = (id: string) => stations().find((s) => s.id === id)?.name ?? id;
  const time = (t: number) => formatDate(t * 1000, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
  const count = (n: number) => formatNumber(Math.round(n));

  function showState(next: unknown, request: number | null): void {
    if (!next || typeof next !== "object") return;
    if (request === null ? !order.acceptEvent() : !order.accept(request)) return;
    state = next as BroadcastState;
    draw();
  }

  function send(call: () => Promise<unknown>): void {
    const n = order.next();
    call().then(
      (answer) => showState(answer, n),
      () => {},
    );
  }

  function loadSnapshot(): void {
    const n = snapshots.next();
    api.broadcastSnapshot<Snapshot | null>(range).then(
      (answer) => {
        if (!snapshots.accept(n)) return;
        snapshot = answer ?? null;
        draw();
      },
      () => {
        if (snapshots.accept(n)) snapshot = null;
      },
    );
  }

  const noData = () => el("p", { className: "empty broadcast-nodata", text: textKey(state && !state.running ? "broadcast.empty.notRunning" : "broadcast.empty.noData") });
  function addStations(): void {
    openAddSheet(
      () => state,
      (station) => {
        const n = order.next();
        return api.broadcastAddStation<BroadcastState>(station).then(
          (answer) => showState(answer, n),
          () => {},
        );
      },
    );
  }

  const noStations = () =>
    el(
      "div",
      { className: "empty broadcast-nostations" },
      el("h2", { text: textKey("broadcast.empty.stationsTitle") }),
      el("p", { text: textKey("broadcast.empty.stationsText") }),
      el("button", { className: "button", text: textKey("broadcast.stations.add"), on: { click: addStations } }),
    );

  function stationSelect(chosen: string | null, onPick: (id: string) => void, id: string): HTMLSelectElement {
    const chooser = el("select", { attrs: { "data-id": id }, on: { change: () => onPick(chooser.value) } }, ...stations().map((s) => el("option", { text: s.name, attrs: { value: s.id } })));
    if (chosen) chooser.value = chosen;
    return chooser;
  }

  // A part of a tab filled by a later answer, unless the view was drawn again meanwhile.
  function later<T>(call: Promise<T>, fill: (answer: T | null) => Node): HTMLElement {
    const holder = el("div", { className: "broadcast-later" });
    const mine = drawn;
    call.then(
      (answer) => mine === drawn && replaceChildren(holder, fill(answer ?? null)),
      () => mine === drawn && replaceChildren(holder, fill(null)),
    );
    return holder;
  }

  function statusLine(station: MonitoredStation): string {
    if (!station.isPaused && station.live?.state === "online" && station.live.title) return station.live.title;
    if (!station.isPaused && !station.live?.state && !state?.running) return text("broadcast.status.stopped");
    return text(liveStateKey(station));
  }

  function rankTable(rows: TrackRow[]): HTMLElement {
    return table("broadcast-ranked", ["#", text("broadcast.col.title"), text("broadcast.col.plays")], rows.map((r, i) => el("tr", {}, el("td", { text: String(i + 1) }), el("td", { text: songText(r) }), el("td", { text: count(r.plays) }))));
  }

  function overview(): Node[] {
    if (!snapshot) return [noData()];
    if (stations().length === 0) return [noStations()];
    const s = snapshot;
    const share = s.summary.availability;
    const kpi = (label: string, value: string, id: string, mark = "") =>
      el("div", { className: `kpi ${mark}`, attrs: { "data-id": id } }, el("span", { className: "kpi-value", text: value }), el("span", { className: "kpi-label", text: textKey(label) }));
    const top = s.topTracks.slice(0, 8);
    const first = top[0]?.plays ?? 1;
    return [
      el(
        "div",
        { className: "broadcast-kpis" },
        kpi("broadcast.kpi.stations", count(s.summary.stations), "kpi-stations"),
        kpi("broadcast.kpi.plays", count(s.summary.plays), "kpi-plays"),
        kpi("broadcast.kpi.availability", percentText(share, 1, locale()), "kpi-availability", (share ?? 1) >= 0.99 ? "good" : "warning"),
      ),
      el("h2", { text: textKey("broadcast.overview.repeats") }),
      top.length === 0
        ? noData()
        : el(
            "div",
            { className: "broadcast-bars" },
            ...top.map((t) =>
              el(
                "div",
                { className: "bar-row" },
                el("span", { className: "bar-label", text: songText(t) }),
                el("span", { className: "bar", attrs: { style: `width: ${Math.max((t.plays / first) * 100, 1).toFixed(1)}%` } }),
                el("span", { className: "bar-count", text: count(t.plays) }),
              ),
            ),
          ),
      el("h2", { text: textKey("broadcast.overview.stations") }),
      table(
        "broadcast-overview-stations",
        ["col.station", "col.nowPlaying", "col.perDay", "col.unique", "col.repeatRate", "col.availability"].map((k) => text(`broadcast.${k}`)),
        stations().map((station) => {
          const f = s.stats[station.id];
          return el(
            "tr",
            { attrs: { "data-id": station.id } },
            el("td", {}, dot(station.isPaused ? null : station.live?.state), station.name, station.isOwn ? el("span", { className: "tag", text: textKey("broadcast.own") }) : null),
            el("td", { text: station.live?.title ?? "" }),
            el("td", { text: f ? count(f.playsPerDay) : "–" }),
            el("td", { text: f ? count(f.uniqueTracks) : "–" }),
            el("td", { text: f ? percentText(f.repeatRate, 0, locale()) : "–" }),
            el("td", { text: f ? percentText(f.availability, 1, locale()) : "–" }),
          );
        }),
      ),
    ];
  }

  function stationsTab(): Node[] {
    const full = !state || !canAddStation(state);
    const head = el("p", { className: "broadcast-count", text: textKey("broadcast.stations.count", stations().length, state?.stationLimit ?? 25) });
    const update = (station: MonitoredStation, change: Partial<MonitoredStation>) => {
      const { live: _live, ...fields } = station;
      send(() => api.broadcastUpdateStation({ ...fields, ...change }));
    };
    const rows = stations().map((station) => {
      const mode = el(
        "select",
        { attrs: { "data-id": "broadcast-mode" }, on: { change: () => update(station, { mode: mode.value as MonitorMode }) } },
        el("option", { text: textKey("broadcast.mode.economy"), attrs: { value: "economy" } }),
        el("option", { text: textKey("broadcast.mode.precise"), attrs: { value: "precise" } }),
      );
      mode.value = station.mode;
      const box = (checked: boolean, label: string, tip: string, id: string, change: (on: boolean) => Partial<MonitoredStation>) => {
        const input = el("input", { attrs: { type: "checkbox", "data-id": id }, on: { change: () => update(station, change(input.checked)) } });
        input.checked = checked;
        return el("label", { attrs: { title: textKey(tip) } }, input, text(label));
      };
      const remove = el("button", {
        className: "icon-button",
        text: "✕",
        attrs: { "data-id": "broadcast-remove", title: textKey("broadcast.stations.remove") },
        on: {
          click: () =>
            confirmDialog({
              title: station.name,
              message: text("broadcast.stations.remove"),
              confirmLabel: text("broadcast.stations.remove"),
              destructive: true,
              onConfirm: () => send(() => api.broadcastRemoveStation(station.id, false)),
            }),
        },
      });
      const listeners = station.live?.listeners;
      return el(
        "tr",
        { attrs: { "data-id": station.id } },
        el("td", {}, dot(station.isPaused ? null : station.live?.state), station.name, station.isOwn ? el("span", { className: "tag", text: textKey("broadcast.own") }) : null, station.isPaused ? el("span", { className: "tag", text: textKey("broadcast.paused") }) : null),
        el("td", { className: "broadcast-state", text: statusLine(station) }),
        el("td", { className: "broadcast-listeners", text: listeners === null || listeners === undefined ? "" : String(listeners) }),
        el("td", {}, mode),
        el("td", {}, box(station.isOwn, "broadcast.own", "broadcast.stations.own", "broadcast-own", (on) => ({ isOwn: on }))),
        el("td", {}, box(station.isPaused, "broadcast.paused", "broadcast.stations.pause", "broadcast-paused", (on) => ({ isPaused: on }))),
        el("td", {}, remove),
      );
    });
    const add = el("button", { className: "button", text: textKey("broadcast.stations.add"), attrs: { "data-id": "broadcast-add-open" }, on: { click: addStations } });
    add.disabled = full;
    return [
      el("div", { className: "broadcast-choice" }, head, add),
      stations().length === 0
        ? noStations()
        : table("broadcast-stations", [text("broadcast.col.station"), text("broadcast.col.state"), text("broadcast.col.listeners"), text("broadcast.col.mode"), text("broadcast.own"), text("broadcast.paused"), ""], rows),
      el("p", { className: "hint", text: textKey("broadcast.stations.modeHint") }),
    ];
  }

  function playlists(): Node[] {
    if (!choices.station) return [noStations()];
    const songs = el("input", { attrs: { type: "checkbox", "data-id": "broadcast-songs-only" }, on: { change: () => { songsOnly = songs.checked; draw(); } } });
    songs.checked = songsOnly;
    return [
      el("div", { className: "broadcast-choice" }, stationSelect(choices.station, (id) => { choices.station = id; draw(); }, "broadcast-station"), el("label", {}, songs, text("broadcast.playlists.songsOnly"))),
      later(api.broadcastStationDetail<StationDetail | null>(choices.station, range, songsOnly), (detail) => {
        if (!detail || detail.plays.length === 0) return noData();
        const rows = detail.plays.map((p) =>
          el("tr", { className: p.isSong ? "" : "dimmed" }, el("td", { text: time(p.startedAt) }), el("td", { text: p.artist || "–" }), el("td", { text: p.title })),
        );
        const more = detail.totalPlays - detail.plays.length;
        return el(
          "div",
          { attrs: { "data-id": "broadcast-playlog" } },
          table("broadcast-playlog", [text("broadcast.col.time"), text("broadcast.col.artist"), text("broadcast.col.title")], rows),
          more > 0 ? el("p", { className: "hint", text: textKey("broadcast.playlists.more", more) }) : null,
        );
      }),
    ];
  }

  function rotation(): Node[] {
    if (!choices.station) return [noStations()];
    return [
      el("div", { className: "broadcast-choice" }, stationSelect(choices.station, (id) => { choices.station = id; draw(); }, "broadcast-station")),
      later(api.broadcastStationDetail<StationDetail | null>(choices.station, range, true), (detail) => {
        if (!detail || detail.topTracks.length === 0) return noData();
        const largest = Math.max(1, ...detail.hourGrid.flat());
        const days = weekRows(weekStart(locale()));
        const dayName = (d: number) => formatDate(Date.UTC(2023, 0, 1 + d), { weekday: "short", timeZone: "UTC" });
        const grid = el(
          "div",
          { className: "broadcast-hours", attrs: { "data-id": "broadcast-hours" } },
          ...days.map((d) =>
            el(
              "div",
              { className: "hour-row", attrs: { "data-day": String(d) } },
              el("span", { className: "hour-day", text: dayName(d) }),
              ...(detail.hourGrid[d] ?? []).map((plays, hour) =>
                el("span", { className: "hour-cell", attrs: { style: `opacity: ${cellOpacity(plays, largest)}`, title: `${hour}:00 – ${plays}` } }),
              ),
            ),
          ),
          el("div", { className: "hour-row hour-labels" }, el("span", { className: "hour-day" }), ...Array.from({ length: 24 }, (_, h) => el("span", { className: "hour-cell label", text: h % 3 === 0 ? String(h) : "" }))),
        );
        return el(
          "div",
          {},
          el("h2", { text: textKey("broadcast.rotation.tracks") }),
          rankTable(detail.topTracks),
          el("h2", { text: textKey("broadcast.rotation.artists") }),
          table("broadcast-ranked", [text("broadcast.col.artist"), text("broadcast.col.plays")], detail.topArtists.map((a) => el("tr", {}, el("td", { text: a.artist }), el("td", { text: count(a.plays) })))),
          el("h2", { text: textKey("broadcast.rotation.hours") }),
          grid,
          el("h2", { text: textKey("broadcast.rotation.new") }),
          detail.newEntries.length === 0
            ? el("p", { className: "hint", text: textKey("broadcast.rotation.newNone") })
            : el("ul", { className: "broadcast-new" }, ...detail.newEntries.map((p) => el("li", {}, songText(p), " ", el("span", { className: "hint", text: time(p.startedAt) })))),
        );
      }),
    ];
  }

  function compare(): Node[] {
    if (stations().length === 0) return [noStations()];
    const { a, b } = choices;
    const pickers = el(
      "div",
      { className: "broadcast-choice" },
      stationSelect(a, (id) => { choices.a = id; draw(); }, "broadcast-a"),
      el("span", { text: "⇄" }),
      stationSelect(b, (id) => { choices.b = id; draw(); }, "broadcast-b"),
    );
    if (!a || !b || a === b) return [pickers, el("p", { className: "hint", text: textKey("broadcast.compare.pick") })];
    return [
      pickers,
      later(api.broadcastCompare<Comparison | null>(a, b, range), (c) => {
        if (!c || (c.shared.length === 0 && c.onlyA.length === 0 && c.onlyB.length === 0)) return noData();
        const column = (title: string, rows: TrackRow[]) => el("div", { className: "compare-column" }, el("h3", { text: title }), rankTable(rows));
        return el(
          "div",
          { attrs: { "data-id": "broadcast-comparison" } },
          el(
            "div",
            { className: "broadcast-kpis" },
            el("div", { className: "kpi" }, el("span", { className: "kpi-value", text: percentText(c.similarity, 0, locale()) }), el("span", { className: "kpi-label", text: textKey("broadcast.compare.similarity") })),
            el("div", { className: "kpi" }, el("span", { className: "kpi-value", text: count(c.shared.length) }), el("span", { className: "kpi-label", text: textKey("broadcast.compare.shared") })),
            el("div", { className: "kpi" }, el("span", { className: "kpi-value", text: `${count(c.onlyA.length)} / ${count(c.onlyB.length)}` }), el("span", { className: "kpi-label", text: `${text("broadcast.compare.onlyA", nameOf(a))} / ${text("broadcast.compare.onlyB", nameOf(b))}` })),
          ),
          el("div", { className: "compare-columns" }, column(text("broadcast.compare.shared"), c.shared), column(text("broadcast.compare.onlyA", nameOf(a)), c.onlyA), column(text("broadcast.compare.onlyB", nameOf(b)), c.onlyB)),
        );
      }),
    ];
  }

  function availability(): Node[] {
    if (stations().length === 0) return [noStations()];
    const notify = el("input", {
      attrs: { type: "checkbox", "data-id": "broadcast-notify" },
      on: {
        change: () =>
          void api.broadcastSetNotify<BroadcastState>(notify.checked).then(
            (answer) => { if (answer) state = answer; },
            () => {},
          ),
      },
    });
    notify.checked = state?.notifyOutages ?? true;
    const outages = (snapshot?.outages ?? []).slice(0, 50);
    return [
      el("h2", { text: textKey("broadcast.availability.perStation") }),
      el(
        "div",
        { className: "broadcast-meters" },
        ...stations().map((station) => {
          const share = snapshot?.stats[station.id]?.availability ?? null;
          const meter = el("meter", { attrs: { min: "0", max: "1", value: String(share ?? 0) }, className: share !== null && share < 0.99 ? "warning" : "" });
          return el("div", { className: "meter-row", attrs: { "data-id": station.id } }, dot(station.isPaused ? null : station.live?.state), el("span", { text: station.name }), meter, el("span", { text: percentText(share, 2, locale()) }));
        }),
      ),
      el("h2", { text: textKey("broadcast.availability.outages") }),
      outages.length === 0
        ? el("p", { className: "hint", text: textKey("broadcast.availability.none") })
        : table("broadcast-outages", [text("broadcast.col.station"), text("broadcast.col.from"), ""], outages.map((o) => el("tr", {}, el("td", { text: nameOf(o.stationId) }), el("td", { text: time(o.from) }), el("td", { text: durationText(o.to - o.from) })))),
      el("label", {}, notify, text("broadcast.availability.notify")),
    ];
  }

  function listeners(): Node[] {
    if (stations().length === 0) return [noStations()];
    const rows = stations().map((station) => {
      const f = snapshot?.listenerStats[station.id];
      if (!f) {
        const pending = state?.running && !station.isPaused && !station.live?.state;
        return el("tr", { attrs: { "data-id": station.id } }, el("td", { text: station.name }), el("td", { text: textKey(pending ? "broadcast.listeners.pending" : "broadcast.listeners.unavailable"), attrs: { colspan: "4" } }));
      }
      return el(
        "tr",
        { attrs: { "data-id": station.id } },
        el("td", { text: station.name }),
        el("td", { text: f.current === null ? "–" : count(f.current) }),
        el("td", { text: count(f.average) }),
        el("td", { text: count(f.peak) }),
        el("td", { text: time(f.peakAt) }),
      );
    });
    const s = snapshot;
    return [
      el("p", { className: "hint", text: textKey("broadcast.listeners.hint") }),
      el("h2", { text: textKey("broadcast.listeners.perStation") }),
      table("broadcast-listener-stats", ["station", "current", "average", "peak", "peakAt"].map((k) => text(`broadcast.col.${k}`)), rows),
      el("h2", { text: textKey("broadcast.listeners.chart") }),
      el("div", { className: "broadcast-choice" }, stationSelect(choices.station, (id) => { choices.station = id; draw(); }, "broadcast-station")),
      !choices.station || !s
        ? el("p", { className: "hint", text: textKey("broadcast.listeners.none") })
        : later(api.broadcastListenerSeries<SeriesPoint>(choices.station, range), (series) =>
            !series || series.length === 0 ? el("p", { className: "hint", text: textKey("broadcast.listeners.none") }) : listenerChart(series, s.from, s.to, time),
          ),
    ];
  }

  function exportTab(): Node[] {
    const save = async (kind: string, columns: string[]) => {
      const path = await saveDialog({ defaultPath: exportFileName(kind, new Date()), filters: [{ name: "CSV", extensions: ["csv"] }] }).catch(() => null);
      if (!path) return;
      try {
        await api.broadcastExport(kind, path, range, columns.map((c) => text(`broadcast.col.${c}`)), csvDelimiter(locale()));
        showToast(textKey("broadcast.export.done", path.split("/").pop() ?? path));
      } catch (error) {
        showToast(errorValueText(error), { className: "error", iconName: "exclamationmark.triangle.fill" });
      }
    };
    return [
      el("p", { className: "hint", text: textKey("broadcast.export.hint") }),
      el(
        "div",
        { className: "broadcast-exports" },
        ...EXPORTS.map((e) =>
          el(
            "div",
            { className: "card", attrs: { "data-id": `broadcast-export-${e.kind}` } },
            el("h3", { text: textKey(`broadcast.export.${e.title}`) }),
            el("p", { className: "hint", text: textKey(`broadcast.export.${e.hint}`) }),
            el("button", { className: "button", text: textKey("broadcast.export.save"), attrs: { "data-id": "broadcast-export-save" }, on: { click: () => void save(e.kind, e.columns) } }),
          ),
        ),
      ),
    ];
  }

  function select(next: Tab): void {
    tab = next;
    draw();
  }

  function draw(): void {
    drawn += 1;
    choices = validChoices(stations(), choices);
    const head: Node[] = [];
    if (state) {
      const toggle = el("button", {
        className: "button",
        text: textKey(state.running ? "broadcast.action.stop" : "broadcast.action.start"),
        attrs: { "data-id": "broadcast-toggle" },
        on: { click: () => send(() => api.broadcastSetRunning(!state?.running)) },
      });
      toggle.disabled = state.stations.length === 0;
      const ranges = el(
        "select",
        { attrs: { "data-id": "broadcast-range" }, on: { change: () => { range = ranges.value as RangeWord; loadSnapshot(); draw(); } } },
        ...RANGES.map((r) => el("option", { text: textKey(`broadcast.range.${r}`), attrs: { value: r } })),
      );
      ranges.value = range;
      head.push(
        el(
          "div",
          { className: "broadcast-header" },
          el("span", { className: `status-dot ${state.running ? "online" : "none"}` }),
          el("span", { attrs: { "data-id": "broadcast-status" }, text: textKey(state.running ? "broadcast.status.running" : "broadcast.status.stopped") }),
          toggle,
          ranges,
        ),
      );
    }
    const tabs = el(
      "div",
      { className: "tabs broadcast-tabs", attrs: { role: "tablist" } },
      ...TABS.map((t) =>
        el("button", {
          className: t === tab ? "tab selected" : "tab",
          text: textKey(`broadcast.tab.${t}`),
          attrs: { role: "tab", "data-tab": t, "aria-selected": String(t === tab) },
          on: { click: () => select(t) },
        }),
      ),
    );
    const body: Record<Tab, () => Node[]> = { overview, stations: stationsTab, playlists, rotation, compare, availability, listeners, export: exportTab };
    replaceChildren(
      root,
      el("h1", { className: "view-title", text: textKey("broadcast.title") }),
      el("p", { className: "view-subtitle", text: textKey("broadcast.subtitle") }),
      ...head,
      tabs,
      el("div", { className: "broadcast-body", attrs: { "data-id": `broadcast-${tab}` } }, ...(state || tab === "export" ? body[tab]() : [])),
    );
  }

  function load(): void {
    const n = order.next();
    api.broadcastState<BroadcastState>().then(
      (answer) => {
        showState(answer, n);
        loadSnapshot();
      },
      () => loadSnapshot(),
    );
  }

  let started = false;
  return {
    persistent: true,
    search: null,
    render(): HTMLElement {
      if (!started) {
        started = true;
        void listenEvent<BroadcastState>(api.EVENTS.broadcastUpdate, (payload) => {
          const first = state === null;
          showState(payload, null);
          if (root.isConnected) loadSnapshot();
          else if (first) draw();
        });
      }
      draw();
      load();
      return root;
    },
    refresh(): void {
      load();
    },
  };
}
