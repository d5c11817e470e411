// The broadcast monitor view: start and stop, outage notices, the monitored stations with
// their live state, adding a stream by address and removing a station (after a confirmation,
// since it deletes the station's history).
import * as api from "../../shared/api";
import { listenEvent } from "../../shared/bridge";
import { el, replaceChildren } from "../../shared/dom";
import { text } from "../../shared/texts";
import { confirmDialog } from "../../shared/ui/sheet";
import type { ViewModule } from "../shell/views";
import { AnswerOrder, type BroadcastState, canAddStation, customStation, EMPTY_STATE, liveStateKey, type MonitorMode } from "./model";

export function broadcastView(): ViewModule {
  let state: BroadcastState = EMPTY_STATE;
  const order = new AnswerOrder();
  const root = el("section", { className: "view broadcast-view", attrs: { "data-view": "broadcast" } });

  function show(next: unknown, request: number | null): void {
    if (!next || typeof next !== "object") return;
    if (request === null ? !order.acceptEvent() : !order.accept(request)) return;
    state = next as BroadcastState;
    draw();
  }

  function send(call: () => Promise<unknown>): void {
    const n = order.next();
    call().then(
      (answer) => show(answer, n),
      () => {},
    );
  }

  function stationRows(): HTMLElement {
    const body = el("tbody");
    for (const station of state.stations) {
      const remove = el("button", {
        className: "icon-button",
        text: "✕",
        attrs: { "data-id": "broadcast-remove", title: text("broadcast.stations.remove") },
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
      body.appendChild(
        el(
          "tr",
          { attrs: { "data-id": station.id } },
          el("td", { text: station.name }),
          el("td", { text: text(`broadcast.mode.${station.mode}`) }),
          el("td", { className: "broadcast-state", text: text(liveStateKey(station)) }),
          el("td", { className: "broadcast-title", text: station.live?.title ?? "" }),
          el("td", { className: "broadcast-listeners", text: listeners === null || listeners === undefined ? "" : String(listeners) }),
          el("td", {}, remove),
        ),
      );
    }
    return el(
      "table",
      { className: "broadcast-stations", attrs: { "data-tab": "stations" } },
      el(
        "thead",
        {},
        el(
          "tr",
          {},
          el("th", { text: text("broadcast.col.station") }),
          el("th", { text: "" }),
          el("th", { text: text("broadcast.col.state") }),
          el("th", { text: text("broadcast.col.nowPlaying") }),
          el("th", { text: text("broadcast.col.listeners") }),
          el("th", { text: "" }),
        ),
      ),
      body,
    );
  }

  function addForm(): HTMLElement {
    const name = el("input", { attrs: { type: "text", "data-id": "broadcast-add-name", placeholder: text("broadcast.add.customName") } });
    const url = el("input", { attrs: { type: "url", "data-id": "broadcast-add-url", placeholder: "https://" } });
    const mode = el(
      "select",
      { attrs: { "data-id": "broadcast-add-mode" } },
      el("option", { text: text("broadcast.mode.economy"), attrs: { value: "economy" } }),
      el("option", { text: text("broadcast.mode.precise"), attrs: { value: "precise" } }),
    );
    const add = el("button", {
      text: text("broadcast.add.button"),
      attrs: { "data-id": "broadcast-add" },
      on: {
        click: () => {
          const station = customStation(name.value, url.value, mode.value as MonitorMode);
          if (!station) return;
          name.value = "";
          url.value = "";
          send(() => api.broadcastAddStation(station));
        },
      },
    });
    add.disabled = !canAddStation(state);
    return el("div", { className: "broadcast-add" }, el("p", { text: text("broadcast.add.custom") }), name, url, mode, add);
  }

  function draw(): void {
    const toggle = el("button", {
      text: text(state.running ? "broadcast.action.stop" : "broadcast.action.start"),
      attrs: { "data-id": "broadcast-toggle" },
      on: { click: () => send(() => api.broadcastSetRunning(!state.running)) },
    });
    const notify = el("input", {
      attrs: { type: "checkbox", "data-id": "broadcast-notify" },
      on: { change: () => send(() => api.broadcastSetNotify(notify.checked)) },
    });
    notify.checked = state.notifyOutages;
    replaceChildren(
      root,
      el("h1", { className: "view-title", text: text("broadcast.title") }),
      el("p", { className: "view-subtitle", text: text("broadcast.subtitle") }),
      el(
        "div",
        { className: "broadcast-header" },
        el("span", { attrs: { "data-id": "broadcast-status" }, text: text(state.running ? "broadcast.status.running" : "broadcast.status.stopped") }),
        toggle,
        el("label", {}, notify, text("broadcast.availability.notify")),
        el("span", { text: text("broadcast.stations.count", state.stations.length, state.stationLimit) }),
      ),
      state.stations.length === 0
        ? el("div", { className: "empty" }, el("h2", { text: text("broadcast.empty.stationsTitle") }), el("p", { text: text("broadcast.empty.stationsText") }))
        : stationRows(),
      addForm(),
    );
  }

  let started = false;
  return {
    persistent: true,
    search: null,
    render(): HTMLElement {
      if (!started) {
        started = true;
        void listenEvent<BroadcastState>(api.EVENTS.broadcastUpdate, (payload) => show(payload, null));
      }
      draw();
      send(() => api.broadcastState());
      return root;
    },
    refresh(): void {
      send(() => api.broadcastState());
    },
  };
}
