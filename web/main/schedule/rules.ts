// The schedule editor's and the schedule rows' pure rules: presets, the end across midnight,
// the repeat choices a start date allows, the item sent to `sniper_add` and a row's description.
import type { ScheduledRecording, Station } from "../../shared/types";

export type RepeatValue = "none" | "daily" | "weekdays" | "weekly" | "monthlyDate" | "monthlyWeekday" | "monthlyLast";

export interface RepeatChoice {
  value: RepeatValue;
  /** The ordinal (1..4) of a monthly weekday choice. */
  nth?: number;
}

export interface PlanInput {
  id: string;
  station: Station;
  start: Date;
  end: Date;
  mode: "splitTracks" | "fullShow";
  repeat: RepeatValue;
  days: number[];
  every: number;
}

/** 1 = Monday ... 7 = Sunday. */
export function weekdayNumber(d: Date): number {
  return ((d.getDay() + 6) % 7) + 1;
}

/** The next full hour after `now` (local time). */
export function nextFullHour(now: Date): Date {
  const d = new Date(now.getTime());
  d.setMinutes(0, 0, 0);
  d.setHours(d.getHours() + 1);
  return d;
}

/** "HH:MM" in local time. */
export function timeText(d: Date): string {
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

/** The value of a datetime-local field for a local time. */
export function dateTimeFieldText(d: Date): string {
  const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  return `${day}T${timeText(d)}`;
}

/** A datetime-local field's local time, or null when it does not read. */
export function readDateTimeField(value: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(value);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The end on the start's day at "HH:MM", or the next day when that is not after the start. */
export function endAfter(start: Date, field: string): { end: Date; nextDay: boolean } | null {
  const m = /^(\d{1,2}):(\d{2})/.exec(field.trim());
  if (!m) return null;
  const end = new Date(start.getFullYear(), start.getMonth(), start.getDate(), Number(m[1]), Number(m[2]));
  if (end.getTime() > start.getTime()) return { end, nextDay: false };
  return { end: new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1, Number(m[1]), Number(m[2])), nextDay: true };
}

/** The repeat choices a start date allows, in the menu's order. */
export function repeatChoices(start: Date): RepeatChoice[] {
  const choices: RepeatChoice[] = [{ value: "none" }, { value: "daily" }, { value: "weekdays" }, { value: "weekly" }, { value: "monthlyDate" }];
  const nth = Math.floor((start.getDate() - 1) / 7) + 1;
  if (nth <= 4) choices.push({ value: "monthlyWeekday", nth });
  const weekLater = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 7);
  if (weekLater.getMonth() !== start.getMonth()) choices.push({ value: "monthlyLast" });
  return choices;
}

/** The choice kept after the start changed: the same one when it still exists, else none. */
export function keptChoice(previous: RepeatValue, start: Date): RepeatValue {
  return repeatChoices(start).some((c) => c.value === previous) ? previous : "none";
}

/** The item `sniper_add` gets for the editor's choices. */
export function sniperItem(input: PlanInput): ScheduledRecording {
  const weekBound = input.repeat === "weekly" || input.repeat === "weekdays";
  let monthlyNth = 0;
  if (input.repeat === "monthlyLast") monthlyNth = -1;
  else if (input.repeat === "monthlyWeekday") monthlyNth = Math.floor((input.start.getDate() - 1) / 7) + 1;
  return {
    id: input.id,
    station: input.station,
    start: Math.floor(input.start.getTime() / 1000),
    end: Math.floor(input.end.getTime() / 1000),
    mode: input.mode,
    repeatRule: input.repeat === "monthlyLast" ? "monthlyWeekday" : input.repeat,
    repeatDays: input.repeat === "weekdays" ? [...input.days].sort((a, b) => a - b) : [],
    repeatEvery: weekBound ? Math.max(1, input.every) : 1,
    monthlyNth,
  };
}

/** Why the plan button does nothing: the end is not ahead, or weekdays without a day. */
export function planRefusal(input: PlanInput, now: Date): "past" | "noDays" | null {
  if (input.end.getTime() <= now.getTime()) return "past";
  if (input.repeat === "weekdays" && input.days.length === 0) return "noDays";
  return null;
}

export interface DescriptionTexts {
  text: (key: string, ...args: unknown[]) => string;
  /** Weekday names of a day number, 1 = Monday. */
  weekdayName: (day: number, width: "short" | "long") => string;
  mediumDate: (d: Date) => string;
}

/** The repeat text of an entry, then the start and end times joined by an en dash. */
export function scheduleDescription(entry: ScheduledRecording, t: DescriptionTexts): string {
  const start = new Date(entry.start * 1000);
  const times = `${timeText(start)}–${timeText(new Date(entry.end * 1000))}`;
  const repeat = repeatText(entry, start, t);
  return repeat ? `${repeat}  ${times}` : times;
}

function repeatText(entry: ScheduledRecording, start: Date, t: DescriptionTexts): string {
  const every = Math.max(1, entry.repeatEvery || 1);
  const prefix = every > 1 ? `${t.text("sniper.everyWeeks", every)} · ` : "";
  switch (entry.repeatRule) {
    case "daily":
      return "";
    case "weekly":
      return prefix + t.weekdayName(weekdayNumber(start), "long");
    case "weekdays": {
      const days = [...(entry.repeatDays.length ? entry.repeatDays : [1, 2, 3, 4, 5])].sort((a, b) => a - b);
      const workWeek = days.length === 5 && days.every((d, i) => d === i + 1);
      const names = workWeek ? `${t.weekdayName(1, "short")}–${t.weekdayName(5, "short")}` : days.map((d) => t.weekdayName(d, "short")).join(", ");
      return prefix + names;
    }
    case "monthlyDate":
      return t.text("sniper.repeatMonthlyDate", start.getDate());
    case "monthlyWeekday": {
      const nth = entry.monthlyNth < 0 ? "last" : String(Math.min(4, Math.max(1, entry.monthlyNth)));
      return t.text("sniper.repeatMonthlyWeekday", t.text(`sniper.nth.${nth}`), t.weekdayName(weekdayNumber(start), "long"));
    }
    default:
      return t.mediumDate(start);
  }
}

/** The mode line's text key: continuous when the entry or the station's options say so. */
export function modeKey(entry: ScheduledRecording, stationContinuous: boolean): string {
  return entry.mode === "fullShow" || stationContinuous ? "radio.engine.modeContinuous" : "radio.engine.modeSplit";
}
