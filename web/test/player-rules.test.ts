import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { LibraryTrack } from "../shared/types";
import { bassSwapCurve, effectiveFade, fadeCurve, incomingStartFrame, normalisePlan, transitionTiming } from "../main/player/plan";
import { afterTrackEnd, nextTrack, previousAction, type QueueState, ShuffleMemo, upcomingTrack, usesEngine } from "../main/player/queue";
import { GraphLead, LEAD_SETTLE_MS, LEAD_SLIP_MS, MAX_LEAD_S, START_IDLE_MS, START_STALL_MS, START_WATCH_MS, StartWatch } from "../main/player/graph-lead";
import { SleepTimer, sleepEndAt, sleepPresetLabel, sleepTimeLeft, type TimerHost } from "../main/player/sleep-timer";
import { cssUrl, isHlsAddress, onStreamFailure, safeImageUrl, SilenceWatch, StallWatch, STUCK_LOOKS, TRACK_STALL_MS } from "../main/player/station-watch";

const track = (id: number, duration = 200): LibraryTrack => ({
  id, title: `t${id}`, artist: "a", album: "", duration, dateAdded: 0, isFavorite: false, genre: "",
  playCount: 0, source: "local", station: null, filePath: `/music/${id}.mp3`,
});
const [a, b, c] = [track(1), track(2), track(3)];
const state = (over: Partial<QueueState>): QueueState => ({ current: a, queue: [a, b, c], shuffle: false, repeat: false, trimming: false, ...over });

describe("transition plans", () => {
  test("normalisation fills defaults and clamps", () => {
    assert.equal(normalisePlan(null), null);
    assert.equal(normalisePlan([1]), null);
    assert.deepEqual(normalisePlan({ outgoingStart: -3, outgoingEnd: 1, fadeDuration: 99, fadeOut: "weird", incomingRate: 2, bassSwapAt: 1.5 }), {
      outgoingStart: 0, outgoingEnd: 1, incomingStart: 0, fadeDuration: 30, fadeOut: "equalPower", fadeIn: "equalPower",
      incomingRate: 1.08, rateReturnDuration: 0, bassSwapAt: 1,
    });
    const plan = normalisePlan({ outgoingStart: 100, outgoingEnd: 90, incomingStart: 2, fadeDuration: 4, fadeIn: "sCurve", fadeOut: "linear", incomingRate: Number.NaN, rateReturnDuration: 8 })!;
    assert.equal(plan.outgoingEnd, 100);
    assert.equal(plan.incomingRate, 1);
    assert.equal(plan.bassSwapAt, null);
  });

  test("curves", () => {
    const cases: [Parameters<typeof fadeCurve>[0], boolean, number, number][] = [
      ["linear", true, 0, 1], ["linear", false, 1, 0], ["equalPower", true, 0, 1], ["equalPower", false, 1, 0],
      ["sCurve", true, 0, 1], ["sCurve", false, 1, 0], ["hold", true, 1, 1], ["hold", false, 1, 1],
    ];
    for (const [kind, fadingIn, first, last] of cases) {
      const points = fadeCurve(kind, fadingIn, 2);
      assert.equal(points.length, 200);
      assert.ok(Math.abs(points[0]! - first) < 1e-6 && Math.abs(points.at(-1)! - last) < 1e-6, `${kind} ${fadingIn}`);
    }
    assert.equal(fadeCurve("linear", true, 0).length, 64);
    const eq = fadeCurve("equalPower", true, 1);
    assert.ok(Math.abs(eq[Math.floor(eq.length / 2)]! - Math.SQRT1_2) < 0.02);
    const out = bassSwapCurve(0.5, false, 1);
    const inc = bassSwapCurve(0.5, true, 1);
    assert.equal(out[0], 0);
    assert.equal(out.at(-1), -24);
    assert.equal(inc[0], -24);
    assert.equal(inc.at(-1), 0);
  });

  test("the incoming deck starts where the outgoing one reaches the plan's start", () => {
    const plan = normalisePlan({ outgoingStart: 10, outgoingEnd: 14, fadeDuration: 6 })!;
    const rate = 48000;
    // Playing at 1: 2 s of source left means 2 s of context.
    assert.equal(incomingStartFrame(plan, { playing: true, ctxFrame: 100000, filePos: 8 * rate, rate: 1 }, 100000, rate), 100000 + 2 * rate);
    // Faster outgoing deck: fewer context frames.
    assert.equal(incomingStartFrame(plan, { playing: true, ctxFrame: 0, filePos: 8 * rate, rate: 1.08 }, 0, rate), Math.round((2 * rate) / 1.08));
    // Never earlier than 100 ms from now.
    assert.equal(incomingStartFrame(plan, { playing: true, ctxFrame: 0, filePos: 12 * rate, rate: 1 }, 5000, rate), 5000 + 4800);
    assert.equal(effectiveFade(plan, 1), 4);
    assert.equal(effectiveFade(plan, 0.2), 6);
  });

  test("an incoming deck ready late gets a fade shortened to the time left, ending where the planned one would", () => {
    const rate = 48000;
    const plan = normalisePlan({ outgoingStart: 10, outgoingEnd: 16, fadeDuration: 6 })!;
    const short = normalisePlan({ outgoingStart: 10, outgoingEnd: 14, fadeDuration: 6 })!;
    const cut = normalisePlan({ outgoingStart: 10, outgoingEnd: 10, fadeDuration: 0 })!;
    const now = 480000;
    const at = (filePos: number, playRate = 1) => ({ playing: true, ctxFrame: now, filePos: filePos * rate, rate: playRate });
    // [case, plan, outgoing report, start (s from now), fade (s), stop (s from now)]
    const cases: [string, typeof plan, ReturnType<typeof at>, number, number, number][] = [
      ["in time", plan, at(8), 2, 6, 8],
      ["2 s late", plan, at(12), 0.1, 3.9, 4],
      ["5.5 s late", plan, at(15.5), 0.1, 0.4, 0.5],
      ["past the planned end: a cut now", plan, at(16.5), 0.1, 0, 0.1],
      ["late, faster outgoing deck", plan, at(12, 1.08), 0.1, 6 - 2 / 1.08 - 0.1, (6 - 2) / 1.08],
      ["late, fade longer than the outgoing audio", short, at(11), 0.1, 4.9, 3],
      ["late gapless cut", cut, at(11), 0.1, 0, 0.1],
    ];
    for (const [name, p, report, start, fade, stop] of cases) {
      const t = transitionTiming(p, report, now, rate);
      assert.equal(t.startFrame, now + Math.round(start * rate), name);
      assert.ok(Math.abs(t.fadeDuration - fade) < 1e-4, `${name}: fade ${t.fadeDuration}`);
      assert.ok(Math.abs(t.stopFrame - (now + stop * rate)) <= 1, `${name}: stop ${(t.stopFrame - now) / rate}`);
    }
  });
});

describe("queue", () => {
  test("upcoming, next, previous and the end of a track", () => {
    const memo = new ShuffleMemo(() => 0.99);
    const cases: [Partial<QueueState>, LibraryTrack | null][] = [
      [{}, b], [{ current: c }, null], [{ repeat: true }, a], [{ trimming: true }, null], [{ queue: [] }, null],
      [{ current: track(9) }, null], [{ shuffle: true }, c],
    ];
    for (const [over, expected] of cases) assert.equal(upcomingTrack(state(over), memo)?.id ?? null, expected?.id ?? null, JSON.stringify(over));
    assert.equal(nextTrack(state({ shuffle: true }), memo)?.id, c.id);  // the remembered choice
    assert.equal(nextTrack(state({ shuffle: true }), new ShuffleMemo(() => 0))?.id, b.id);
    assert.equal(nextTrack(state({ repeat: true }), memo)?.id, b.id);  // next ignores repeat
    assert.equal(afterTrackEnd(state({ repeat: true }), memo)?.id, a.id);
    assert.equal(afterTrackEnd(state({ current: c }), memo), null);
    assert.deepEqual(previousAction(state({}), 2), { kind: "restart" });
    assert.deepEqual(previousAction(state({ current: b }), 2), { kind: "play", track: a });
    assert.deepEqual(previousAction(state({ current: b }), 5), { kind: "restart" });
  });

  test("path choice", () => {
    const base = { mode: "gapless" as const, engineBroken: false, trimming: false, duration: 200, legacy: false };
    assert.equal(usesEngine(base), true);
    for (const over of [{ mode: "off" as const }, { engineBroken: true }, { trimming: true }, { duration: 1201 }, { legacy: true }])
      assert.equal(usesEngine({ ...base, ...over }), false, JSON.stringify(over));
    assert.equal(usesEngine({ ...base, duration: 1200 }), true);
  });
});

class FakeTimers implements TimerHost {
  time = 0;
  #next = 1;
  readonly #timers = new Map<number, { at: number; callback: () => void }>();
  now() { return this.time; }
  setTimeout(callback: () => void, ms: number) {
    const id = this.#next++;
    this.#timers.set(id, { at: this.time + ms, callback });
    return id;
  }
  clearTimeout(handle: unknown) { this.#timers.delete(handle as number); }
  advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const due = [...this.#timers.entries()].filter(([, t]) => t.at <= end).sort((x, y) => x[1].at - y[1].at)[0];
      if (!due) break;
      this.#timers.delete(due[0]);
      this.time = due[1].at;
      due[1].callback();
    }
    this.time = end;
  }
  get pending() { return this.#timers.size; }
}

describe("sleep timer", () => {
  test("ends on time through hour-long waits, replaces and switches off", () => {
    const timers = new FakeTimers();
    const ended: string[] = [];
    const timer = new SleepTimer((action) => ended.push(action), timers);
    timer.startMinutes(150);
    timer.setAction("shutdown");
    timers.advance(149 * 60_000);
    assert.deepEqual(ended, []);
    assert.equal(sleepTimeLeft(timer.remaining()!), "1 min");
    timers.advance(60_000);
    assert.deepEqual(ended, ["shutdown"]);
    assert.equal(timer.endsAt, null);

    timer.startMinutes(15);
    timer.startMinutes(30);
    timers.advance(16 * 60_000);
    assert.equal(ended.length, 1);
    timer.off();
    assert.equal(timers.pending, 0);
    timers.advance(60 * 60_000);
    assert.equal(ended.length, 1);
  });

  test("labels and the end of a chosen time", () => {
    assert.equal(sleepTimeLeft(90 * 60_000), "1:30 h");
    assert.equal(sleepTimeLeft(61_000), "2 min");
    assert.equal(sleepTimeLeft(0), "1 min");
    assert.deepEqual([15, 30, 45, 60, 90, 120].map(sleepPresetLabel), ["15 min", "30 min", "45 min", "1 h", "1:30 h", "2 h"]);
    const now = new Date(2026, 0, 5, 0, 9, 45);
    assert.equal(sleepEndAt(now, "00:10"), new Date(2026, 0, 6, 0, 10).getTime());
    assert.equal(sleepEndAt(now, "00:11"), new Date(2026, 0, 5, 0, 11).getTime());
    assert.equal(sleepEndAt(now, "25:00"), null);
  });
});

describe("stations", () => {
  test("reconnection rules", () => {
    assert.equal(onStreamFailure({ started: false, userPaused: false, retryPending: false }), "give-up");
    assert.equal(onStreamFailure({ started: true, userPaused: false, retryPending: false }), "reconnect");
    assert.equal(onStreamFailure({ started: true, userPaused: true, retryPending: false }), "ignore");
    assert.equal(onStreamFailure({ started: true, userPaused: false, retryPending: true }), "ignore");
    const watch = new StallWatch();
    assert.equal(watch.check(0, 1, true, true), false);
    assert.equal(watch.check(6000, 1, true, true), false);
    assert.equal(watch.check(12000, 1, true, true), false);
    assert.equal(watch.check(12002, 1, true, true), true);
    assert.equal(watch.check(14000, 2, true, true), false);
    assert.equal(watch.check(40000, 2, false, true), false);  // paused: never reconnected
  });

  test("a track's element standing still while it should play counts after its own limit", () => {
    const watch = new StallWatch(TRACK_STALL_MS);
    assert.equal(watch.check(0, 4, true, true), false);
    assert.equal(watch.check(TRACK_STALL_MS, 4, true, true), false);
    assert.equal(watch.check(TRACK_STALL_MS + 1, 4, true, true), true);
    assert.equal(watch.check(TRACK_STALL_MS + 2, 4, false, true), false);  // paused or loading: never
    assert.equal(watch.check(10 * TRACK_STALL_MS, 4, false, true), false);
  });

  test("addresses", () => {
    assert.equal(isHlsAddress("https://x/live/Index.M3U8?token=1"), true);
    assert.equal(isHlsAddress("https://x/live.mp3"), false);
    const origin = "http://127.0.0.1:5000";
    assert.equal(safeImageUrl("https://logo.example/a.png", origin), "https://logo.example/a.png");
    assert.equal(safeImageUrl("data:image/png;base64,AAAA", origin), "data:image/png;base64,AAAA");
    assert.equal(safeImageUrl("/asset?path=x", origin), "http://127.0.0.1:5000/asset?path=x");
    for (const bad of ["javascript:alert(1)", "data:text/html,<b>", "file:///etc/passwd", "", null])
      assert.equal(safeImageUrl(bad, origin), null, String(bad));
    // A picture address becomes one quoted CSS value, whatever it holds.
    assert.equal(cssUrl("https://logo.example/a.png"), 'url("https://logo.example/a.png")');
    assert.equal(cssUrl('data:image/svg+xml,a"),url(x\\\n'), 'url("data:image/svg+xml,a\\22 ),url(x\\5c \\a ")');
  });

  test("the silence watch counts only exact silence while time advances", () => {
    const watch = new SilenceWatch();
    const quiet = new Uint8Array(128).fill(129);  // very quiet music is not silence
    assert.equal(watch.look(quiet, 1, true), "proven");
    const silent = new Uint8Array(128).fill(128);
    const fresh = new SilenceWatch();
    for (let i = 1; i < 12; i++) assert.equal(fresh.look(silent, i, true), "wait");
    assert.equal(fresh.look(silent, 11, true), "wait");  // time stood still: not counted
    assert.equal(fresh.look(silent, 12, true), "broken");
    // An element asked to play whose time never leaves its start is stuck; a paused one is not,
    // and time that moves starts the count again.
    const stuck = new SilenceWatch();
    for (let i = 1; i < STUCK_LOOKS; i++) assert.equal(stuck.look(silent, 0, false, true), "wait");
    assert.equal(stuck.look(silent, 0, false, true), "stuck");
    const paused = new SilenceWatch();
    for (let i = 0; i < 2 * STUCK_LOOKS; i++) assert.equal(paused.look(silent, 3, false, false), "wait");
    const slow = new SilenceWatch();
    for (let i = 1; i < 2 * STUCK_LOOKS; i++) assert.equal(slow.look(silent, i < STUCK_LOOKS ? 0 : 0.1, false, true), "wait");
  });
});

describe("the graph's lead", () => {
  // The element starts at 100 s; its time leaps `leap` seconds ahead within 30 ms of its first
  // move, then runs at one second a second, as WebKitGTK's equalised element does. The graph's
  // input is heard to sound from `soundMs`, later than the move where the song begins silent.
  const run = (leap: number, soundMs = 120, moveMs = soundMs) => {
    const lead = new GraphLead();
    lead.start(100);
    const seen: { now: number; heard: number }[] = [];
    for (let now = 0; now <= 2000; now += 10) {
      const since = now - moveMs;
      const time = since < 0 ? 100 : 100 + Math.min(leap, (leap * since) / 30) + since / 1000;
      lead.look(time, now, now >= soundMs);
      seen.push({ now, heard: lead.heard(time, now) });
    }
    return { lead, seen };
  };

  test("what is shown is what sounds: the start, then the time since the sound began", () => {
    for (const [leap, moveMs] of [[0, 120], [0.35, 120], [1.05, 120], [1.0, 0]] as const) {
      const { lead, seen } = run(leap, 120, moveMs);
      assert.equal(lead.measuring, false);
      assert.ok(Math.abs(lead.lead - leap) < 0.02, `leap ${leap}: lead ${lead.lead}`);
      for (const { now, heard } of seen) {
        const sounding = 100 + Math.max(0, now - moveMs) / 1000;
        assert.ok(Math.abs(heard - sounding) < 0.03, `leap ${leap}, at ${now} ms: shown ${heard}, sounding ${sounding}`);
      }
    }
    // Until the element's time moves, the start is shown, however long it takes.
    const slow = run(1, 1500);
    assert.equal(slow.seen.find((s) => s.now === 1400)?.heard, 100);
  });

  test("a lead is taken while the element's time runs, not while it stands at its leap", () => {
    // Sounding from 100 ms, the time leaps 1 s there and stands at 101 s until 900 ms, past the
    // moment the lead is due, then runs on from there (the element itself started late): from
    // then on it is 0.2 s ahead of what sounds.
    const lead = new GraphLead();
    lead.start(100);
    const wrong: string[] = [];
    for (let now = 0; now <= 2000; now += 10) {
      const time = now < 100 ? 100 : now < 900 ? 101 : 101 + (now - 900) / 1000;
      lead.look(time, now, now >= 100);
      const sounding = 100 + Math.max(0, now - 100) / 1000;
      const shown = lead.heard(time, now);
      if (Math.abs(shown - sounding) > 0.03) wrong.push(`${now} ms: ${shown.toFixed(2)} for ${sounding.toFixed(2)}`);
    }
    assert.ok(Math.abs(lead.lead - 0.2) < 0.02, `lead ${lead.lead}`);
    assert.deepEqual(wrong, []);
    // Shown by the clock, what sounds goes no further than what the element handed the graph.
    const stands = new GraphLead();
    stands.start(100);
    for (let now = 0; now <= 3000; now += 10) stands.look(now < 100 ? 100 : 100.4, now, now >= 100);
    assert.equal(stands.measuring, true);
    assert.equal(stands.heard(100.4, 3000), 100.4);
  });

  test("a lead taken while the element's time stood still is raised once its time runs on", () => {
    // Sounding from 100 ms, the time leaps 1 s there, then reads 101 s until 700 ms (past the
    // moment the lead is taken), then again as it runs: 1 s ahead of what sounds.
    const lead = new GraphLead();
    lead.start(100);
    const wrong: number[] = [];
    for (let now = 0; now <= 2000; now += 10) {
      const time = now < 100 ? 100 : now < 700 ? 101 : 101 + (now - 100) / 1000;
      lead.look(time, now, now >= 100);
      const sounding = 100 + Math.max(0, now - 100) / 1000;
      if (now >= 700 + LEAD_SLIP_MS + 20 && Math.abs(lead.heard(time, now) - sounding) > 0.03) wrong.push(now);
    }
    assert.ok(Math.abs(lead.lead - 1) < 0.02, `lead ${lead.lead}`);
    assert.deepEqual(wrong, []);
  });

  test("a lead beyond reason is capped, a negative one is none, and a reset forgets it", () => {
    assert.equal(run(9).lead.lead, MAX_LEAD_S);
    const lead = new GraphLead();
    lead.start(50);
    lead.look(50.1, 0, true);
    assert.equal(lead.look(50.2, LEAD_SETTLE_MS, true), true);  // fell behind (a stall): no lead
    assert.equal(lead.lead, 0);
    lead.reset();
    assert.equal(lead.heard(42, 0), 42);
    // At the element's end the graph still plays its last stretch: the time heard runs on to
    // the end by the clock.
    const ending = run(1).lead;
    assert.equal(ending.heard(199.9, 10_000, 200), 198.9);
    assert.ok(Math.abs(ending.heard(200, 10_400, 200) - 199.3) < 1e-9);
    assert.equal(ending.heard(200, 12_000, 200), 200);
  });

  test("after a held pause the lead is what the element ran ahead, to the end and past it", () => {
    // Paused at 60 s heard (the element at 61), resumed with the element at 64.5: the graph
    // goes on at 60, 4.5 s behind, also when the element's end comes before the graph's.
    const lead = run(1).lead;
    lead.resumeFrom(64.5 - 60);
    assert.equal(lead.lead, 4.5);
    assert.equal(lead.heard(70, 0, 200), 65.5);
    assert.equal(lead.heard(200, 1_000, 200), 195.5);
    assert.equal(lead.heard(200, 3_500, 200), 198);
    assert.equal(lead.heard(200, 9_000, 200), 200);
    lead.resumeFrom(-0.2);
    assert.equal(lead.lead, 0);
  });
});

describe("the start watch", () => {
  // The element's time at each 10 ms look, from a table of [until ms, what the time does]: it
  // "leaps" a second ahead (what it hands the graph at once) or goes "back" to its start. With
  // `graph`, the graph plays from the first move on at one second a second.
  type Step = "loads" | "still" | "runs" | "leaps" | "back";
  const watch = (script: [number, Step][], graph = false) => {
    const start = new StartWatch(0);
    let time = 30;
    let highest = time;
    let since: number | null = null;
    for (let now = 0; now <= START_WATCH_MS + 100; now += 10) {
      const [, what] = script.find(([until]) => now < until) ?? [0, "runs"];
      if (what === "runs") time += 0.01;
      if (what === "leaps" && time < 31) time = 31;
      if (what === "back") time = 30;
      if (time !== 30) since ??= now;
      highest = Math.max(highest, time);
      const held = graph && since !== null && 30 + (now - since) / 1000 < highest;
      const verdict = start.look(time, now, what !== "loads", held);
      if (verdict !== "wait") return { verdict, now };
    }
    return { verdict: "wait", now: -1 };
  };
  // [what, script, verdict, when it is stalled (ms)]
  type Case = [string, [number, Step][], string, number?];
  const expectVerdicts = (cases: Case[], graph = false) => {
    for (const [what, script, expected, at] of cases) {
      const { verdict, now } = watch(script, graph);
      assert.equal(verdict, expected, what);
      if (at !== undefined) assert.ok(now >= at && now <= at + 30, `${what}: at ${now} ms`);
    }
  };

  test("a time that stands still after it began to run, or never runs once ready, is a stalled start", () => {
    expectVerdicts([
      ["runs throughout", [], "done"],
      ["loads for two seconds before it runs (a slow load: the load watch's case)", [[2000, "loads"]], "done"],
      ["ready, it runs only after a second", [[1000, "still"]], "done"],
      ["ready, it never runs", [[9999, "still"]], "stalled", START_IDLE_MS],
      ["loads, then never runs", [[1000, "loads"], [9999, "still"]], "stalled", 1000 + START_IDLE_MS],
      ["runs half a second, then stands", [[500, "runs"], [9999, "still"]], "stalled", 500 + START_STALL_MS],
      ["a pause shorter than the limit", [[500, "runs"], [500 + START_STALL_MS - 50, "still"]], "done"],
    ]);
  });

  test("a time that stands while the graph still plays what it was handed waits until that is played", () => {
    // Leaps a second at 100 ms: the graph holds that second, played by 1100 ms.
    expectVerdicts([
      ["stands at its leap for 700 ms, then runs", [[100, "still"], [800, "leaps"]], "done"],
      ["stands at its leap", [[100, "still"], [9999, "leaps"]], "stalled", 1100],
      ["leaps, then reads its start again and stands there", [[100, "still"], [120, "leaps"], [9999, "back"]], "stalled", 1100],
    ], true);
    // Without the graph's account, the same stand is stalled once it lasts the limit.
    assert.deepEqual(watch([[100, "still"], [9999, "leaps"]]), { verdict: "stalled", now: 110 + START_STALL_MS });
  });
});

describe("favourites", () => {
  test("a track's entry is the linked one or its playlist copy of the same song", async () => {
    const { entriesOf, favouritesPlaylist } = await import("../main/player/favourites");
    const song = track(7, 180);
    const copy = { ...track(70, 180.4), title: song.title, artist: song.artist };
    const entry = (id: number, linked: number | null, t: LibraryTrack | null, title = song.title, duration = 180) => ({
      id, playlistId: 1, title, artist: song.artist, duration, youtubeVideoId: null, sortOrder: id, linkedTrackId: linked, track: t,
    });
    const playlist = {
      id: 1, name: "Favoriten", dateCreated: 0,
      entries: [entry(1, 7, song), entry(2, 70, copy), entry(3, 71, { ...copy, id: 71 }, "Other"), entry(4, 72, { ...copy, id: 72 }, song.title, 240), entry(5, null, null)],
    };
    assert.equal(favouritesPlaylist([playlist], new Set(["Favourites", "Favoriten"]))?.id, 1);
    assert.equal(favouritesPlaylist([playlist], new Set(["Favourites"])), null);
    assert.deepEqual(entriesOf(playlist, song).map((e) => e.id), [1, 2]);
    assert.deepEqual(entriesOf(null, song), []);
  });
});

function memoryStorage() {
  const map = new Map<string, string>();
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    key: (i: number) => [...map.keys()][i] ?? null,
    get length() {
      return map.size;
    },
  };
}

describe("equaliser", () => {
  test("global and per-track gains, stored under all three keys on every change", async () => {
    const { useStorage } = await import("../shared/storage");
    const { EqualizerStore, eqIsActive, eqSpokenValue, eqValueLabel } = await import("../main/player/equaliser");
    const stored = memoryStorage();
    stored.setItem("wc.eq.global", JSON.stringify([3, "x", 40, -40]));  // a damaged entry is cleaned
    stored.setItem("wc.eq.perTrack", "{not json");
    useStorage(stored);
    try {
      const eq = new EqualizerStore();
      assert.deepEqual(eq.gainsFor(null), [3, 0, 12, -12, 0, 0, 0, 0, 0, 0]);
      eq.setCustom(true, "/m/a.mp3");  // copies the global gains
      eq.setGain(-4.5, 1, "/m/a.mp3");
      assert.deepEqual(eq.gainsFor("/m/a.mp3").slice(0, 3), [3, -4.5, 12]);
      assert.deepEqual(eq.gainsFor("/m/b.mp3").slice(0, 3), [3, 0, 12]);  // others keep the global ones
      eq.setGain(6, 1, null);  // a station changes only the global gains
      assert.equal(eq.gainsFor("/m/a.mp3")[1], -4.5);
      eq.resetActive("/m/a.mp3");
      assert.equal(eqIsActive(eq.gainsFor("/m/a.mp3")), false);
      assert.equal(eqIsActive(eq.gainsFor(null)), true);
      eq.setCustom(false, "/m/a.mp3");
      assert.deepEqual(eq.gainsFor("/m/a.mp3"), eq.gainsFor(null));
      // Paths are compared exactly.
      assert.equal(eq.isCustom("/M/A.mp3"), false);
      const again = new EqualizerStore();
      assert.deepEqual(again.gainsFor(null), eq.gainsFor(null));
      assert.deepEqual(JSON.parse(stored.getItem("wc.eq.customPaths")!), []);
      assert.deepEqual(JSON.parse(stored.getItem("wc.eq.perTrack")!)["/m/a.mp3"], new Array(10).fill(0));
      assert.deepEqual([eqValueLabel(2.5), eqValueLabel(-0.4), eqValueLabel(0), eqValueLabel(-6)], ["+3", "0", "0", "-6"]);
      assert.deepEqual([eqSpokenValue(2.5, "en"), eqSpokenValue(-0.5, "de"), eqSpokenValue(0, "en"), eqSpokenValue(12, "en")], ["+2.5", "-0,5", "0", "+12"]);
      assert.equal(eqIsActive([0, 0.01, -0.009]), false);
    } finally {
      useStorage(undefined);
    }
  });
});

describe("output devices", () => {
  async function setup(devices: { deviceId: string; label: string; kind: string }[], failing = new Set<string>()) {
    const { useStorage } = await import("../shared/storage");
    const { OutputDevices } = await import("../main/player/output");
    useStorage(memoryStorage());
    const told: (string | null)[] = [];
    const applied: string[] = [];
    let onChange = () => {};
    const outputs = new OutputDevices(
      { enumerate: async () => devices, onChange: (listener) => (onChange = listener) },
      { beforeSwitch: () => applied.push("settle"), unavailable: (label) => told.push(label), setTimeout: () => {} },
    );
    await outputs.addTarget({
      setSinkId: async (id) => {
        if (failing.has(id)) throw new Error("no");
        applied.push(id);
      },
    });
    await outputs.start();
    return { outputs, told, applied, devices, change: () => onChange(), done: () => useStorage(undefined) };
  }

  test("the list, a choice, an unplugged device falling back once, a failing switch", async () => {
    const t = await setup([
      { deviceId: "default", label: "Default", kind: "audiooutput" },
      { deviceId: "hdmi", label: "HDMI", kind: "audiooutput" },
      { deviceId: "nolabel", label: "", kind: "audiooutput" },
      { deviceId: "mic", label: "Mic", kind: "audioinput" },
    ]);
    try {
      assert.deepEqual(t.outputs.devices, [{ id: "hdmi", label: "HDMI" }]);
      assert.equal(t.outputs.namesAvailable, true);
      await t.outputs.choose("hdmi", "HDMI");
      assert.equal(t.outputs.appliedId, "hdmi");
      assert.deepEqual(t.applied, ["settle", "hdmi"]);
      // A target added later (a video) starts on the applied device and follows until removed.
      const video: string[] = [];
      const videoTarget = { setSinkId: async (id: string) => { video.push(id); } };
      await t.outputs.addTarget(videoTarget);
      t.devices.splice(1, 1);  // unplugged
      await t.outputs.refresh();
      await t.outputs.refresh();
      assert.equal(t.outputs.appliedId, "");
      assert.deepEqual(t.told, ["HDMI"]);  // once
      assert.equal(t.outputs.chosenId, "hdmi");  // the choice is kept for its return
      assert.deepEqual(video, ["hdmi", ""]);
      t.outputs.removeTarget(videoTarget);
      t.devices.push({ deviceId: "hdmi", label: "HDMI", kind: "audiooutput" });
      t.change();
      await t.outputs.refresh();
      assert.equal(t.outputs.appliedId, "hdmi");
      assert.deepEqual(video, ["hdmi", ""]);
    } finally {
      t.done();
    }
    const broken = await setup([{ deviceId: "usb", label: "USB", kind: "audiooutput" }], new Set(["usb"]));
    try {
      await broken.outputs.choose("usb", "USB");
      assert.equal(broken.outputs.appliedId, "");
      assert.deepEqual(broken.told, ["USB"]);
    } finally {
      broken.done();
    }
  });

  test("without a way to choose only the system default exists", async () => {
    const { OutputDevices } = await import("../main/player/output");
    const outputs = new OutputDevices(null, { beforeSwitch() {}, unavailable() {}, setTimeout() {} });
    await outputs.start();
    await outputs.refresh();
    assert.equal(outputs.supported, false);
    assert.deepEqual(outputs.devices, []);
    assert.equal(outputs.appliedId, "");
  });
});

describe("recent stations and the preferred next track", () => {
  test("add, replace and merge keep 30 unique stations, newest first", async () => {
    const { useStorage } = await import("../shared/storage");
    const { recentStations } = await import("../main/player/recent-stations");
    useStorage(memoryStorage());
    try {
      const station = (n: number) => ({ id: `s${n}`, name: `S${n}`, streamUrl: `http://x/${n}`, country: "", favicon: null });
      for (let n = 0; n < 35; n++) recentStations.add(station(n));
      recentStations.add(station(30));
      let ids = recentStations.list().map((s) => s.id);
      assert.equal(ids.length, 30);
      assert.deepEqual(ids.slice(0, 3), ["s30", "s34", "s33"]);
      recentStations.replace("s34", { ...station(33), name: "edited" });  // becomes a duplicate of s33
      ids = recentStations.list().map((s) => s.id);
      assert.deepEqual(ids.slice(0, 3), ["s30", "s33", "s32"]);
      assert.equal(recentStations.list()[1]!.name, "edited");
      recentStations.merge([station(99), { junk: true }, station(30), station(98)]);
      ids = recentStations.list().map((s) => s.id);
      assert.equal(ids.length, 30);
      assert.equal(ids.at(-1), "s99");
      assert.equal(ids.includes("s98"), false);
    } finally {
      useStorage(undefined);
    }
  });

  test("automix with shuffle asks once per track and plans nothing until answered", async () => {
    const { PreferredNext } = await import("../main/player/queue");
    const asked: [string, string[]][] = [];
    let answer: (path: string | null) => void = () => {};
    const preferred = new PreferredNext((after, candidates) => {
      asked.push([after, candidates]);
      return new Promise((resolve) => (answer = resolve));
    });
    const memo = new ShuffleMemo(() => 0);
    const s = state({ shuffle: true });
    assert.equal(preferred.upcoming(s, memo, "automix", () => a), null);
    assert.equal(preferred.upcoming(s, memo, "automix", () => a), null);
    assert.deepEqual(asked, [["/music/1.mp3", ["/music/2.mp3", "/music/3.mp3"]]]);
    answer("/music/3.mp3");
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(preferred.upcoming(s, memo, "automix", () => a)?.id, 3);
    // No answer: the random pick; other modes never ask.
    const next = new PreferredNext(async () => null);
    const other = new ShuffleMemo(() => 0);
    assert.equal(next.upcoming(s, other, "automix", () => a), null);
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(next.upcoming(s, other, "automix", () => a)?.id, 2);
    const never = new PreferredNext(() => assert.fail("asked"));
    assert.equal(never.upcoming(s, new ShuffleMemo(() => 0), "crossfade", () => a)?.id, 2);
    assert.equal(never.upcoming(state({ shuffle: false }), new ShuffleMemo(), "automix", () => a)?.id, 2);
  });
});

describe("player bar", () => {
  test("registered buttons by zone and order; a failing or empty render is skipped", async () => {
    const { drawBarButtons, registerBarButton } = await import("../main/player");
    const fake = (name: string) => ({ name }) as unknown as HTMLElement;
    registerBarButton({ zone: "right", order: 5, render: () => fake("late") });
    registerBarButton({ zone: "right", order: 1, render: () => fake("early") });
    registerBarButton({ zone: "right", order: 2, render: () => { throw new Error("broken"); } });
    registerBarButton({ zone: "right", order: 3, render: () => null });
    registerBarButton({ zone: "left", order: 0, render: () => fake("retro") });
    const logged: string[] = [];
    assert.deepEqual(drawBarButtons("right", (message) => logged.push(message)).map((b) => (b as unknown as { name: string }).name), ["early", "late"]);
    assert.equal(logged.length, 1);
    assert.deepEqual(drawBarButtons("left").map((b) => (b as unknown as { name: string }).name), ["retro"]);
  });
});
