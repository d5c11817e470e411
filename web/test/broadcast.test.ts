import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  AnswerOrder,
  canAddStation,
  catalogueStation,
  cellOpacity,
  chartPoints,
  csvDelimiter,
  customStation,
  durationText,
  EMPTY_STATE,
  exportFileName,
  liveStateKey,
  type MonitoredStation,
  percentText,
  scaleTop,
  stationDetails,
  validChoices,
  weekRows,
  weekStart,
} from "../main/broadcast/model";

function station(fields: Partial<MonitoredStation>): MonitoredStation {
  return { id: "a", name: "A", streamUrl: "http://x", country: "", mode: "economy", group: "", addedAt: 0, isOwn: false, isPaused: false, ...fields };
}

describe("broadcast monitor view rules", () => {
  test("the 25th station disables adding", () => {
    const stations = Array.from({ length: 24 }, (_, i) => station({ id: String(i) }));
    assert.equal(canAddStation({ ...EMPTY_STATE, stations }), true);
    assert.equal(canAddStation({ ...EMPTY_STATE, stations: [...stations, station({ id: "x" })] }), false);
  });

  test("live words", () => {
    const cases: [Partial<MonitoredStation>, string][] = [
      [{}, "broadcast.state.waiting"],
      [{ live: { state: null, title: "", lastCheck: 0, listeners: null } }, "broadcast.state.waiting"],
      [{ live: { state: "no_titles", title: "", lastCheck: 1, listeners: null } }, "broadcast.state.noTitles"],
      [{ live: { state: "offline", title: "", lastCheck: 1, listeners: null } }, "broadcast.state.offline"],
      [{ isPaused: true, live: { state: "online", title: "", lastCheck: 1, listeners: null } }, "broadcast.paused"],
    ];
    for (const [fields, key] of cases) assert.equal(liveStateKey(station(fields)), key);
  });

  test("typed streams need a web address", () => {
    assert.equal(customStation("N", "ftp://x", "economy"), null);
    assert.equal(customStation("", " https://s/1 ", "precise")?.id, "custom:https://s/1");
    assert.equal(customStation("", "https://s/1", "precise")?.name, "https://s/1");
  });

  test("stale answers are dropped", () => {
    const order = new AnswerOrder();
    const first = order.next();
    const second = order.next();
    assert.equal(order.accept(second), true);
    assert.equal(order.accept(first), false);
    const third = order.next();
    assert.equal(order.acceptEvent(), true);
    assert.equal(order.accept(third), true);
    const fourth = order.next();
    order.acceptEvent();
    const fifth = order.next();
    assert.equal(order.accept(fourth), true);
    assert.equal(order.accept(fifth), true);
  });

  test("chart scale and geometry", () => {
    const tops: [number, number][] = [[37, 50], [100, 100], [0, 1], [1, 1], [1.5, 2], [101, 200], [6000, 10000]];
    for (const [largest, top] of tops) assert.equal(scaleTop(largest), top, String(largest));
    const points = chartPoints([{ at: 50, listeners: 25 }, { at: 300, listeners: 50 }, { at: -10, listeners: 0 }], 100, 200, 50);
    assert.deepEqual(points, [{ x: 0, y: 110 }, { x: 1000, y: 0 }, { x: 0, y: 220 }]);
  });

  test("the hour grid's rows follow the week's first day", () => {
    assert.deepEqual(weekRows(1), [1, 2, 3, 4, 5, 6, 0]);
    assert.deepEqual(weekRows(7), [0, 1, 2, 3, 4, 5, 6]);
    assert.equal(weekStart("de-DE"), 1);
    assert.equal(weekStart("not a locale!"), 1);
    assert.equal(cellOpacity(0, 9), "0.06");
    assert.equal(cellOpacity(9, 9), "1.00");
    assert.equal(cellOpacity(1, 0), "1.00");
  });

  test("display forms and the export's delimiter and name", () => {
    assert.equal(csvDelimiter("de-DE"), ";");
    assert.equal(csvDelimiter("en-US"), ",");
    assert.equal(percentText(null, 1, "en-US"), "–");
    assert.equal(percentText(0.98765, 1, "en-US"), "98.8 %");
    assert.equal(percentText(0.5, 0, "de-DE"), "50 %");
    const durations: [number, string][] = [[45.4, "45 s"], [200, "3 min 20 s"], [7500, "2 h 5 min"], [59.6, "1 min 0 s"]];
    for (const [seconds, shown] of durations) assert.equal(durationText(seconds), shown);
    assert.equal(exportFileName("rotation", new Date(2026, 2, 7)), "broadcast-rotation-2026-03-07.csv");
  });

  test("chosen stations stay valid", () => {
    const list = [station({ id: "x" }), station({ id: "o", isOwn: true }), station({ id: "y" })];
    assert.deepEqual(validChoices(list, { station: null, a: null, b: null }), { station: "x", a: "o", b: "x" });
    assert.deepEqual(validChoices(list, { station: "gone", a: "y", b: "y" }), { station: "x", a: "y", b: "x" });
    assert.deepEqual(validChoices([], { station: "x", a: "x", b: "y" }), { station: null, a: null, b: null });
  });

  test("catalogue stations in the add sheet", () => {
    assert.equal(stationDetails({ country: "Germany", codec: "MP3", bitrate: 128 }), "Germany · MP3 · 128 kbps");
    assert.equal(stationDetails({ country: "", codec: "AAC", bitrate: 0 }), "AAC");
    assert.deepEqual(catalogueStation({ id: "s1", name: "One", streamUrl: "http://x/1" }), station({ id: "s1", name: "One", streamUrl: "http://x/1" }));
  });
});
