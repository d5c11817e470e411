import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { AnswerOrder, canAddStation, customStation, EMPTY_STATE, liveStateKey, type MonitoredStation } from "../main/broadcast/model";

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
});
