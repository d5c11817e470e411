// The schedule editor: a sheet that plans a one-off or repeating recording of a station.
import * as api from "../../shared/api";
import type { AppStore } from "../../shared/app-store";
import { el } from "../../shared/dom";
import { liveText, text, textKey } from "../../shared/texts";
import type { ScheduledRecording, Station } from "../../shared/types";
import { openSheet } from "../../shared/ui/sheet";
import { showToast } from "../../shared/ui/toast";
import { cancelButton, sheetButton, showError } from "../library/common";
import { descriptionTexts, scheduleRow, stationContinuous } from "./row";
import {
  dateTimeFieldText,
  endAfter,
  keptChoice,
  nextFullHour,
  planRefusal,
  readDateTimeField,
  type RepeatChoice,
  repeatChoices,
  type RepeatValue,
  sniperItem,
  timeText,
  weekdayNumber,
} from "./rules";

function choiceLabel(choice: RepeatChoice, start: Date): string {
  const weekday = descriptionTexts().weekdayName(weekdayNumber(start), "long");
  switch (choice.value) {
    case "none":
      return text("sniperRepeatNone");
    case "daily":
      return text("sniperRepeatDaily");
    case "weekdays":
      return text("sniper.repeatWeekdays");
    case "weekly":
      return text("sniperRepeatWeekly");
    case "monthlyDate":
      return text("sniper.repeatMonthlyDate", start.getDate());
    case "monthlyWeekday":
      return text("sniper.repeatMonthlyWeekday", text(`sniper.nth.${choice.nth}`), weekday);
    case "monthlyLast":
      return text("sniper.repeatMonthlyWeekday", text("sniper.nth.last"), weekday);
  }
}

function field(label: string, control: Node, id: string): HTMLElement {
  return el("label", { className: "field", attrs: { "data-field": id } }, el("span", { className: "secondary", text: textKey(label) }), control);
}

export function openScheduleEditor(store: AppStore, station: Station, now: () => Date = () => new Date()): void {
  const startAt = nextFullHour(now());
  const startField = el("input", { className: "input", attrs: { type: "datetime-local", "data-id": "sniper-start" } });
  startField.value = dateTimeFieldText(startAt);
  const endField = el("input", { className: "input", attrs: { type: "time", "data-id": "sniper-end" } });
  endField.value = timeText(new Date(startAt.getTime() + 3_600_000));
  const nextDay = el("p", { className: "secondary", text: textKey("sniperNextDay"), attrs: { "data-id": "sniper-next-day" } });
  const mode = el(
    "select",
    { className: "input", attrs: { "data-id": "sniper-mode" } },
    el("option", { text: textKey("sniperModeSplit"), attrs: { value: "splitTracks" } }),
    el("option", { text: textKey("sniperModeFull"), attrs: { value: "fullShow" } }),
  );
  mode.value = stationContinuous(store, station.id) ? "fullShow" : "splitTracks";
  const repeat = el("select", { className: "input", attrs: { "data-id": "sniper-repeat" } });
  const days = [1, 2, 3, 4, 5, 6, 7].map((d) => {
    const box = el("input", { attrs: { type: "checkbox", "data-day": String(d) } });
    box.checked = d <= 5;
    return box;
  });
  const dayRow = el("div", { className: "day-row", attrs: { "data-id": "sniper-days" } }, ...days.map((box, i) => el("label", { className: "day-choice" }, box, el("span", { text: liveText(() => descriptionTexts().weekdayName(i + 1, "short")) }))));
  const interval = el(
    "select",
    { className: "input", attrs: { "data-id": "sniper-interval" } },
    el("option", { text: textKey("sniper.everyWeek"), attrs: { value: "1" } }),
    ...[2, 3, 4].map((n) => el("option", { text: textKey("sniper.everyWeeks", n), attrs: { value: String(n) } })),
  );
  const daysField = field("sniper.days", dayRow, "days");
  const intervalField = field("sniper.interval", interval, "interval");
  const planned = el("div", { className: "schedule-list", attrs: { "data-id": "sniper-planned" } });

  const start = (): Date | null => readDateTimeField(startField.value);
  let unsubscribe = () => {};
  let shown = false;
  const refresh = () => {
    // The sheet has gone: stop following the store.
    if (shown && !planned.isConnected) return unsubscribe();
    const s = start();
    const previous = (repeat.value || "none") as RepeatValue;
    if (s) {
      repeat.replaceChildren(...repeatChoices(s).map((c) => el("option", { text: liveText(() => choiceLabel(c, s)), attrs: { value: c.value } })));
      repeat.value = keptChoice(previous, s);
      nextDay.hidden = !endAfter(s, endField.value)?.nextDay;
    }
    daysField.hidden = repeat.value !== "weekdays";
    intervalField.hidden = repeat.value !== "weekdays" && repeat.value !== "weekly";
    const mine = store.sniper.filter((e) => e.station.id === station.id);
    planned.replaceChildren(...(mine.length ? [el("h3", { className: "section-title", text: textKey("sniperPlanned") }), ...mine.map((e) => scheduleRow(store, e))] : []));
  };
  startField.addEventListener("change", refresh);
  startField.addEventListener("input", refresh);
  endField.addEventListener("input", refresh);
  repeat.addEventListener("change", refresh);
  unsubscribe = store.subscribe(refresh);
  refresh();

  const plan = (close: () => void) => {
    const s = start();
    const e = s ? endAfter(s, endField.value) : null;
    if (!s || !e) return;
    const input = {
      id: crypto.randomUUID(),
      station,
      start: s,
      end: e.end,
      mode: mode.value as "splitTracks" | "fullShow",
      repeat: (repeat.value || "none") as RepeatValue,
      days: days.filter((b) => b.checked).map((b) => Number(b.dataset.day)),
      every: Number(interval.value) || 1,
    };
    const refusal = planRefusal(input, now());
    if (refusal === "past") return;
    if (refusal === "noDays") return void showToast(textKey("sniper.pickDays"));
    close();
    api.sniperAdd<ScheduledRecording>(sniperItem(input)).then(
      (list) => {
        store.sniper = Array.isArray(list) ? list : [];
        store.emit();
      },
      (err: unknown) => showError(err),
    );
  };
  openSheet((close) => [
    el("h2", { className: "sheet-title", text: textKey("sniperTitle", station.name) }),
    field("sniperStart", startField, "start"),
    field("sniperEnd", endField, "end"),
    nextDay,
    field("sniperMode", mode, "mode"),
    field("sniperRepeat", repeat, "repeat"),
    daysField,
    intervalField,
    planned,
    el("div", { className: "sheet-actions" }, cancelButton(close), sheetButton(text("sniperPlan"), "sniper-plan", () => plan(close), "primary")),
  ], false, "sniper-editor");
  shown = true;
}
