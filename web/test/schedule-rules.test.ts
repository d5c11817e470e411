// The schedule editor's and rows' pure rules, in one fixed time zone.
process.env.TZ = "Europe/Berlin";

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { type DescriptionTexts, endAfter, keptChoice, nextFullHour, type PlanInput, planRefusal, repeatChoices, scheduleDescription, sniperItem } from "../main/schedule/rules";
import { canAddWish, normalizeWishText, RequestCounter } from "../main/wishlist/rules";
import type { ScheduledRecording, Station } from "../shared/types";

const STATION: Station = { id: "s", name: "S", streamUrl: "http://127.0.0.1/s" } as Station;

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);

describe("repeat choices by start date", () => {
  const cases: [string, Date, string[]][] = [
    ["first Tuesday: ordinal 1", local(2026, 1, 6, 20), ["none", "daily", "weekdays", "weekly", "monthlyDate", "monthlyWeekday:1"]],
    ["fourth and last Tuesday: both", local(2026, 1, 27, 20), ["none", "daily", "weekdays", "weekly", "monthlyDate", "monthlyWeekday:4", "monthlyLast"]],
    ["29th of a 31-day month: last, no ordinal", local(2026, 1, 29, 20), ["none", "daily", "weekdays", "weekly", "monthlyDate", "monthlyLast"]],
  ];
  for (const [name, start, expected] of cases) {
    test(name, () => assert.deepEqual(repeatChoices(start).map((c) => (c.nth ? `${c.value}:${c.nth}` : c.value)), expected));
  }
  test("a choice the new start does not offer falls back to none", () => {
    assert.equal(keptChoice("monthlyLast", local(2026, 1, 6)), "none");
    assert.equal(keptChoice("weekly", local(2026, 1, 6)), "weekly");
  });
});

describe("start and end", () => {
  test("the preset start is the next full hour", () => assert.deepEqual(nextFullHour(local(2026, 3, 28, 23, 10)), local(2026, 3, 29, 0)));
  test("an end before the start plans across midnight", () => {
    assert.deepEqual(endAfter(local(2026, 1, 10, 23), "01:30"), { end: local(2026, 1, 11, 1, 30), nextDay: true });
    assert.deepEqual(endAfter(local(2026, 1, 10, 22), "23:15"), { end: local(2026, 1, 10, 23, 15), nextDay: false });
  });
});

describe("the sniper_add item per rule", () => {
  const base: PlanInput = { id: "u", station: STATION, start: local(2026, 1, 27, 20), end: local(2026, 1, 27, 21), mode: "fullShow", repeat: "none", days: [5, 1], every: 3 };
  const cases: [PlanInput["repeat"], Partial<ScheduledRecording>][] = [
    ["none", { repeatRule: "none", repeatDays: [], repeatEvery: 1, monthlyNth: 0 }],
    ["daily", { repeatRule: "daily", repeatDays: [], repeatEvery: 1, monthlyNth: 0 }],
    ["weekly", { repeatRule: "weekly", repeatDays: [], repeatEvery: 3, monthlyNth: 0 }],
    ["weekdays", { repeatRule: "weekdays", repeatDays: [1, 5], repeatEvery: 3, monthlyNth: 0 }],
    ["monthlyDate", { repeatRule: "monthlyDate", repeatDays: [], repeatEvery: 1, monthlyNth: 0 }],
    ["monthlyWeekday", { repeatRule: "monthlyWeekday", repeatDays: [], repeatEvery: 1, monthlyNth: 4 }],
    ["monthlyLast", { repeatRule: "monthlyWeekday", repeatDays: [], repeatEvery: 1, monthlyNth: -1 }],
  ];
  for (const [repeat, expected] of cases) {
    test(repeat, () => {
      const item = sniperItem({ ...base, repeat });
      assert.deepEqual({ repeatRule: item.repeatRule, repeatDays: item.repeatDays, repeatEvery: item.repeatEvery, monthlyNth: item.monthlyNth }, expected);
      assert.equal(item.start, Math.floor(base.start.getTime() / 1000));
      assert.equal(item.end - item.start, 3600);
    });
  }
  test("refusals: an end not ahead, weekdays without days", () => {
    const now = local(2026, 1, 27, 21);
    assert.equal(planRefusal({ ...base, repeat: "daily" }, now), "past");
    assert.equal(planRefusal({ ...base, end: local(2026, 1, 27, 22), repeat: "weekdays", days: [] }, now), "noDays");
    assert.equal(planRefusal({ ...base, end: local(2026, 1, 27, 22), repeat: "weekdays" }, now), null);
  });
});

describe("row descriptions", () => {
  const texts: DescriptionTexts = {
    text: (key, ...args) => ({ "sniper.everyWeeks": `every ${args[0]} weeks`, "sniper.repeatMonthlyDate": `monthly on day ${args[0]}`, "sniper.repeatMonthlyWeekday": `monthly on the ${args[0]} ${args[1]}` })[key] ?? key.replace("sniper.nth.", ""),
    weekdayName: (day, width) => ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"][day - 1].slice(0, width === "short" ? 3 : undefined),
    mediumDate: (d) => `${d.getDate()}.${d.getMonth() + 1}.${d.getFullYear()}`,
  };
  const entry = (repeatRule: string, extra: Partial<ScheduledRecording> = {}): ScheduledRecording => ({
    id: "e", station: STATION, start: local(2026, 1, 7, 9).getTime() / 1000, end: local(2026, 1, 7, 10, 30).getTime() / 1000, mode: "splitTracks", repeatRule, repeatDays: [], repeatEvery: 1, monthlyNth: 0, ...extra,
  });
  const cases: [string, ScheduledRecording, string][] = [
    ["once: the date", entry("none"), "7.1.2026  09:00–10:30"],
    ["daily: only the times", entry("daily"), "09:00–10:30"],
    ["weekly every 2", entry("weekly", { repeatEvery: 2 }), "every 2 weeks · Wednesday  09:00–10:30"],
    ["weekdays default: Monday to Friday", entry("weekdays"), "Mon–Fri  09:00–10:30"],
    ["weekdays chosen, in order", entry("weekdays", { repeatDays: [6, 1, 3] }), "Mon, Wed, Sat  09:00–10:30"],
    ["monthly date", entry("monthlyDate"), "monthly on day 7  09:00–10:30"],
    ["last weekday", entry("monthlyWeekday", { monthlyNth: -1 }), "monthly on the last Wednesday  09:00–10:30"],
    ["ordinal clamped", entry("monthlyWeekday", { monthlyNth: 9 }), "monthly on the 4 Wednesday  09:00–10:30"],
  ];
  for (const [name, e, expected] of cases) test(name, () => assert.equal(scheduleDescription(e, texts), expected));
});

describe("wishlist entry", () => {
  const cases: [string, string, boolean][] = [
    ["&", "&", false],
    ["", "", false],
    ["!", "a", false],
    ["ab", "", true],
    ["", "ß", true],
    ["Beyoncé", "", true],
  ];
  for (const [artist, title, enabled] of cases) test(`"${artist}" / "${title}"`, () => assert.equal(canAddWish(artist, title), enabled));
  test("normal forms", () => {
    assert.equal(normalizeWishText("Beyoncé & Jay-Z"), "beyonce and jay z");
    assert.equal(normalizeWishText("Don\u2019t  Stop"), "dont stop");
  });
  test("an answer to an older request after an event is ignored", () => {
    const counter = new RequestCounter();
    const old = counter.next();
    counter.event();
    assert.equal(counter.current(old), false);
    assert.equal(counter.current(counter.next()), true);
  });
});
