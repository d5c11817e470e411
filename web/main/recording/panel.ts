// The recording panel beside every radio view: the running sessions (title, count, end time,
// country, bit rate, options, stop), else the last recorded station with "record again", and
// the day's and all-time counts.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { bitRateText, pluralText, text, textKey } from "../../shared/texts";
import type { RecordingSessionInfo, Station } from "../../shared/types";
import { icon } from "../../shared/ui/icons";
import { stationTile } from "../../shared/ui/tiles";
import { showError } from "../library/common";
import { scheduleRow } from "../schedule/row";
import { openEndTimeDialog } from "./end-time";
import { openRecordingOptions } from "./options";
import { clockText } from "./rules";

function line(label: string, value: Node | string, id?: string): HTMLElement {
  return el("div", { className: "panel-line", attrs: id ? { "data-id": id } : {} }, el("span", { className: "secondary", text: label }), typeof value === "string" ? el("span", { text: value }) : value);
}

function stop(store: AppStore, stationId: string): void {
  api.recordingStop(stationId).then(
    () => store.loadSessions().catch(() => {}),
    (err: unknown) => showError(err),
  );
}

function resume(store: AppStore, station: Station): void {
  api.recordingStart(station, null).then(
    () => store.loadSessions().catch(() => {}),
    (err: unknown) => showError(err),
  );
}

function sessionBlock(store: AppStore, session: RecordingSessionInfo): HTMLElement {
  const s = session.station;
  const head = el(
    "div",
    { className: "panel-session-head" },
    stationTile(s, 36, 8),
    el("div", { className: "title-text" }, el("span", { className: "row-title", text: s.name }), el("span", { className: "secondary", text: textKey(session.fullShow ? "radio.rec.continuous" : "recordingRunning") })),
    el("button", { className: "icon-button", attrs: { type: "button", "data-id": "panel-options", title: textKey("engineSettingsHelp") }, on: { click: () => openRecordingOptions(s) } }, icon("slider", 14)),
    el("span", { className: session.errorMessage ? "status-dot problem" : "status-dot live", attrs: { title: session.errorMessage ?? "" } }),
  );
  const lines: HTMLElement[] = [];
  if (session.currentStreamTitle) lines.push(line(text("panelCurrently"), el("span", { className: "panel-title", text: session.currentStreamTitle, attrs: { "data-id": "panel-current" } })));
  else if (!session.fullShow) lines.push(el("p", { className: "secondary panel-hint", text: textKey("radio.rec.noTitlesHint") }));
  lines.push(line(text("recordings"), pluralText("panelRecordedCount", session.recordedCount)));
  const end = el("button", {
    className: "link-button",
    text: session.endsAt ? clockText(session.endsAt * 1000) : text("wc16.noEnd"),
    attrs: { type: "button", "data-id": "panel-end", title: textKey("wc16.setEndHelp") },
    on: { click: () => openEndTimeDialog(store, session) },
  });
  lines.push(line(text("wc16.endsAt"), end));
  if (s.country) lines.push(line(text("panelCountry"), s.country));
  if (s.bitrate && s.bitrate > 0) lines.push(line(text("panelBitrate"), `${bitRateText(s.bitrate)}${s.codec ? ` · ${s.codec}` : ""}`));
  return el(
    "div",
    { className: "panel-session", attrs: { "data-station-id": s.id } },
    head,
    ...lines,
    el("button", { className: "button", text: textKey("stop"), attrs: { type: "button", "data-id": "panel-stop" }, on: { click: () => stop(store, s.id) } }),
  );
}

interface Stats {
  total?: number;
  todayCount?: number;
}

export function recordingPanel(store: AppStore): HTMLElement {
  const body: Node[] = [el("h2", { className: "section-title", text: textKey("recordings") })];
  if (store.sessions.length > 0) {
    store.sessions.forEach((session, i) => {
      if (i > 0) body.push(el("hr", { className: "panel-divider" }));
      body.push(sessionBlock(store, session));
    });
  } else {
    body.push(el("div", { className: "empty-state small" }, el("p", { className: "empty-title", text: textKey("noActiveRecordings") }), el("p", { className: "secondary", text: textKey("noActiveRecordingsHint") })));
    const last = store.lastStation;
    if (last) {
      body.push(
        el(
          "div",
          { className: "panel-last", attrs: { "data-id": "panel-last" } },
          stationTile(last, 30, 6),
          el("div", { className: "title-text" }, el("span", { className: "secondary", text: textKey("lastRecorded") }), el("span", { className: "row-title", text: last.name })),
          el("button", { className: "button", text: textKey("continueRecording"), attrs: { type: "button", "data-id": "panel-continue" }, on: { click: () => resume(store, last) } }),
        ),
      );
    }
  }
  if (store.sniper.length > 0) {
    body.push(el("div", { className: "panel-schedules", attrs: { "data-id": "panel-schedules" } }, el("h3", { className: "section-title", text: textKey("sniperPlanned") }), ...store.sniper.map((e) => scheduleRow(store, e))));
  }
  const stats = (store.stats ?? {}) as Stats;
  if ((stats.total ?? 0) > 0) {
    body.push(el("p", { className: "secondary panel-stats", text: `${text("statsToday")}: ${stats.todayCount ?? 0} · ${text("statsTotal")}: ${stats.total}` }));
  }
  return el("aside", { className: "recording-panel", attrs: { "data-id": "recording-panel" } }, ...body);
}
