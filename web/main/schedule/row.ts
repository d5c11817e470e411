// A schedule row: state icon, station, when it runs, the mode, and a cancel button.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { formatDate, liveText, text, textKey } from "../../shared/texts";
import type { ScheduledRecording } from "../../shared/types";
import { icon } from "../../shared/ui/icons";
import { showError } from "../library/common";
import { type DescriptionTexts, modeKey, scheduleDescription } from "./rules";
import "./schedule.css";

// 2024-01-01 was a Monday: day n of that week names weekday n.
function weekdayName(day: number, width: "short" | "long"): string {
  return formatDate(new Date(2024, 0, day), { weekday: width });
}

export function descriptionTexts(): DescriptionTexts {
  return { text, weekdayName, mediumDate: (d) => formatDate(d, { dateStyle: "medium" }) };
}

/** Whether the station's own (else the general) recording options record whole shows. */
export function stationContinuous(store: AppStore, stationId: string): boolean {
  const settings = (store.settings ?? {}) as { engine?: { continuous?: boolean }; engineStations?: Record<string, { continuous?: boolean } | null> };
  const own = settings.engineStations?.[stationId];
  return Boolean((own ?? settings.engine)?.continuous);
}

export function cancelSchedule(store: AppStore, id: string): void {
  store.sniper = store.sniper.filter((e) => e.id !== id);
  store.emit();
  api.sniperRemove<ScheduledRecording>(id).then(
    (list) => {
      store.sniper = Array.isArray(list) ? list : [];
      store.emit();
    },
    (err: unknown) => {
      showError(err);
      void store.loadSniper().catch(() => {});
    },
  );
}

export function scheduleRow(store: AppStore, entry: ScheduledRecording, now: () => number = () => Date.now()): HTMLElement {
  const started = entry.start * 1000 <= now();
  return el(
    "div",
    { className: "schedule-row", attrs: { "data-id": "schedule-row", "data-schedule-id": entry.id } },
    icon(started ? "record.circle.fill" : "timer", 16, started ? "schedule-icon live" : "schedule-icon"),
    el(
      "div",
      { className: "title-text" },
      el("span", { className: "row-title", text: entry.station.name }),
      el("span", { className: "secondary", text: liveText(() => scheduleDescription(entry, descriptionTexts())), attrs: { "data-id": "schedule-description" } }),
      el("span", { className: "secondary", text: textKey(modeKey(entry, stationContinuous(store, entry.station.id))) }),
    ),
    el(
      "button",
      { className: "icon-button", attrs: { type: "button", "data-id": "schedule-cancel", title: textKey("cancel") }, on: { click: () => cancelSchedule(store, entry.id) } },
      icon("xmark", 14),
    ),
  );
}
