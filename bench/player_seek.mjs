// How soon a seek and a resume are heard at the place they go to, and how soon a pause goes
// silent, in the real WebKitGTK window on a private X server (with openbox), a private session
// bus and a private PulseAudio null output whose monitor is recorded for the whole run. The
// library is real music: the 41 Ogg songs of Debian's wesnoth-1.16-music (installed by
// `bash scripts/install-deps.sh --bench`) copied into a root of the bench's own before the
// first launch, and a 9-minute MP3 made in the run from the 9-minute Ogg ("Knalgan Theme").
// Every click and key goes through the X server's XTest (bench/xtest.mjs, XTestSession), which
// tells when the server had it; every time below counts from the server's receipt of a press.
//
// What is heard is matched against the file: each song is decoded with ffmpeg to mono PCM at
// the output's rate, and the monitor's sound is found in it by normalised cross-correlation
// (0.2 s windows, FFT over a span of the song, then sample-exact and walked back to where the
// match begins). A seek counts as heard at the place when the matched sound starts after the
// click within 0.5 s of the place the bar took; sound from elsewhere (the place before the
// click, the song's start, a graph far behind its element) is not. Times are good to about
// 20 ms, the monitor's blocks (so a time can read a few ms below zero).
//  - seeks while playing (--seeks, 50) and seeks after a pause (--paused, 20: Pause, a click
//    on the bar, a click at the place, up to 2 s later Play, timed from Play) at random places
//    on the 9-minute Ogg, its MP3 and four more songs of 4 to 7 minutes;
//  - pause/resume cycles (--cycles, 30) on the Ogg and the MP3: the time from Pause to the last
//    sound, from Play to the sound at the place it paused;
//  - throughout, what is heard against the bar's time (the player's time read through the
//    engine's inspector, WEBKIT_INSPECTOR_HTTP_SERVER) after every seek and resume (a window
//    that matches no one place of the song is looked at again, twice at the most, and so is
//    silence where the song itself is as quiet, left out after the third look; one that
//    matches the song at the bar's place about as well as elsewhere, where the song repeats
//    itself, counts at the bar's place and is counted apart; sound heard at a place far from
//    the bar is looked at once more 0.3 s on, and counts at the bar's place, apart, only when
//    that look hears the bar's place); with
//    --trace S, every 0.2 s for S seconds instead of once (and no ffplay run): how far the bar
//    moved, the equalised element's own time against the bar, what is heard against the bar,
//    and the element's readiness when it is not 4 (s: seeking, p: paused).
// A step that fails prints what the page, its player and its media elements were doing.
// Reference: ffplay (a general-purpose player) on the same songs into the same output in the
// same run, driven the same way (a right-click on its window seeks to that fraction of the
// song, space pauses and resumes), measured the same way. Goals: seeks and resumes heard at
// the place within 0.5 s (median) and 1.0 s (worst) of the click; silent within 0.3 s of
// Pause, heard within 0.3 s of Play; what is heard within 0.5 s of the bar's time throughout.
//   node bench/player_seek.mjs [--seeks 50] [--paused 20] [--cycles 30] [--trace S] [--build DIR]
// --build runs the application of another build tree (the default: build/ of this checkout).
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { XTestSession } from "./xtest.mjs";
import { argument, count } from "./arguments.mjs";

// Node 20 has its WebSocket client behind a flag.
if (typeof WebSocket === "undefined") {
  const again = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings", ...process.argv.slice(1)], { stdio: "inherit" });
  process.exit(again.status ?? 1);
}

const seekCount = count("--seeks", 50);
const pausedCount = count("--paused", 20);
const cycleCount = count("--cycles", 30);
// --trace S: after each seek and resume, what is heard against the bar every 0.2 s for S seconds.
const traceSeconds = count("--trace", 0);
// The harness reads the build tree when it is loaded.
if (argument("--build")) process.env.WAVECASK_BUILD_DIR = path.resolve(argument("--build"));
const { RunningApp, appPath, hasProgram, inspectorPort, startXvfb, topLevelWindows, waitFor } = await import("../web/e2e/harness.mjs");
const { PulseServer } = await import("../web/e2e/pulse.mjs");
const { Inspector } = await import("../web/e2e/inspector.mjs");
const { PLAYER_NOW, pageOnScreen } = await import("../web/e2e/first-row.mjs");

const HEARD_MEDIAN_GOAL_MS = 500;
const HEARD_WORST_GOAL_MS = 1000;
const SILENT_GOAL_MS = 300;
const RESUME_GOAL_MS = 300;
const BAR_GOAL_S = 0.5;
const AT_PLACE_S = 0.5;       // a match starting this close to the place sought is "at the place"
const GIVE_UP_MS = 8000;      // a seek or resume not heard at its place by then counts as never
const QUIET_DB = -50;         // a 20 ms block below this is silence
const KNOB_PX = 14;           // the seek bar's knob (the range thumb of the shared styles)
const MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music";

const missing = ["Xvfb", "openbox", "xwininfo", "xdotool", "python3", "pulseaudio", "pactl", "parec", "dbus-daemon", "ffmpeg", "ffprobe", "ffplay"].filter((p) => !hasProgram(p));
if (missing.length) {
  console.log(`not installed: ${missing.join(", ")}`);
  process.exit(1);
}
const oggs = existsSync(MUSIC) ? readdirSync(MUSIC).filter((f) => f.endsWith(".ogg")) : [];
if (oggs.length < 41) {
  console.log(`the music of wesnoth-1.16-music is missing (${MUSIC}): bash scripts/install-deps.sh --bench`);
  process.exit(1);
}
if (!existsSync(appPath)) {
  console.log(`no application at ${appPath}: build it, or name a build tree with --build`);
  process.exit(1);
}

// The songs the seeks go to, with their share of the seeks: the 9-minute Ogg and its MP3 most,
// then songs of 7, 6, 5 and 4 minutes.
const SONGS = [
  { file: "knalgan_theme.ogg", share: 3 },
  { file: "knalgan_theme.mp3", share: 3, title: "Knalgan Theme (MP3)" },
  { file: "knolls.ogg", share: 1 },
  { file: "vengeful.ogg", share: 1 },
  { file: "battle.ogg", share: 1 },
  { file: "wanderer.ogg", share: 1 },
];

// `total` split by the songs' shares, the rest going to the first songs.
function shares(total) {
  const weight = SONGS.reduce((sum, s) => sum + s.share, 0);
  const parts = SONGS.map((s) => Math.floor((total * s.share) / weight));
  for (let i = 0; parts.reduce((a, b) => a + b, 0) < total; i = (i + 1) % SONGS.length) parts[i]++;
  return parts;
}

// ------------------------------------------------------------------ signals

// An in-place radix-2 FFT of size n (a power of two), its tables made once.
const ffts = new Map();
function fftOf(n) {
  if (ffts.has(n)) return ffts.get(n);
  const levels = Math.log2(n);
  const reverse = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    let r = 0;
    for (let b = 0; b < levels; b++) r |= ((i >> b) & 1) << (levels - 1 - b);
    reverse[i] = r;
  }
  const cos = new Float64Array(n / 2);
  const sin = new Float64Array(n / 2);
  for (let i = 0; i < n / 2; i++) {
    cos[i] = Math.cos((2 * Math.PI * i) / n);
    sin[i] = Math.sin((2 * Math.PI * i) / n);
  }
  const transform = (re, im, inverse) => {
    for (let i = 0; i < n; i++) {
      const j = reverse[i];
      if (j > i) {
        let t = re[i]; re[i] = re[j]; re[j] = t;
        t = im[i]; im[i] = im[j]; im[j] = t;
      }
    }
    const sign = inverse ? 1 : -1;
    for (let size = 2; size <= n; size *= 2) {
      const half = size / 2;
      const step = n / size;
      for (let start = 0; start < n; start += size) {
        for (let k = 0; k < half; k++) {
          const wr = cos[k * step];
          const wi = sign * sin[k * step];
          const a = start + k;
          const b = a + half;
          const tr = re[b] * wr - im[b] * wi;
          const ti = re[b] * wi + im[b] * wr;
          re[b] = re[a] - tr; im[b] = im[a] - ti;
          re[a] += tr; im[a] += ti;
        }
      }
    }
  };
  ffts.set(n, transform);
  return transform;
}

const nextPow2 = (n) => 2 ** Math.ceil(Math.log2(Math.max(2, n)));

// Mean of each `factor` samples: the same low-pass and decimation for the file and the monitor.
function decimate(samples, factor) {
  const out = new Float32Array(Math.floor(samples.length / factor));
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let j = 0; j < factor; j++) sum += samples[i * factor + j];
    out[i] = sum / factor;
  }
  return out;
}

function squaresPrefix(samples) {
  const prefix = new Float64Array(samples.length + 1);
  for (let i = 0; i < samples.length; i++) prefix[i + 1] = prefix[i] + samples[i] * samples[i];
  return prefix;
}

function levelDb(samples) {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return 10 * Math.log10(sum / Math.max(1, samples.length) + 1e-12);
}

function ncc(a, b) {
  let ab = 0, aa = 0, bb = 0;
  for (let i = 0; i < a.length; i++) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return aa > 0 && bb > 0 ? ab / Math.sqrt(aa * bb) : 0;
}

// The signal is matched at two rates: FINE (the output's rate / 4) for the exact place, COARSE
// (/ 16) for the search over seconds of a song.
const FINE = 4;
const COARSE = 4;
const WINDOW_S = 0.2;
const HOP_S = 0.05;
const BLOCK_S = 0.02;
const MATCH = 0.6;        // a window's normalised correlation that counts as the song at that place
const BLOCK_MATCH = 0.5;  // the same for the 20 ms blocks walked back to where the match begins
const REPEAT_SCORE_GAP = 0.1;   // a match at the bar's place this close to the best counts as the bar's

/** A song decoded to mono at the output's rate, kept at the two matching rates. */
class SongSignal {
  constructor(file, rate) {
    const raw = execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-i", file, "-ac", "1", "-ar", String(rate), "-f", "s16le", "-"], { maxBuffer: 1 << 30 });
    const pcm = new Int16Array(raw.buffer, raw.byteOffset, raw.length >> 1);
    const floats = new Float32Array(pcm.length);
    for (let i = 0; i < pcm.length; i++) floats[i] = pcm[i] / 32768;
    this.fineRate = rate / FINE;
    this.coarseRate = this.fineRate / COARSE;
    this.fine = decimate(floats, FINE);
    this.coarse = decimate(this.fine, COARSE);
    this.coarsePrefix = squaresPrefix(this.coarse);
    this.duration = pcm.length / rate;
    this.whole = null;
    // Where the song is first heard (some begin with a second or two of near silence).
    const block = Math.round(BLOCK_S * this.fineRate);
    let first = 0;
    while (first + block < this.fine.length && levelDb(this.fine.subarray(first, first + block)) <= QUIET_DB + 10) first += block;
    this.firstSound = first / this.fineRate;
  }

  /** The coarse signal from `from` to `to` seconds, transformed for matching windows in it. */
  span(from, to) {
    const lo = Math.max(0, Math.floor(from * this.coarseRate));
    const hi = Math.min(this.coarse.length, Math.ceil(to * this.coarseRate));
    const size = nextPow2(hi - lo);
    const re = new Float64Array(size);
    const im = new Float64Array(size);
    re.set(this.coarse.subarray(lo, hi));
    fftOf(size)(re, im, false);
    return { lo, hi, size, re, im };
  }

  wholeSpan() {
    this.whole ??= this.span(0, this.duration);
    return this.whole;
  }

  /** Where in `span` the coarse window `w` matches best, its start limited to `from`..`to`
   *  seconds: { at (seconds), score }. */
  find(span, w, from = 0, to = Infinity) {
    const { lo, hi, size } = span;
    const re = new Float64Array(size);
    const im = new Float64Array(size);
    re.set(w);
    const fft = fftOf(size);
    fft(re, im, false);
    for (let i = 0; i < size; i++) {
      const a = span.re[i], b = span.im[i], c = re[i], d = im[i];
      re[i] = a * c + b * d;
      im[i] = b * c - a * d;
    }
    fft(re, im, true);
    let own = 0;
    for (const s of w) own += s * s;
    const first = Math.max(lo, Math.floor(from * this.coarseRate));
    const last = Math.min(hi - w.length, Math.ceil(to * this.coarseRate));
    let best = { at: null, score: 0 };
    for (let k = first; k <= last; k++) {
      const energy = this.coarsePrefix[k + w.length] - this.coarsePrefix[k];
      if (energy <= own * 1e-3) continue;
      const score = re[k - lo] / size / Math.sqrt(own * energy);
      if (score > best.score) best = { at: k / this.coarseRate, score };
    }
    return best;
  }

  /** The fine sample of the song nearest `seconds` where the fine window `w` matches best. */
  refine(w, seconds) {
    const centre = Math.round(seconds * this.fineRate);
    let best = { index: centre, score: -1 };
    for (let i = centre - 2 * COARSE; i <= centre + 2 * COARSE; i++) {
      if (i < 0 || i + w.length > this.fine.length) continue;
      const score = ncc(w, this.fine.subarray(i, i + w.length));
      if (score > best.score) best = { index: i, score };
    }
    return best;
  }

  /** The level of the song from `from` to `to` seconds. */
  level(from, to) {
    return levelDb(this.fine.subarray(Math.floor(from * this.fineRate), Math.ceil(to * this.fineRate)));
  }
}

/** The output's monitor, recorded for the whole run at the output's rate and kept at the fine
 *  matching rate, each sample with the time it sounded (this program's performance.now(): a
 *  block's arrival is its last sample's time). A null output's monitor delivers blocks only
 *  while something plays, so time runs by blocks, not by samples. */
class Monitor {
  constructor(env, rate) {
    this.rate = rate;
    this.fineRate = rate / FINE;
    this.samples = new Float32Array(1 << 22);
    this.length = 0;
    this.blocks = [];  // { first: index of its first fine sample, at: that sample's time }
    this.loud = [];    // the times of 20 ms blocks above QUIET_DB
    this.carry = [];
    this.child = spawn("parec", ["-d", "out.monitor", "--format=s16le", `--rate=${rate}`, "--channels=1", "--raw", "--latency-msec=20"], { env, stdio: ["ignore", "pipe", "ignore"] });
    let odd = null;
    this.child.stdout.on("data", (data) => {
      const at = performance.now();
      let bytes = odd ? Buffer.concat([odd, data]) : data;
      odd = bytes.length & 1 ? bytes.subarray(bytes.length - 1) : null;
      bytes = bytes.subarray(0, bytes.length & ~1);
      const pcm = new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
      this.#take(pcm, at);
    });
  }

  #take(pcm, at) {
    const raw = [...this.carry];
    for (const s of pcm) raw.push(s / 32768);
    const made = Math.floor(raw.length / FINE);
    this.carry = raw.slice(made * FINE);
    if (!made) return;
    while (this.length + made > this.samples.length) {
      const grown = new Float32Array(this.samples.length * 2);
      grown.set(this.samples.subarray(0, this.length));
      this.samples = grown;
    }
    const first = this.length;
    for (let i = 0; i < made; i++) {
      let sum = 0;
      for (let j = 0; j < FINE; j++) sum += raw[i * FINE + j];
      this.samples[this.length++] = sum / FINE;
    }
    const step = 1000 / this.fineRate;
    // The block's last raw sample sounded at its arrival.
    const start = at - (made * FINE + this.carry.length - 1) * (1000 / this.rate);
    this.blocks.push({ first, at: start });
    const block = Math.round(BLOCK_S * this.fineRate);
    for (let i = first; i < this.length; i += block) {
      if (levelDb(this.samples.subarray(i, Math.min(this.length, i + block))) > QUIET_DB) this.loud.push(start + (i - first) * step);
    }
  }

  #block(index) {
    let lo = 0, hi = this.blocks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.blocks[mid].first <= index) lo = mid;
      else hi = mid - 1;
    }
    return this.blocks[lo];
  }

  timeOf(index) {
    const block = this.#block(index);
    return block.at + ((index - block.first) * 1000) / this.fineRate;
  }

  /** The first sample that sounded at `time` or later (the length when none has yet). */
  indexAt(time) {
    let lo = 0, hi = this.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.timeOf(mid) < time) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  window(index, seconds) {
    return this.samples.subarray(index, index + Math.round(seconds * this.fineRate));
  }

  lastLoud() {
    return this.loud.at(-1) ?? -Infinity;
  }

  stop() {
    this.child.kill();
  }
}

// ------------------------------------------------------------------ hearing

const seconds = (s) => (s === null || s === undefined ? "?" : `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, "0")}`);

/** What sounds from `at` (this program's clock) for two windows: silence, or where in `song`
 *  it begins, looked for near `near` seconds first and in the whole song when not there. Waits
 *  for the monitor to have it. */
async function heardAt(monitor, song, at, near = null) {
  await waitFor("the monitor's sound of that moment", async () => (monitor.length && monitor.timeOf(monitor.length - 1) >= at + WINDOW_S * 2000)
    || performance.now() > at + 1000 + WINDOW_S * 2000, 5000);
  const index = monitor.indexAt(at);
  const w = monitor.window(index, WINDOW_S * 2);
  if (w.length < WINDOW_S * monitor.fineRate || levelDb(w) <= QUIET_DB) return { silent: true };
  const coarse = decimate(w, COARSE);
  let found = { at: null, score: 0 };
  // The closest place first: much music repeats itself a few seconds on.
  if (near !== null) found = song.find(song.span(near - 2, near + 2), coarse);
  if (near !== null && found.score < MATCH) found = song.find(song.span(near - 5, near + 5), coarse);
  if (found.score < MATCH) found = song.find(song.wholeSpan(), coarse);
  return found.score < MATCH ? { silent: false, place: null, score: found.score } : { silent: false, place: found.at, score: found.score, window: coarse };
}

/** When the sound of `song` from about `place` seconds starts after `clickAt` (this program's
 *  clock): { ms, place (where the match starts), score }, or { ms: null, what } when it is not
 *  heard there within GIVE_UP_MS. A match that began before the click is older sound that
 *  happens to match and is passed over. */
async function heardFrom(monitor, song, clickAt, place) {
  const giveUp = clickAt + GIVE_UP_MS;
  const span = song.span(place - 2, place + GIVE_UP_MS / 1000 + 2);
  const size = Math.round(WINDOW_S * monitor.fineRate);
  const hop = Math.round(HOP_S * monitor.fineRate);
  const block = Math.round(BLOCK_S * monitor.fineRate);
  let index = monitor.indexAt(clickAt);
  let loudSeen = false;
  let elsewhere = null;
  for (;;) {
    if (index + size > monitor.length) {
      if (performance.now() > giveUp + 500) break;
      await delay(20);
      continue;
    }
    const time = monitor.timeOf(index);
    if (time > giveUp) break;
    const w = monitor.samples.subarray(index, index + size);
    if (levelDb(w) > QUIET_DB) {
      loudSeen = true;
      const elapsed = (time - clickAt) / 1000;
      const found = song.find(span, decimate(w, COARSE), place - 2, place + elapsed + 1);
      if (found.score >= MATCH) {
        const exact = song.refine(w, found.at);
        // Walk back in 20 ms blocks while the sound before still matches the song before.
        let back = 0;
        while (back < 100 && index - (back + 1) * block >= 0 && exact.index - (back + 1) * block >= 0) {
          const from = index - (back + 1) * block;
          const heard = monitor.samples.subarray(from, from + block);
          const song_ = song.fine.subarray(exact.index - (back + 1) * block, exact.index - back * block);
          if (ncc(heard, song_) < BLOCK_MATCH) break;
          back++;
        }
        const startedAt = monitor.timeOf(index - back * block);
        const startPlace = (exact.index - back * block) / song.fineRate;
        if (startedAt >= clickAt - 10) {
          if (Math.abs(startPlace - place) <= AT_PLACE_S) return { ms: Math.round(startedAt - clickAt), place: startPlace, score: exact.score };
          elsewhere ??= { startPlace, ms: Math.round(startedAt - clickAt) };
        }
      }
    }
    index += hop;
  }
  const last = await heardAt(monitor, song, Math.min(performance.now(), giveUp) - WINDOW_S * 2000 - 100);
  const what = !loudSeen ? `silent for ${GIVE_UP_MS / 1000} s`
    : elsewhere ? `began at ${seconds(elsewhere.startPlace)} after ${elsewhere.ms} ms, not at the place`
    : last.silent ? "sound, but not from the place, then silence"
    : `sound from elsewhere: at the end ${last.place === null ? "not this song" : seconds(last.place)}`;
  return { ms: null, what, elsewhere: !!elsewhere };
}

/** A line's account of `heardFrom`'s answer. */
const told = (heard) => (heard.ms === null ? `NOT HEARD at the place (${heard.what})` : `heard after ${heard.ms} ms (from ${seconds(heard.place)})`);

/** The time from `clickAt` to the last sound before a second of silence, or null when it still
 *  sounds after GIVE_UP_MS. */
async function silentAfter(monitor, clickAt) {
  const last = () => Math.max(clickAt, monitor.lastLoud());
  try {
    await waitFor("silence", async () => performance.now() - last() > 1000, GIVE_UP_MS + 1000);
  } catch {
    return null;
  }
  return Math.round(last() - clickAt);
}

// ------------------------------------------------------------------ the page

// The seeks the bar makes: its value at each "change", before the bar's own handler.
const WATCH_SEEKS = `(() => {
  if (globalThis.benchSeeks) return true;
  globalThis.benchSeeks = [];
  document.addEventListener("change", (e) => {
    if (e.target?.matches?.('#player-bar input[data-id="seek"]')) benchSeeks.push(Number(e.target.value));
  }, true);
  // What each press landed on, for the account of a click that made no seek.
  globalThis.benchPresses = [];
  for (const type of ["pointerdown", "pointerup", "click"]) {
    document.addEventListener(type, (e) => {
      const hit = e.target?.closest?.("[data-id]");
      benchPresses.push(\`\${type} \${hit?.getAttribute("data-id") ?? e.target?.tagName ?? "?"} \${Math.round(e.clientX)},\${Math.round(e.clientY)}\`);
      if (benchPresses.length > 12) benchPresses.shift();
    }, true);
  }
  return true;
})()`;

const BAR = `(() => {
  const box = (e) => { const r = e?.getBoundingClientRect(); return r && r.width > 0 ? { x: r.left, y: r.top, width: r.width, height: r.height } : null; };
  const bar = document.getElementById("player-bar");
  return {
    seek: box(bar?.querySelector('input[data-id="seek"]')),
    play: box(bar?.querySelector('[data-id="play"]')),
    playing: bar?.querySelector('[data-id="play"] [data-icon]')?.getAttribute("data-icon") === "pause.fill",
    times: [...(bar?.querySelectorAll(".seek-row .time") ?? [])].map((e) => e.textContent),
  };
})()`;

// The songs view as it stands, for a row that could not be reached.
const SONGS_VIEW = `(() => {
  const body = document.querySelector('[data-view="songs"] .vtable-body');
  return body && { rows: body.querySelectorAll(".vtable-row[data-track-id]").length, scrollTop: body.scrollTop, scrollHeight: body.scrollHeight, clientHeight: body.clientHeight,
    shown: [...document.querySelectorAll("[data-view]")].filter((e) => e.getBoundingClientRect().width > 0).map((e) => e.getAttribute("data-view")) };
})()`;

// The song's row in the songs view, scrolled into the view: the middle of its title.
const songRow = (id) => `(() => {
  const body = document.querySelector('[data-view="songs"] .vtable-body');
  if (!body) return null;
  const row = body.querySelector('.vtable-row[data-track-id="${id}"]');
  const box = body.getBoundingClientRect();
  const title = row?.querySelector(".row-title")?.getBoundingClientRect();
  const point = title && title.width > 0 ? { x: title.left + title.width / 2, y: title.top + title.height / 2 } : null;
  // Shown when its title is inside the list (above a horizontal scroll bar).
  if (point && title.top >= box.top && title.bottom <= box.top + body.clientHeight) return point;
  // Not laid out, or outside the view: its row to the list's middle, or the list on by half.
  const end = body.scrollHeight - body.clientHeight;
  body.scrollTop = row ? body.scrollTop + (row.getBoundingClientRect().top - box.top) - body.clientHeight / 2
    : body.scrollTop >= end - 1 ? 0 : body.scrollTop + body.clientHeight / 2;
  return null;
})()`;

// ------------------------------------------------------------------ the run

const folder = mkdtempSync(path.join(tmpdir(), "wavecask-player-seek-"));
const { xvfb, display } = await startXvfb("1600x1000");
const wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
const busDaemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
const bus = await new Promise((resolve) => busDaemon.stdout.once("data", (d) => resolve(String(d).trim())));
const pulse = await new PulseServer().start();
const rate = Number(/\t(\d+)Hz/.exec(execFileSync("pactl", ["list", "short", "sinks"], { env: pulse.env, encoding: "utf8" }))?.[1] ?? 44100);
const monitor = new Monitor(pulse.env, rate);

const root = path.join(folder, "root");
const music = path.join(root, "Music", "Wavecask");
mkdirSync(music, { recursive: true });
for (const f of oggs) copyFileSync(path.join(MUSIC, f), path.join(music, f));
execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-i", path.join(MUSIC, "knalgan_theme.ogg"), "-map_metadata", "0:s:0", "-metadata", "title=Knalgan Theme (MP3)",
  "-c:a", "libmp3lame", "-q:a", "2", path.join(music, "knalgan_theme.mp3")]);
for (const song of SONGS) {
  song.path = path.join(music, song.file);
  song.signal = new SongSignal(song.path, rate);
}

// The application and ffplay while they run, for an interrupted run to end.
const running = new Set();

const rng = (() => {
  let seed = Number(argument("--seed") ?? 51);
  return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
})();

/** A random place of `song` at least 20 s from `from`, away from its ends, where it is loud. */
function randomPlace(signal, from) {
  const d = signal.duration;
  for (let i = 0; ; i++) {
    const place = 5 + rng() * (d - 25);
    if (Math.abs(place - from) < 20 && i < 200) continue;
    if (signal.level(place, place + 2) > -35 || i >= 200) return place;
  }
}

const sorted = (list) => [...list].sort((a, b) => a - b);
const median = (list) => (list.length ? sorted(list)[Math.floor((list.length - 1) / 2)] : null);
const verdict = (ok) => (ok ? "ok" : "MISSED");

/** One player measured: the app's window or ffplay. Each result list holds ms (null: never). */
function results() {
  return { playing: [], paused: [], silent: [], resumed: [], bar: [], unplaced: 0, repeats: 0, once: 0, again: 0, quiet: 0 };
}

async function appRun() {
  const out = results();
  const port = await inspectorPort();
  const app = new RunningApp({
    headless: false,
    root,
    env: { DISPLAY: display, WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: bus, PULSE_SERVER: pulse.server, GDK_SCALE: "1", WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
  });
  await app.start().finally(() => app.child && running.add(app.child));
  const xtest = await XTestSession.start(folder, display);
  let inspector = null;
  try {
    const tracks = await waitFor("the library's scan", async () => {
      const list = await app.invoke("library_tracks").catch(() => []);
      return list.length === oggs.length + 1 ? list : null;
    }, 180000);
    for (const song of SONGS) song.id = tracks.find((t) => path.basename(t.filePath ?? "") === song.file)?.id;
    inspector = await Inspector.connect(port, "/index.html");
    const messages = await inspector.collectConsole();
    const toScreen = await pageOnScreen(inspector, display);
    await waitFor("the seek watch", () => inspector.evaluate(WATCH_SEEKS).catch(() => false), 30000);
    const page = () => inspector.evaluate(PLAYER_NOW).catch((error) => ({ unreadable: error.message }));
    // The starts the player made again since the last look (a load whose time stood still, or
    // that did not bring its media): told on the next line printed, the step's own or, for one
    // that came while what followed the step was looked at, the next step's.
    const madeAgain = () => {
      const again = messages.filter((m) => m.level === "warning" && /neu (gestartet|geladen)/.test(m.text));
      for (const m of again) messages.splice(messages.indexOf(m), 1);
      out.again += again.length;
      // Which watch made it again: the first words of its warning.
      return again.length ? `; made again by the player ×${again.length} (${again.map((m) => m.text.split(",")[0]).join("; ")})` : "";
    };
    const report = async (what) => {
      console.log(`  ${what}${madeAgain()}; page: ${JSON.stringify(await page())}`);
      const recent = messages.splice(0).filter((m) => m.level === "warning" || m.level === "error").slice(-6);
      if (recent.length) console.log(`  console: ${JSON.stringify(recent)}`);
    };
    const bar = () => waitFor("the player bar", () => inspector.evaluate(BAR).then((b) => (b.seek && b.play ? b : null)).catch(() => null), 15000);
    const state = () => inspector.evaluate("wavecaskPlayer.state()");
    const centre = (box) => toScreen({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

    // The element's time at a moment (the middle of the inspector's round trip) against what
    // sounds then. A stretch of sound that matches no one place of the song (a passage the
    // matcher cannot place, or a click in the sound) is looked at again 0.3 s on, twice at the
    // most; silence is a miss at once, sound at another place is looked at once more (below).
    // Traces of 40 seeks showed such windows alone between looks that agreed with the bar
    // within 0.05 s. Silence where the song itself is as quiet at the bar's place is looked at
    // again too; after three such looks the check is left out (counted apart): it cannot tell
    // a place.
    const barCheck = async (song, label) => {
      let seen = await lookAt(song, label);
      if (seen.quiet) {
        out.quiet++;
        console.log(`  ${label}: silence at the bar's ${seconds(seen.now.currentTime)}, where the song is as quiet: not judged`);
        return null;
      }
      // A place far from the bar heard in one window of 0.2 s is looked at once more 0.3 s on,
      // and counts at the bar's place (counted apart) only when that look hears the bar's
      // place: a run heard one window of Knalgan Theme's MP3 at 1:44.2 with the bar at 3:36.2,
      // a passage of the same music (their windows correlate 0.71-0.74 in the file) that the
      // graph had never been handed in that load. A graph that plays another place goes on
      // doing so, and is a miss.
      if (seen.off !== null && Math.abs(seen.off) > BAR_GOAL_S) {
        await delay(300);
        const again = await lookAt(song, label);
        if (!again.quiet && again.off !== null && Math.abs(again.off) <= BAR_GOAL_S) {
          out.once++;
          console.log(`  ${label}: the bar at ${seconds(seen.now.currentTime)}, heard ${seconds(seen.now.currentTime + seen.off)} once, then the bar's place 0.3 s on (${again.off.toFixed(2)} s off): counted at the bar`);
          seen = again;
        }
      }
      const { now, heard, off } = seen;
      out.bar.push(off === null ? null : Math.abs(off));
      if (off === null || Math.abs(off) > BAR_GOAL_S) {
        await report(`${label}: the bar at ${seconds(now.currentTime)}, heard ${heard.silent ? "silence" : heard.place === null ? "sound that matches no one place of this song (a splice, or another song)" : seconds(now.currentTime + off)}`);
      }
      return off;
    };

    // One look: the bar's time, what sounds then and how far from the bar (null: silence or
    // no one place), or `quiet` where it cannot tell.
    const lookAt = async (song, label) => {
      let now, heard, quiet;
      for (let look = 1; ; look++) {
        const before = performance.now();
        now = await state();
        const at = (before + performance.now()) / 2;
        heard = await heardAt(monitor, song.signal, at - WINDOW_S * 1000, now.currentTime);
        quiet = heard.silent && song.signal.level(now.currentTime - WINDOW_S, now.currentTime + WINDOW_S) <= QUIET_DB + 10;
        if ((heard.silent && !quiet) || heard.place !== null || look === 3) break;
        if (!quiet) out.unplaced++;
        await delay(300);
      }
      if (quiet) return { now, quiet: true };
      let off = heard.place === null || heard.silent ? null : heard.place + WINDOW_S - now.currentTime;
      // Where the song repeats itself (a passage of Knalgan Theme recurs every second, its
      // windows a second apart correlating 0.95-0.99), the best match can be a repeat away: if
      // the window matches the song at the bar's place about as well, the look cannot tell.
      if (off !== null && Math.abs(off) > BAR_GOAL_S) {
        const barPlace = now.currentTime - WINDOW_S;
        const there = song.signal.find(song.signal.span(barPlace - 1, barPlace + 1 + WINDOW_S), heard.window, barPlace - BAR_GOAL_S, barPlace + BAR_GOAL_S);
        if (there.score >= MATCH && there.score >= heard.score - REPEAT_SCORE_GAP) {
          out.repeats++;
          console.log(`  ${label}: the bar at ${seconds(now.currentTime)}, heard ${seconds(heard.place + WINDOW_S)} or, as well (${there.score.toFixed(2)} against ${heard.score.toFixed(2)}), ${seconds(there.at + WINDOW_S)}: counted at the bar`);
          off = there.at - barPlace;
        }
      }
      return { now, heard, off, quiet: false };
    };

    // What is heard against the bar, and how far the bar went, every 0.2 s for --trace seconds.
    const trace = async (song, label) => {
      const samples = [];
      const end = performance.now() + traceSeconds * 1000;
      while (performance.now() < end) {
        const before = performance.now();
        const now = await inspector.evaluate("({ ...wavecaskPlayer.state(), media: wavecaskPlayer.media() })");
        const e = now.media.equalised;
        const how = `${e.readyState}${e.seeking ? "s" : ""}${e.paused ? "p" : ""}`;
        samples.push({ at: (before + performance.now()) / 2, bar: now.currentTime, raw: e.currentTime, how: how === "4" ? "" : `(${how})`, lead: now.media.lead });
        await delay(200);
      }
      const rows = [];
      for (const s of samples) {
        const heard = await heardAt(monitor, song.signal, s.at - WINDOW_S * 1000, s.bar);
        const off = heard.silent ? "silent" : heard.place === null ? "?" : (heard.place + WINDOW_S - s.bar).toFixed(2);
        rows.push(`${((s.at - samples[0].at) / 1000).toFixed(1)}/${(s.bar - samples[0].bar).toFixed(1)}/${(s.raw - s.bar).toFixed(2)}:${off}${s.how}`);
      }
      console.log(`  trace ${label} from ${seconds(samples[0]?.bar)} (elapsed/bar moved/element−bar:heard−bar): ${rows.join(" ")}; the lead: ${samples.at(-1)?.lead}`);
    };

    const start = async (song) => {
      let press = null;
      for (let tries = 1; press === null; tries++) {
        const point = toScreen(await waitFor(`${song.file}'s row`, () => inspector.evaluate(songRow(song.id)).catch(() => null), 30000));
        [press] = await xtest.doubleClick(point, 80);
        if (!(await waitFor(`${song.file} playing`, async () => (await state()).track === song.id, 15000).catch(() => false))) {
          await report(`app: a double-click on ${song.file}'s row did not play it`);
          if (tries === 3) throw new Error(`${song.file} could not be played`);
          press = null;
        }
      }
      const heard = await heardFrom(monitor, song.signal, press, song.signal.firstSound);
      if (heard.ms === null) await report(`${song.file} did not start: ${heard.what}`);
    };

    // After a seek: what the page did when it was not heard at its place, and the song started
    // again; else the bar's time against what is heard a moment later.
    const onward = async (song, heard, label) => {
      if (heard.ms === null) {
        await report("  not heard");
        await start(song);
      } else if (traceSeconds) await trace(song, label);
      else {
        await delay(300 + rng() * 1500);
        await barCheck(song, label);
      }
    };

    // Clicks the seek bar at `fraction`; answers the press's receipt and the place the bar took.
    const clickBar = async (song, fraction) => {
      const { seek } = await bar();
      const before = await inspector.evaluate("benchSeeks.length");
      // The knob's centre runs from half its width to the width less that: a click placed on the
      // bare width took places meant for 5 s to the song's first second.
      const point = toScreen({ x: seek.x + KNOB_PX / 2 + fraction * (seek.width - KNOB_PX), y: seek.y + seek.height / 2 });
      const [press] = await xtest.click(point);
      // Wrapped: a seek to the very start (0) is an answer too.
      const seen = await waitFor("the bar's seek", () => inspector.evaluate(`benchSeeks.length > ${before} ? [benchSeeks.at(-1)] : null`), 5000).catch(() => null);
      const value = seen === null ? null : seen[0];
      return { press, place: value === null ? null : (value / 1000) * song.signal.duration };
    };

    const clickPlay = async () => {
      const { play } = await bar();
      const [press] = await xtest.click(centre(play));
      return press;
    };

    const seekCounts = shares(seekCount);
    const pausedCounts = shares(pausedCount);
    for (const [n, song] of SONGS.entries()) {
      if (!song.id) {
        console.log(`app: ${song.file} is not in the library`);
        continue;
      }
      try {
        await start(song);
      } catch (error) {
        await report(`app: ${song.file} skipped: ${error.message}; the songs view: ${JSON.stringify(await inspector.evaluate(SONGS_VIEW).catch(() => null))}`);
        continue;
      }
      // The song a step measures, playing: else it is started again (a double-click that
      // reached a neighbouring row, the queue gone on to the next song).
      const own = async () => {
        const now = await state();
        if (now.track === song.id && now.playing) return;
        await report(`app: ${song.file} not playing before the step: started again`);
        await start(song);
      };
      for (let i = 0; i < seekCounts[n]; i++) {
        await own();
        const from = (await state()).currentTime;
        const { press, place } = await clickBar(song, randomPlace(song.signal, from) / song.signal.duration);
        if (place === null) {
          await report(`app, ${song.file}: a click on the bar made no seek (presses: ${JSON.stringify(await inspector.evaluate("benchPresses").catch(() => null))})`);
          out.playing.push({ ms: null, file: song.file });
          continue;
        }
        const heard = await heardFrom(monitor, song.signal, press, place);
        out.playing.push({ ms: heard.ms, file: song.file, elsewhere: heard.elsewhere });
        console.log(`app, ${song.file}, playing: ${seconds(from)} → ${seconds(place)}: ${told(heard)}${madeAgain()}`);
        await onward(song, heard, "after the seek");
      }
      for (let i = 0; i < pausedCounts[n]; i++) {
        await own();
        const pauseAt = await clickPlay();
        const silent = await silentAfter(monitor, pauseAt);
        const from = (await state()).currentTime;
        const first = await clickBar(song, randomPlace(song.signal, from) / song.signal.duration);
        const { place } = await clickBar(song, randomPlace(song.signal, first.place ?? from) / song.signal.duration);
        // A listener takes a moment before Play, as after a pause (up to 2 s).
        await delay(rng() * 2000);
        const playAt = await clickPlay();
        const heard = place === null ? { ms: null, what: "the click on the bar made no seek" } : await heardFrom(monitor, song.signal, playAt, place);
        out.paused.push({ ms: heard.ms, file: song.file, elsewhere: heard.elsewhere });
        console.log(`app, ${song.file}, paused at ${seconds(from)} (silent after ${silent ?? "never"} ms) → ${seconds(first.place)} → ${seconds(place)}, Play: ${told(heard)}${madeAgain()}`);
        await onward(song, heard, "after the paused seek");
      }
    }

    // Pause and resume, half the cycles on the Ogg, half on the MP3, each where the one before
    // left off. A song not heard playing when a cycle begins (a resume that stayed silent) is
    // started again at a random place, so that one stuck resume does not fail every cycle after.
    const playAgain = async (song) => {
      await start(song);
      const { press, place } = await clickBar(song, randomPlace(song.signal, 0) / song.signal.duration);
      if (place !== null) await heardFrom(monitor, song.signal, press, place);
    };
    // Playing, heard, and at a loud passage of the song, so that silence is the pause's.
    const pausable = async (song) => {
      const now = await state();
      return now.track === song.id && now.playing && performance.now() - monitor.lastLoud() < 200 && song.signal.level(now.currentTime, now.currentTime + 1.5) > -30;
    };
    for (let i = 0; i < cycleCount; i++) {
      const song = SONGS[i < cycleCount / 2 ? 0 : 1];
      if (i === 0 || i === Math.ceil(cycleCount / 2)) await playAgain(song);
      await delay(500 + rng() * 1500);
      if (!(await waitFor("the song heard at a loud passage", () => pausable(song), 20000).catch(() => false))) {
        await report(`app, cycle ${i + 1}: ${song.file} not heard playing before Pause: started again`);
        await playAgain(song);
        await waitFor("the song heard at a loud passage", () => pausable(song), 20000).catch(() => false);
      }
      const pauseAt = await clickPlay();
      const silent = await silentAfter(monitor, pauseAt);
      out.silent.push({ ms: silent, file: song.file });
      const paused = await state();
      const wait = 500 + rng() * 1500;
      await delay(wait);
      const playAt = await clickPlay();
      const heard = await heardFrom(monitor, song.signal, playAt, paused.currentTime);
      out.resumed.push({ ms: heard.ms, file: song.file, elsewhere: heard.elsewhere });
      console.log(`app, cycle ${i + 1} (${song.file}): Pause at ${seconds(paused.currentTime)}: ${silent === null ? `NOT SILENT in ${GIVE_UP_MS / 1000} s` : `silent after ${silent} ms`}; Play ${Math.round(wait)} ms later: ${told(heard)}${madeAgain()}`);
      if (silent === null) await report("  not silent");
      if (heard.ms === null) {
        await report("  not heard");
        await playAgain(song);
      } else if (traceSeconds) await trace(song, "after the resume");
      else {
        await delay(300 + rng() * 700);
        await barCheck(song, "after the resume");
      }
    }
    if ((await state()).playing) await clickPlay();
  } finally {
    inspector?.close();
    xtest.close();
    await app.stop();
  }
  return out;
}

async function ffplayRun() {
  const out = results();
  const xtest = await XTestSession.start(folder, display);
  let player = null;
  const quit = async () => {
    if (!player) return;
    player.kill("SIGKILL");
    await new Promise((resolve) => (player.exitCode !== null || player.signalCode !== null ? resolve() : player.once("exit", resolve)));
    player = null;
  };
  // ffplay's window: a right-click seeks to the fraction of the song its x is of the width.
  const start = async (song) => {
    await quit();
    await waitFor("a quiet output", async () => performance.now() - monitor.lastLoud() > 500, 20000);
    const startedAt = performance.now();
    player = spawn("ffplay", ["-nostats", "-loglevel", "error", "-window_title", "wc-reference", "-left", "40", "-top", "40", "-x", "1000", "-y", "120", song.path],
      { env: { ...pulse.env, DISPLAY: display, SDL_AUDIODRIVER: "pulseaudio" }, stdio: "ignore" });
    running.add(player);
    const window = await waitFor("ffplay's window", () => topLevelWindows(display, "wc-reference").find((w) => w.viewable), 30000);
    const heard = await heardFrom(monitor, song.signal, startedAt, song.signal.firstSound);
    if (heard.ms === null) console.log(`ffplay, ${song.file} did not start: ${heard.what}`);
    return window;
  };
  const clickAt = async (window, song, fraction) => {
    const x = Math.min(window.width - 1, Math.max(0, Math.round(fraction * window.width)));
    const [press] = await xtest.click({ x: window.x + x, y: window.y + Math.round(window.height / 2) }, 3);
    return { press, place: (x / window.width) * song.signal.duration };
  };
  // Where the song sounds at `at` (ffplay shows no time of its own).
  const placeAt = async (song, at, near) => {
    const heard = await heardAt(monitor, song.signal, at, near);
    return heard.place ?? near;
  };
  const placeNow = (song, near) => placeAt(song, performance.now() - WINDOW_S * 2000 - 100, near);
  try {
    const seekCounts = shares(seekCount);
    const pausedCounts = shares(pausedCount);
    for (const [n, song] of SONGS.entries()) {
      let window = await start(song);
      let from = await placeNow(song, 1);
      for (let i = 0; i < seekCounts[n]; i++) {
        const { press, place } = await clickAt(window, song, randomPlace(song.signal, from) / song.signal.duration);
        const heard = await heardFrom(monitor, song.signal, press, place);
        out.playing.push({ ms: heard.ms, file: song.file, elsewhere: heard.elsewhere });
        console.log(`ffplay, ${song.file}, playing: → ${seconds(place)}: ${told(heard)}`);
        await delay(300 + rng() * 1500);
        from = await placeNow(song, place);
      }
      for (let i = 0; i < pausedCounts[n]; i++) {
        const [pauseAt] = await xtest.key("space");
        const silent = await silentAfter(monitor, pauseAt);
        // ffplay plays on after a seek while paused: then the time counts from that click, the
        // only one on its bar.
        const seek = await clickAt(window, song, randomPlace(song.signal, from) / song.signal.duration);
        const { place } = seek;
        await delay(300);
        const resumedItself = performance.now() - monitor.lastLoud() < 200;
        const [playAt] = resumedItself ? [seek.press] : await xtest.key("space");
        const heard = await heardFrom(monitor, song.signal, playAt, place);
        out.paused.push({ ms: heard.ms, file: song.file, elsewhere: heard.elsewhere });
        console.log(`ffplay, ${song.file}, paused (silent after ${silent ?? "never"} ms) → ${seconds(place)}, ${resumedItself ? "playing on by itself" : "Play"}: ${told(heard)}`);
        await delay(300 + rng() * 1000);
        from = await placeNow(song, place);
      }
    }
    for (let i = 0; i < cycleCount; i++) {
      const song = SONGS[i < cycleCount / 2 ? 0 : 1];
      if (i === 0 || i === Math.ceil(cycleCount / 2)) {
        const window = await start(song);
        const { press, place } = await clickAt(window, song, randomPlace(song.signal, 0) / song.signal.duration);
        await heardFrom(monitor, song.signal, press, place);
      }
      await delay(500 + rng() * 1500);
      const before = performance.now() - WINDOW_S * 2000 - 100;
      const [pauseAt] = await xtest.key("space");
      const silent = await silentAfter(monitor, pauseAt);
      // ffplay shows no time: its place is where the sound stopped.
      const paused = (await placeAt(song, before, null)) + (pauseAt + (silent ?? 0) - before) / 1000;
      out.silent.push({ ms: silent, file: song.file });
      const wait = 500 + rng() * 1500;
      await delay(wait);
      const [playAt] = await xtest.key("space");
      const heard = await heardFrom(monitor, song.signal, playAt, paused);
      out.resumed.push({ ms: heard.ms, file: song.file, elsewhere: heard.elsewhere });
      console.log(`ffplay, cycle ${i + 1} (${song.file}): Pause: ${silent === null ? "NOT SILENT" : `silent after ${silent} ms`}; Play ${Math.round(wait)} ms later: ${told(heard)}`);
    }
  } finally {
    await quit();
    xtest.close();
  }
  return out;
}

// Everything the run started ends with it, also when it is interrupted.
const ending = () => {
  for (const child of running) child.kill("SIGKILL");
  monitor.stop();
  wm.kill();
  xvfb.kill();
  busDaemon.kill();
  return pulse.stop().then(() => rmSync(folder, { recursive: true, force: true }));
};
for (const signal of ["SIGINT", "SIGTERM"]) process.once(signal, () => void ending().then(() => process.exit(130)));
let app = null;
let reference = null;
try {
  app = await appRun();
  // A trace looks at the app only.
  reference = traceSeconds ? results() : await ffplayRun();
} finally {
  await ending();
}

// Figures of a list of { ms } where null is never: how many, median and worst (never counts as
// worst, and as the median when it is half or more).
function figures(list) {
  const heard = sorted(list.map((e) => e.ms).filter((v) => v !== null));
  const never = list.length - heard.length;
  const all = [...heard, ...Array(never).fill(Infinity)];
  const med = median(all);
  const ms = (v) => (v === null ? "—" : v === Infinity ? "never" : `${v} ms`);
  const elsewhere = list.filter((e) => e.elsewhere).length;
  const nevers = never ? ` (${never} of ${list.length} never${elsewhere ? `, ${elsewhere} of them began more than ${AT_PLACE_S} s from the place` : ""})` : "";
  return { n: list.length, never, median: med, worst: all.at(-1) ?? null, text: `median ${ms(med)}, worst ${ms(all.at(-1) ?? null)}${nevers}` };
}
// The monitor tells a time to about 20 ms (its blocks): a smaller time is taken as 20 ms.
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) ? `${(Math.max(a, 20) / Math.max(b, 20)).toFixed(1)}×` : "—");

console.log(`\nmachine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}; application ${appPath}`);
for (const [key, label, medianGoal, worstGoal] of [
  ["playing", "seek while playing, click to the sound at the place", HEARD_MEDIAN_GOAL_MS, HEARD_WORST_GOAL_MS],
  ["paused", "seek after a pause, Play to the sound at the place (ffplay plays on after a seek: from its click)", HEARD_MEDIAN_GOAL_MS, HEARD_WORST_GOAL_MS],
  ["silent", "Pause to silence", SILENT_GOAL_MS, SILENT_GOAL_MS],
  ["resumed", "Play after a pause to the sound at the place it paused", RESUME_GOAL_MS, RESUME_GOAL_MS],
]) {
  const mine = figures(app[key]);
  const tool = figures(reference[key]);
  const goals = medianGoal === worstGoal ? `goal: each ≤ ${worstGoal} ms ${verdict(mine.n > 0 && mine.worst <= worstGoal)}`
    : `goal: median ≤ ${medianGoal} ms ${verdict(mine.n > 0 && mine.median <= medianGoal)}, worst ≤ ${worstGoal} ms ${verdict(mine.n > 0 && mine.worst <= worstGoal)}`;
  console.log(`${label}: ${mine.n} times, ${mine.text} (${goals}); ffplay: ${tool.text}; ratio of medians ${ratio(mine.median, tool.median)}`);
  for (const song of SONGS) {
    const own = app[key].filter((e) => e.file === song.file);
    if (own.length && own.length < mine.n) console.log(`  ${song.file}: ${figures(own).text}; ffplay ${figures(reference[key].filter((e) => e.file === song.file)).text}`);
  }
}
const bar = app.bar;
const off = sorted(bar.filter((v) => v !== null));
const wide = bar.filter((v) => v === null || v > BAR_GOAL_S).length;
console.log(`heard against the bar's time after each seek and resume: ${bar.length} looks, median ${median(off)?.toFixed(2) ?? "—"} s, worst ${bar.includes(null) ? "silence or another place" : `${off.at(-1)?.toFixed(2)} s`}; ${wide} beyond ${BAR_GOAL_S} s (goal: none) ${verdict(bar.length > 0 && wide === 0)}; ${app.unplaced} windows matched no one place and were looked at again; ${app.repeats} matched a repeat of the song as well as the bar's place and counted there; ${app.once} heard a place far from the bar once and the bar's place 0.3 s on, counted there`);
console.log(`looks left out, silence where the song is as quiet: ${app.quiet}`);
console.log(`starts the player made again (their time stood still, or their media did not come): ${app.again}`);
process.exit(0);
