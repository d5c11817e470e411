import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  barRange, canSave, canSplit, centredViewStart, clockText, fadeGain, fadeSpans, failureReason, followPlayer, nudgeZoom, panelKey,
  peaksOf, playerItemKey, type PlayerItems, previewRange, toPlayerFraction, waveBars, workingDuration,
} from "../main/editor/rules";

describe("trim editor rules", () => {
  test("durations and the player's time line", () => {
    assert.equal(workingDuration(0, 30), 30);
    assert.equal(workingDuration(29.5, 30), 29.5);
    const cases: [number, number, number, number][] = [
      [0.5, 100, 200, 0.25], [1, 100, 50, 1], [0.5, 0, 200, 0.5], [0.5, 100, 0, 0.5],
    ];
    for (const [x, d, pd, want] of cases) assert.equal(toPlayerFraction(x, d, pd), want, `${x} ${d} ${pd}`);
  });

  test("fade envelope", () => {
    // 100 s file, selection 10..60 s, fade in 5 s, fade out 10 s.
    const cases: [number, number][] = [[0.1, 0], [0.125, 0.5], [0.15, 1], [0.35, 1], [0.55, 0.5], [0.6, 0], [0.7, 1]];
    for (const [x, want] of cases) assert.ok(Math.abs(fadeGain(x, 100, 0.1, 0.6, 5, 10) - want) < 1e-9, `${x}`);
    assert.equal(fadeGain(0.1, 100, 0.1, 0.6, 0.01, 0), 1);
  });

  test("preview length, save and split", () => {
    assert.deepEqual(previewRange(0.5, 0.51, 100), { startSec: 50, seconds: 3 });
    assert.deepEqual(previewRange(0, 1, 300), { startSec: 0, seconds: 20 });
    const saves: [number, number, number, boolean, boolean][] = [
      [0, 0.004, 100, false, false], [0, 0.005, 100, false, true], [0, 1, 100, true, false],
    ];
    for (const [start, end, d, busy, want] of saves) assert.equal(canSave(start, end, d, busy), want);
    const splits: [number | null, number, boolean, boolean, boolean][] = [
      [50, 100, false, true, true], [99.7, 100, false, true, false], [0.3, 100, false, true, false],
      [0.5, 100, false, true, true], [50, 100, true, true, false], [50, 100, false, false, false], [null, 100, false, true, false],
    ];
    for (const [at, d, busy, loaded, want] of splits) assert.equal(canSplit(at, d, busy, loaded), want, `${at}`);
  });

  test("zoom and nudge", () => {
    assert.equal(centredViewStart(0.5, 4), 0.375);
    assert.equal(centredViewStart(0.01, 4), 0);
    assert.equal(centredViewStart(0.99, 4), 0.75);
    assert.equal(nudgeZoom(10), 1);
    assert.equal(nudgeZoom(600), 30);
    assert.equal(nudgeZoom(36000), 60);
  });

  test("peaks are normalised buckets of the first channel", () => {
    const samples = new Float32Array([0.1, -0.5, 0.25, 0.2, 0, 0]);
    assert.deepEqual([...peaksOf(samples, 3)], [1, 0.5, 0]);
    assert.equal(peaksOf(new Float32Array(10_000)).length, 3334);
    assert.equal(peaksOf(new Float32Array(8_000)).length, 4000);
    assert.equal(peaksOf(new Float32Array(3)).length, 3);
  });

  test("the waveform's bars, the selected ones and the parts the fades lower", () => {
    const peaks = new Float32Array([0.125, 0.5, 0.25, 0.875, 0.375, 0.625]);
    const bars: [number, number, number, number[]][] = [
      [0, 1, 9, [0.5, 0.875, 0.625]], [0.5, 2, 9, [0.875, 0.375, 0.625]], [0, 1, 300, [...peaks]], [0, 1, 2, [0.875]],
    ];
    for (const [viewStart, zoom, width, want] of bars) assert.deepEqual([...waveBars(peaks, viewStart, zoom, width)], want, `${viewStart} ${zoom} ${width}`);
    assert.equal(waveBars(new Float32Array(0), 0, 1, 300).length, 0);

    // Ten bars with middles at 0.05, 0.15, …; zoomed on the second half at 0.525, 0.575, ….
    const ranges: [number, number, number, number, [number, number] | null][] = [
      [0.1, 0.5, 0, 1, [1, 4]], [0.5, 0.56, 0, 1, [5, 5]], [0.51, 0.54, 0, 1, null], [0, 1, 0, 1, [0, 9]],
      [0, 0.6, 0.5, 2, [0, 1]], [0.2, 0.3, 0.5, 2, null], [0.9, 1, 0.5, 2, [8, 9]],
    ];
    for (const [from, to, viewStart, zoom, want] of ranges) assert.deepEqual(barRange(from, to, viewStart, zoom, 10), want, `${from} ${to} ${viewStart}`);

    // A 100 s file: spans in fractions, fades that meet make one.
    const spans: [number, number, number, number, number[][]][] = [
      [0.1, 0.6, 5, 10, [[0.1, 0.15], [0.5, 0.6]]], [0.1, 0.2, 6, 6, [[0.1, 0.2]]], [0.1, 0.6, 0, 10, [[0.5, 0.6]]],
      [0.1, 0.12, 5, 0, [[0.1, 0.12]]], [0.1, 0.6, 0, 0, []],
    ];
    const rounded = (list: [number, number][]) => list.map((span) => span.map((x) => Number(x.toFixed(9))));
    for (const [start, end, fadeIn, fadeOut, want] of spans) {
      assert.deepEqual(rounded(fadeSpans(start, end, 100, fadeIn, fadeOut)), want, `${start} ${end} ${fadeIn} ${fadeOut}`);
      // Every point the envelope lowers lies in a span, so repainting the spans misses no bar.
      for (let x = start; x <= end; x += 0.001) {
        const lowered = fadeGain(x, 100, start, end, fadeIn, fadeOut) < 1;
        assert.ok(!lowered || fadeSpans(start, end, 100, fadeIn, fadeOut).some(([a, b]) => x >= a && x <= b), `${x}`);
      }
    }
    assert.deepEqual(fadeSpans(0.1, 0.6, 0, 5, 5), []);
  });

  test("clock texts, failure reasons and keys", () => {
    assert.equal(clockText(65.25), "1:05");
    assert.equal(clockText(65.25, true), "1:05.25");
    assert.equal(clockText(Number.NaN), "0:00");
    const t = (key: string) => `<${key}>`;
    const cases: [string, string][] = [
      ["FFMPEG_CANT_START", "<ffmpegCantStart>"],
      ["FILE_SAVE_FAILED", "<fileSaveFailed>"],
      ["FILE_SAVE_FAILED: No space left on device", "<fileSaveFailed>: No space left on device"],
      ["SOURCE_MISSING", "translated SOURCE_MISSING"],
    ];
    for (const [message, want] of cases) assert.equal(failureReason(message, t, (m) => `translated ${m}`), want);
    const keys: [string, string, ReturnType<typeof panelKey>][] = [
      ["KeyA", "q", "setStart"], ["KeyS", "o", "setEnd"], ["ArrowLeft", "ArrowLeft", "nudgeBack"],
      ["ArrowRight", "ArrowRight", "nudgeForward"], ["Escape", "Escape", "close"], ["KeyQ", "a", null],
    ];
    for (const [code, key, want] of keys) assert.equal(panelKey(code, key), want, code);
  });

  test("the panel follows only what the player takes up after it opened", () => {
    const none = { currentTrack: null, currentStation: null, currentYouTube: null, currentPodcast: null, isPlaying: false };
    const track = (id: number, filePath: string | null = `/m/${id}.mp3`): PlayerItems => ({ ...none, currentTrack: { id, filePath }, isPlaying: true });
    const station = (isPlaying: boolean): PlayerItems => ({ ...none, currentStation: { id: "s1" }, isPlaying });
    const podcast: PlayerItems = { ...none, currentPodcast: { id: "e1" }, isPlaying: true };
    // [what the player has now, what it had when the panel last looked, the panel's track, action]
    const cases: [PlayerItems, PlayerItems, number, ReturnType<typeof followPlayer>][] = [
      [track(2), track(2), 1, "stay"], // the track that played when the user chose track 1
      [track(3), track(2), 1, "switch"], // a track started after the panel opened
      [track(1), track(2), 1, "stay"], // the panel's own track started
      [track(3, null), track(2), 1, "stay"], // a track without a file cannot be trimmed
      [track(3), none, 1, "switch"],
      [station(true), station(true), 1, "stay"], // the station played before the panel opened
      [station(true), track(2), 1, "close"],
      [station(true), station(false), 1, "close"], // the paused station was started again
      [station(false), track(2), 1, "stay"],
      [podcast, none, 1, "close"],
      [none, track(1), 1, "stay"],
    ];
    for (const [now, seen, panel, want] of cases) {
      assert.equal(followPlayer(now, playerItemKey(seen), panel), want, `${playerItemKey(now)} after ${playerItemKey(seen)}`);
    }
  });
});
