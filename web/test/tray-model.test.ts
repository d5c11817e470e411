import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { favouriteState, isNewerState, NOTHING_PLAYING, nowPlayingOf, panelSize, recordingLine, type TrayState } from "../tray/model";

const state = (seq: number): TrayState => ({ nowPlaying: { ...NOTHING_PLAYING, kind: "station", title: `s${seq}`, stationId: "a", isPlaying: true }, seq });

describe("tray panel", () => {
  test("a published state counts only when its seq is higher than the held one", () => {
    assert.equal(isNewerState(null, state(1)), true);
    assert.equal(isNewerState(state(5), state(6)), true);
    assert.equal(isNewerState(state(5), state(5)), false);
    assert.equal(isNewerState(state(5), state(4)), false);
    assert.equal(isNewerState(null, { nowPlaying: NOTHING_PLAYING }), false);
    assert.equal(isNewerState(null, null), false);
    assert.equal(isNewerState(null, { seq: "7" }), false);
  });

  test("without a state, or with a broken one, nothing plays", () => {
    assert.deepEqual(nowPlayingOf(null), NOTHING_PLAYING);
    assert.deepEqual(nowPlayingOf({ seq: 1, nowPlaying: "x" } as unknown as TrayState), NOTHING_PLAYING);
    assert.equal(nowPlayingOf(state(2)).title, "s2");
  });

  test("a recording row's second line", () => {
    const saved = (n: number) => `${n} songs saved`;
    const cases: [string, number, string][] = [
      ["", 0, "Recording…"],
      ["  ", 0, "Recording…"],
      ["Artist - Song", 0, "Artist - Song"],
      ["", 3, "3 songs saved"],
      ["Artist - Song", 3, "Artist - Song · 3 songs saved"],
    ];
    for (const [title, count, line] of cases) {
      assert.equal(recordingLine({ currentStreamTitle: title, recordedCount: count }, saved, "Recording…"), line);
    }
  });

  test("the window size follows the zoom", () => {
    assert.deepEqual(panelSize(0.85, 400), { width: 272, height: 340 });
    assert.deepEqual(panelSize(1, 401.2), { width: 320, height: 402 });
    assert.deepEqual(panelSize(1, 0), { width: 320, height: 0 });
  });

  test("a favourite is current when it is the playing station, playing when it also plays", () => {
    const station = { id: "a", name: "A", streamUrl: "" };
    assert.deepEqual(favouriteState(station, nowPlayingOf(state(1))), { current: true, playing: true });
    assert.deepEqual(favouriteState(station, { ...nowPlayingOf(state(1)), isPlaying: false }), { current: true, playing: false });
    assert.deepEqual(favouriteState({ ...station, id: "b" }, nowPlayingOf(state(1))), { current: false, playing: false });
    assert.deepEqual(favouriteState(station, { ...NOTHING_PLAYING, stationId: "a" }), { current: false, playing: false });
  });
});
