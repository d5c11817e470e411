// Transition plans against the real application. Through the command client: a gapless cut
// from an AAC file into a LAME MP3, a crossfade into a track with a silent lead-in, and a
// beat-matched mix of two kick tracks whose analyses the request makes and stores. In Chromium:
// two-track playlists played on the deck engine with the mode chosen in the transition menu,
// checked on the engine's frame log and on a tap of the output (a test-only capture worklet).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, waitFor } from "./harness.mjs";

let app;
let root;
let browser;
const files = {};
const problems = [];

// A file of the playlist folder `folder` ("Mix" unless the name says "Folder/name").
function make(name, lavfi, codec, extra = []) {
  const [folder, base] = name.includes("/") ? name.split("/") : ["Mix", name];
  mkdirSync(path.join(root, "Music", "Wavecask", folder), { recursive: true });
  const file = path.join(root, "Music", "Wavecask", folder, base);
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi, ...extra, ...codec, file]);
  files[name] = file;
}

// Kicks at `bpm`, every fourth one louder, at `pitch` Hz; each starts at phase 0. The music
// starts after half a second of silence (`LEAD_IN`), so the first downbeat is not at the very start.
const LEAD_IN = ["-af", "adelay=500:all=1,atrim=end=45"];
const kicks = (bpm, pitch, seconds) => {
  const beat = 60 / bpm;
  return `aevalsrc=exprs='(1+eq(mod(floor(t/${beat})\\,4)\\,0))*0.2*sin(2*PI*${pitch}*mod(t\\,${beat}))*exp(-mod(t\\,${beat})*25)':s=44100:d=${seconds}`;
};

// Every file below the root with one of these endings (the PCM cache's files are ".f32").
function filesEnding(folder, ending) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...filesEnding(full, ending));
    else if (entry.name.endsWith(ending)) found.push(full);
  }
  return found;
}

const plan = (mode, from, to, seconds = 6, sampleRate = 44100) =>
  app.invoke("transition_plan", { mode, from: files[from], to: files[to], seconds, sampleRate });
const storeFile = () => path.join(root, "LocalAppData", "Wavecask", "AutoMix", "analysis-v1.json");

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  mkdirSync(path.join(root, "Music", "Wavecask", "Mix"), { recursive: true });
  make("tone-a.m4a", "sine=frequency=440:sample_rate=44100:duration=10", ["-c:a", "aac", "-b:a", "128k"]);
  make("tone-b.mp3", "sine=frequency=440:sample_rate=44100:duration=8", ["-c:a", "libmp3lame", "-b:a", "128k"]);
  make("fade-out.flac", "sine=frequency=440:sample_rate=44100:duration=24", ["-c:a", "flac"]);
  make("lead-in.flac", "aevalsrc=exprs='if(gte(t\\,3)\\,0.5*sin(2*PI*660*t)\\,0)':s=44100:d=24", ["-c:a", "flac"]);
  make("kicks-120.flac", kicks(120, 60, 45), ["-c:a", "flac"], LEAD_IN);
  make("kicks-124.flac", kicks(124, 90, 45), ["-c:a", "flac"], LEAD_IN);
  // One 440 Hz tone cut at 6.3 s (frame 277830, on no codec frame boundary).
  const tone = "sine=frequency=440:sample_rate=44100:duration=12";
  make("Gapless/a.m4a", tone, ["-c:a", "aac", "-b:a", "160k", "-metadata", "title=Gapless A"], ["-af", "atrim=end_sample=277830"]);
  make("Gapless/b.mp3", tone, ["-c:a", "libmp3lame", "-b:a", "192k", "-metadata", "title=Gapless B"],
    ["-af", "atrim=start_sample=277830,asetpts=PTS-STARTPTS"]);
  make("Crossfade/a.flac", "aevalsrc=exprs='0.25*sin(2*PI*440*t)':s=44100:d=24", ["-c:a", "flac", "-metadata", "title=Crossfade A"]);
  make("Crossfade/b.flac", "aevalsrc=exprs='if(gte(t\\,3)\\,0.25*sin(2*PI*660*t)\\,0)':s=44100:d=24",
    ["-c:a", "flac", "-metadata", "title=Crossfade B"]);
  make("Automix/a.flac", kicks(120, 60, 45), ["-c:a", "flac", "-metadata", "title=Automix A"], LEAD_IN);
  make("Automix/b.flac", kicks(124, 180, 45), ["-c:a", "flac", "-metadata", "title=Automix B"], LEAD_IN);
  app = await new RunningApp({ root }).start();
  // On a busy machine the session file can come before the commands are in place.
  await waitFor("the commands", async () =>
    app.invoke("library_scan").then(() => true, (err) => (String(err).includes("NOT_READY") ? null : Promise.reject(err))), 30000);
  await waitFor("the scan", async () => (await app.invoke("library_tracks")).length === 12, 30000);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("gapless from an AAC file into a LAME MP3 cuts at the end of the music", async () => {
  const answer = await plan("gapless", "tone-a.m4a", "tone-b.mp3");
  assert.ok(answer, "a plan");
  assert.ok(Math.abs(answer.outgoingStart - 10) <= 2 / 44100, JSON.stringify(answer));
  assert.equal(answer.outgoingEnd, answer.outgoingStart);
  assert.equal(answer.incomingStart, 0);
  assert.equal(answer.fadeDuration, 0);
  assert.equal(answer.bassSwapAt, null);
});

test("a crossfade starts the next track just before its music", async () => {
  const answer = await plan("crossfade", "fade-out.flac", "lead-in.flac", 6);
  assert.ok(answer, "a plan");
  assert.ok(Math.abs(answer.incomingStart - 2.97) < 0.03, JSON.stringify(answer));
  assert.ok(Math.abs(answer.outgoingEnd - 24) < 0.1, JSON.stringify(answer));
  assert.ok(Math.abs(answer.fadeDuration - 6) < 1e-9, JSON.stringify(answer));
  assert.equal(answer.fadeOut, "equalPower");
});

test("automix matches the tempo and lands the entry on a bar, and a repeat decodes nothing", async () => {
  const answer = await plan("automix", "kicks-120.flac", "kicks-124.flac", 8);
  assert.ok(answer, "a plan");
  assert.ok(Math.abs(answer.incomingRate - 120 / 124) < 0.002, JSON.stringify(answer));
  // The overlap is twice what lies between the bass swap and the fade's end; whole bars of 2 s.
  const overlap = 2 * answer.fadeDuration * (1 - answer.bassSwapAt);
  const leadIn = answer.fadeDuration - overlap;
  const bars = overlap / 2;
  assert.ok(Math.abs(bars - Math.round(bars)) < 0.02 && [1, 2, 4, 8].includes(Math.round(bars)), JSON.stringify(answer));
  assert.ok(leadIn >= 0 && leadIn < 2.1, JSON.stringify(answer));
  assert.ok(answer.rateReturnDuration >= 6 && answer.rateReturnDuration <= 16, JSON.stringify(answer));

  const sessions = filesEnding(root, ".f32").sort();
  assert.deepEqual(await plan("automix", "kicks-120.flac", "kicks-124.flac", 8), answer);
  assert.deepEqual(filesEnding(root, ".f32").sort(), sessions, "no new decode");

  const entries = () => (existsSync(storeFile()) ? Object.keys(JSON.parse(readFileSync(storeFile(), "utf8"))) : []);
  await waitFor("the stored analyses", async () => {
    const paths = entries();
    return paths.includes(files["kicks-120.flac"]) && paths.includes(files["kicks-124.flac"]) ? true : null;
  }, 20000);
  // The warm worker analyses up to two more tracks of the folder in the background.
  await waitFor("tracks analysed in the background", async () => (entries().length > 2 ? true : null), 60000);
  assert.ok(entries().length <= 4, entries().join(", "));
});

// ---- In Chromium ----

// A page of the main window with the output tap on and `seconds` as the crossfade length.
async function openTappedPage(seconds = 6) {
  browser ??= await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1200, height: 700 } });
  page.on("pageerror", (e) => problems.push(String(e)));
  page.console = [];
  page.on("console", (m) => page.console.push(`${m.type()}: ${m.text()}`));
  // What the page asks of the back end, to see when it begins preparing the next track.
  page.sent = [];
  page.on("websocket", (ws) => ws.on("framesent", (f) => page.sent.push(String(f.payload))));
  await page.addInitScript((s) => {
    localStorage.setItem("wc.test.tap", "1");
    localStorage.setItem("wc.transition.crossfadeSeconds", String(s));
  }, seconds);
  await page.goto(await app.bootUrl());
  return page;
}

// Starts the playlist `folder` at its first track on the deck engine in `mode`, chosen in the
// transition menu; answers the two tracks.
async function playPair(page, folder, mode) {
  const tracks = await app.invoke("library_tracks");
  const track = (name) => tracks.find((t) => t.filePath === files[`${folder}/${name}`]);
  const [a, b] = [track(folder === "Gapless" ? "a.m4a" : "a.flac"), track(folder === "Gapless" ? "b.mp3" : "b.flac")];
  const state = () => page.evaluate(() => globalThis.wavecaskPlayer.state());
  const playlist = (await app.invoke("library_playlists")).find((p) => p.name === folder);
  await page.click(`[data-nav="playlist:${playlist.id}"]`);
  const row = page.locator('[data-view="playlist"] .vtable-row', { has: page.locator(".row-title", { hasText: `${folder} A` }) });
  await row.dblclick();
  await waitFor("the first track playing", async () => (await state()).track === a.id, 20000);
  await page.click('#player-bar [data-id="transition"]');
  await page.click(`.menu [data-id="trans-${mode}"]`);
  await row.dblclick();
  await waitFor("the first track on the deck engine", async () => {
    const s = await state();
    return s.track === a.id && s.onEngine && s.playing;
  }, 20000);
  // Its deck has started (a seek before that would race the start).
  await waitFor("the deck started", async () => (await engineView(page)).reports.some((r) => r.report.type === "started"), 20000);
  return { a, b, state };
}

// The plan, asked before the page plays: the page's own request then finds every measurement
// made, and nothing of the test's supersedes it (a later request makes an earlier one give up).
// Its times are seconds, the same at the page's rate.
const planFirst = (mode, from, to, seconds) =>
  app.invoke("transition_plan", { mode, from: files[from], to: files[to], seconds, sampleRate: 44100 });

async function seekTo(page, seconds, duration) {
  await page.$eval("#player-bar input.seek", (el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event("change"));
  }, Math.floor((seconds / duration) * 1000));
}

// Waits for the incoming track to become current; on a time-out tells what the page saw.
async function waitForIncoming(page, state, b, each = async () => {}) {
  try {
    await waitFor("B current", async () => {
      await each();
      return (await state()).track === b.id;
    }, 30000);
  } catch (err) {
    const { reports } = await engineView(page);
    const events = reports.filter((r) => r.report.type !== "pos");
    assert.fail(`${err.message}: ${JSON.stringify(await state())} ${JSON.stringify(events)} ${page.console.join(" | ")}`);
  }
}

const engineView = (page) => page.evaluate(() => {
  const e = globalThis.wavecaskPlayer.engine();
  return { reports: e.reports, sampleRate: e.sampleRate };
});

// The deck the second track plays on: the other one than the first track's, whose start is the
// page's first "started" report.
const incomingDeck = (reports) => 1 - reports.find((r) => r.report.type === "started").deck;

// The handover: the incoming deck's last "started" and the outgoing deck's last "stopped", once
// both have arrived. A seek while the next track was being prepared leaves a stopped incoming
// deck and a restarted outgoing one, whose reports reach the page in either order on a busy
// machine: each is taken from its own deck.
async function handover(page) {
  let view = null;
  const find = () => {
    const inDeck = incomingDeck(view.reports);
    const started = view.reports.findLast((r) => r.report.type === "started" && r.deck === inDeck);
    const stopped = view.reports.findLast((r) => r.report.type === "stopped" && r.deck !== inDeck);
    return started && stopped ? { stopped: stopped.report, started: started.report } : null;
  };
  try {
    return await waitFor("the handover's reports", async () => {
      view = await engineView(page);
      return find();
    }, 30000);
  } catch (err) {
    assert.fail(`${err.message}: ${JSON.stringify(view?.reports.filter((r) => r.report.type !== "pos"))} ${page.console.join(" | ")}`);
  }
}

// Waits until the page's tap holds the audio up to context frame `frame`: the engine renders at
// its own pace, which a busy machine slows.
function waitForTap(page, frame) {
  return waitFor(`the tap up to frame ${frame}`, () => page.evaluate((f) => globalThis.wavecaskPlayer.engine().tap.some((run) => run.frame + run.samples.length > f), frame), 60000);
}

test("in Chromium, gapless joins the two halves of one tone without a gap", { timeout: 120000 }, async () => {
  const page = await openTappedPage();
  const planned = await planFirst("gapless", "Gapless/a.m4a", "Gapless/b.mp3", 6);
  const { b, state } = await playPair(page, "Gapless", "gapless");
  const rate = (await engineView(page)).sampleRate;
  assert.ok(planned && Math.abs(planned.outgoingEnd - 6.3) < 0.001, JSON.stringify(planned));
  // A plays from its start: the deck engine prepares the cut 10 s ahead.
  await waitForIncoming(page, state, b);
  // The handover's reports, and the tap's runs past the boundary.
  const { stopped, started } = await handover(page);
  await waitForTap(page, started.ctxFrame + Math.round(0.1 * rate));
  assert.equal(started.ctxFrame, stopped.ctxFrame, "the incoming deck's first frame follows the outgoing deck's last");
  assert.ok(Math.abs(stopped.filePos - planned.outgoingEnd * rate) <= 1, `${stopped.filePos} against ${planned.outgoingEnd * rate}`);
  assert.equal(started.filePos, Math.floor(planned.incomingStart * rate));

  // Every 2 ms window around the boundary keeps the tone's level (within 1 dB).
  const levels = await page.evaluate(({ boundary, rate }) => {
    const runs = globalThis.wavecaskPlayer.engine().tap;
    const sample = (f) => {
      for (const run of runs) if (f >= run.frame && f < run.frame + run.samples.length) return run.samples[f - run.frame];
      return NaN;
    };
    const rms = (from, count) => {
      let sum = 0;
      for (let i = 0; i < count; i++) sum += sample(from + i) ** 2;
      return Math.sqrt(sum / count);
    };
    const reference = rms(boundary - Math.round(0.4 * rate), Math.round(0.2 * rate));
    const w = Math.round(0.002 * rate);
    const out = [];
    for (let f = boundary - Math.round(0.05 * rate); f < boundary + Math.round(0.05 * rate); f += w) out.push(20 * Math.log10(rms(f, w) / reference));
    return out;
  }, { boundary: started.ctxFrame, rate });
  assert.ok(levels.every((db) => Math.abs(db) <= 1), levels.map((d) => d.toFixed(2)).join(" "));
  await page.close();
});

// Goertzel magnitude of `freq` over `count` samples from `from` of the tap, Hann-windowed (in the page).
const TAP_TOOLS = `
  const runs = globalThis.wavecaskPlayer.engine().tap;
  const sample = (f) => {
    for (const run of runs) if (f >= run.frame && f < run.frame + run.samples.length) return run.samples[f - run.frame];
    return NaN;
  };
  const tone = (freq, from, count, rate) => {
    const k = 2 * Math.cos((2 * Math.PI * freq) / rate);
    let s1 = 0, s2 = 0, weight = 0;
    for (let i = 0; i < count; i++) {
      const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (count - 1));  // Hann: no leakage from the other tone
      const s = sample(from + i) * w + k * s1 - s2;
      s2 = s1;
      s1 = s;
      weight += w;
    }
    return Math.sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / (weight / 2);
  };`;

// The seek comes while the next track is being prepared (as a user's may, in the seconds before
// the fade): the preparation starts over and the crossfade still runs in full.
test("in Chromium, a crossfade moves from 440 Hz to 660 Hz along equal-power curves", { timeout: 120000 }, async () => {
  const page = await openTappedPage(6);
  const planned = await planFirst("crossfade", "Crossfade/a.flac", "Crossfade/b.flac", 6);
  const { b, state } = await playPair(page, "Crossfade", "crossfade");
  const rate = (await engineView(page)).sampleRate;
  assert.ok(planned && Math.abs(planned.fadeDuration - 6) < 1e-9 && Math.abs(planned.incomingStart - 2.97) < 0.03, JSON.stringify(planned));
  const preparing = () => page.sent.some((f) => f.includes('"pcm_open"') && f.includes(JSON.stringify(b.filePath)));
  await seekTo(page, planned.outgoingStart - 9.5, 24);
  await waitFor("the next track being prepared", preparing, 30000);
  await seekTo(page, planned.outgoingStart - 7, 24);
  await waitForIncoming(page, state, b);
  const { started } = await handover(page);
  assert.equal(started.filePos, Math.floor(planned.incomingStart * rate));
  await waitForTap(page, started.ctxFrame + Math.round((planned.fadeDuration + 1) * rate));
  const curve = await page.evaluate(`(() => { ${TAP_TOOLS}
    const rate = ${rate}, start = ${started.ctxFrame}, fade = ${planned.fadeDuration};
    const w = Math.round(0.04 * rate);
    const ref440 = tone(440, start - Math.round(1.0 * rate), w, rate);
    const ref660 = tone(660, start + Math.round((fade + 0.5) * rate), w, rate);
    const points = [];
    for (let x = 0.05; x < 1; x += 0.05) {
      const at = start + Math.round(x * fade * rate) - w / 2;
      points.push({ x, a: tone(440, at, w, rate) / ref440, b: tone(660, at, w, rate) / ref660 });
    }
    const after = tone(440, start + Math.round((fade + 0.1) * rate), w, rate) / ref440;
    return { points, after, ref440, ref660 };
  })()`);
  const slack = 0.05 / planned.fadeDuration;  // ±50 ms along the curve
  const within = (value, f, x) => {
    const lo = Math.min(f(Math.max(0, x - slack)), f(Math.min(1, x + slack))) - 0.03;
    const hi = Math.max(f(Math.max(0, x - slack)), f(Math.min(1, x + slack))) + 0.03;
    return value >= lo && value <= hi;
  };
  const fall = (x) => Math.cos((x * Math.PI) / 2);
  const rise = (x) => Math.sin((x * Math.PI) / 2);
  for (const p of curve.points) {
    assert.ok(within(p.a, fall, p.x), `440 Hz at ${p.x.toFixed(2)}: ${p.a.toFixed(3)} (${JSON.stringify(curve.points)})`);
    assert.ok(within(p.b, rise, p.x), `660 Hz at ${p.x.toFixed(2)}: ${p.b.toFixed(3)}`);
  }
  const middle = curve.points.find((p) => Math.abs(p.x - 0.5) < 0.01);
  assert.ok(Math.abs(20 * Math.log10(middle.a) + 3) < 1 && Math.abs(20 * Math.log10(middle.b) + 3) < 1, JSON.stringify(middle));
  assert.ok(20 * Math.log10(curve.after) < -40, `440 Hz after the fade: ${curve.after}`);
  await page.close();
});

// The next track ready only after the fade's planned start (here a seek into the fade; on a busy
// machine a slow plan or load): the fade is shortened to the time left, so the incoming track is at
// full level when the outgoing audio ends, and the two cross halfway, not a cut at the outgoing end.
test("in Chromium, a crossfade begun late is shortened to end with the outgoing track", { timeout: 120000 }, async () => {
  const page = await openTappedPage(12);
  const planned = await planFirst("crossfade", "Crossfade/a.flac", "Crossfade/b.flac", 12);
  const { b, state } = await playPair(page, "Crossfade", "crossfade");
  const rate = (await engineView(page)).sampleRate;
  assert.ok(planned && planned.fadeDuration >= 6 && Math.abs(planned.outgoingEnd - 24) < 0.1, JSON.stringify(planned));
  // The outgoing tone's full level, heard before the seek: on a fast machine the seek comes a
  // fraction of a second after the start, and the incoming track follows it at once.
  const first = (await engineView(page)).reports.findLast((r) => r.report.type === "started").report;
  await waitForTap(page, first.ctxFrame + Math.round(0.6 * rate));
  // The seek leaves two thirds of the planned fade.
  const left = (planned.fadeDuration * 2) / 3;
  await seekTo(page, planned.outgoingEnd - left, 24);
  await waitForIncoming(page, state, b);
  const { started } = await handover(page);
  const after = left + 1.5;
  await waitForTap(page, started.ctxFrame + Math.round(after * rate));
  const seen = await page.evaluate(`(() => { ${TAP_TOOLS}
    const rate = ${rate}, start = ${started.ctxFrame};
    const w = Math.round(0.04 * rate);
    const ref440 = tone(440, ${first.ctxFrame} + Math.round(0.5 * rate), w, rate);
    const ref660 = tone(660, start + Math.round(${after - 0.3} * rate), w, rate);
    let end = null;
    for (let at = start; at < start + ${after - 0.5} * rate; at += Math.round(0.02 * rate)) {
      if (tone(440, at, w, rate) / ref440 < 0.01) {
        end = at;
        break;
      }
    }
    if (end === null) return { fade: null };
    const middle = Math.round((start + end) / 2) - w / 2;
    return {
      fade: (end - start) / rate,
      atEnd: tone(660, end, w, rate) / ref660,
      middle: { a: tone(440, middle, w, rate) / ref440, b: tone(660, middle, w, rate) / ref660 },
    };
  })()`);
  assert.ok(seen.fade !== null, "the outgoing tone never ended");
  assert.ok(seen.fade > 1 && seen.fade < left + 0.2, JSON.stringify(seen));
  assert.ok(seen.atEnd > 0.95, `the incoming tone where the outgoing one ends: ${JSON.stringify(seen)}`);
  for (const level of [seen.middle.a, seen.middle.b]) assert.ok(level > 0.6 && level < 0.8, `halfway: ${JSON.stringify(seen)}`);
  await page.close();
});

test("in Chromium, automix lays the incoming kicks on the outgoing beats", { timeout: 300000 }, async () => {
  const page = await openTappedPage(8);
  const planned = await planFirst("automix", "Automix/a.flac", "Automix/b.flac", 8);
  const { b, state } = await playPair(page, "Automix", "automix");
  const rate = (await engineView(page)).sampleRate;
  assert.ok(Math.abs(planned.incomingRate - 120 / 124) < 0.002, JSON.stringify(planned));
  await seekTo(page, planned.outgoingStart - 7, 45);
  // The incoming deck's position reports, gathered while they come (the page keeps the latest).
  const positions = new Map();
  const inDeck = incomingDeck((await engineView(page)).reports);
  const gather = async () => {
    const { reports } = await engineView(page);
    for (const r of reports) if (r.report.type === "pos" && r.deck === inDeck) positions.set(r.report.ctxFrame, r.report);
  };
  await waitForIncoming(page, state, b, gather);
  const { started } = await handover(page);
  const fadeEnd = started.ctxFrame + planned.fadeDuration * rate;
  const returned = fadeEnd + (planned.rateReturnDuration + 0.5) * rate;
  await waitFor("the rate returned", async () => {
    await gather();
    return [...positions.keys()].some((f) => f > returned) ? true : null;
  }, (planned.fadeDuration + planned.rateReturnDuration + 10) * 1000, 250);
  const during = [...positions.values()].filter((p) => p.ctxFrame > started.ctxFrame + 0.2 * rate && p.ctxFrame < fadeEnd - 0.2 * rate);
  const afterwards = [...positions.values()].filter((p) => p.ctxFrame > returned);
  assert.ok(during.length > 0 && during.every((p) => Math.abs(p.rate - planned.incomingRate) < 0.002), JSON.stringify(during.map((p) => p.rate)));
  assert.ok(afterwards.length > 0 && afterwards.every((p) => Math.abs(p.rate - 1) < 1e-6), JSON.stringify(afterwards.map((p) => p.rate)));

  // Kick onsets found by matching each kick's own shape in the tap.
  const found = await page.evaluate(`(() => { ${TAP_TOOLS}
    const rate = ${rate}, start = ${started.ctxFrame}, fadeEnd = ${Math.round(fadeEnd)};
    const onsets = (pitch, from, to) => {
      const n = Math.round(0.04 * rate);
      // In phase and in quadrature: the envelope of the match has no ripple at the pitch.
      const sine = Array.from({ length: n }, (_, i) => Math.sin(2 * Math.PI * pitch * i / rate) * Math.exp(-25 * i / rate));
      const cosine = Array.from({ length: n }, (_, i) => Math.cos(2 * Math.PI * pitch * i / rate) * Math.exp(-25 * i / rate));
      const hop = Math.round(0.0005 * rate);
      const score = [];
      for (let f = from; f < to; f += hop) {
        let a = 0, b = 0;
        for (let i = 0; i < n; i++) {
          a += sample(f + i) * sine[i];
          b += sample(f + i) * cosine[i];
        }
        score.push({ f, s: Math.hypot(a, b) });
      }
      const top = Math.max(...score.map((p) => p.s));
      const peaks = [];
      for (let i = 1; i < score.length - 1; i++) {
        const p = score[i];
        if (p.s > 0.4 * top && p.s >= score[i - 1].s && p.s >= score[i + 1].s && !peaks.some((q) => Math.abs(q - p.f) < 0.15 * rate)) peaks.push(p.f);
      }
      return peaks;
    };
    return {
      outgoing: onsets(60, start - Math.round(2.5 * rate), start),
      incoming: onsets(180, start + Math.round(0.1 * rate), fadeEnd),
    };
  })()`);
  // The outgoing beats continue every 0.5 s from the last kick heard before the overlap (the
  // kicks before it keep that beat too).
  const beat = 0.5 * rate;
  const heard = found.outgoing.slice(-4);
  assert.ok(heard.length === 4 && heard.slice(1).every((f, i) => Math.abs(f - heard[i] - beat) < 0.005 * rate), JSON.stringify(found));
  const grid0 = heard[3];
  assert.ok(found.incoming.length >= 4, JSON.stringify(found));
  for (const f of found.incoming) {
    const off = ((f - grid0) % beat + beat) % beat;
    const distance = Math.min(off, beat - off) / rate;
    assert.ok(distance <= 0.02, `incoming kick ${(distance * 1000).toFixed(1)} ms from the beat (${JSON.stringify(found)})`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
