// How soon the first song after a launch is heard when a user double-clicks it, in the real
// WebKitGTK window on a private X server (with openbox) with a private session bus and a
// private PulseAudio (null output), a library of 41 Ogg songs, each a tone of its own pitch:
// --launches (20 by default) starts of the application, each from a root of its own whose
// library an earlier start scanned there (the user's library as it is after the first start:
// every stored path inside that root, so the start-up scan finds nothing new and the list
// stays as it first shows). As soon as the songs view shows its first
// row (read through the engine's inspector, WEBKIT_INSPECTOR_HTTP_SERVER), a double-click
// on that row's title goes through the X server's XTest, sent by one small program started
// for each launch before the list shows (bench/xtest.mjs, XTestSession), which tells when the
// server had each event (XSync, then CLOCK_MONOTONIC, the clock of this program's
// performance.now()). Every time below counts from the server's receipt of an event, so no
// program start is part of it. Measured per launch:
//  - whether anything was heard on the output's monitor from the press to the application's
//    end (a launch counts as silent only when nothing was; any sound before the press is told
//    apart), which song it was (the pitch of what was heard) against the song of the row the
//    double-click landed on, and the time from the first press reaching the server to sound;
//  - how late the page answered the input: from the server's receipt to the page's handler of
//    the first press, and the latest of the four presses and releases, each against its own
//    receipt (this program's clock carried into the page's through the wall clock both read,
//    see pageClockOffset; neither the page's time origin nor an event's own stamp is a
//    wall-clock time in this engine);
//  - the same for a pointer move a moment later, on the playing and otherwise idle page;
//  - whether the two clicks reached the page as a double-click.
// A launch that is silent or plays another song than the one clicked prints where its presses
// landed and what the page, its player and the application were doing (see silentStart).
// paplay (a general-purpose player) playing the same file into the same output, measured the
// same way in the same run, is the reference. Goals: every launch plays the song clicked;
// median at most 1.0 s and worst at most 2.0 s from the click to sound; input answered within
// 100 ms.
//   node bench/first_song.mjs [--launches 20]
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, hasProgram, inspectorPort, startXvfb, waitFor } from "../web/e2e/harness.mjs";
import { PulseServer } from "../web/e2e/pulse.mjs";
import { Inspector } from "../web/e2e/inspector.mjs";
import { PLAYER_NOW, SHOWN_FIRST_ROW, firstSongRow, pageOnScreen } from "../web/e2e/first-row.mjs";
import { XTestSession } from "./xtest.mjs";

// Node 20 has its WebSocket client behind a flag.
if (typeof WebSocket === "undefined") {
  const again = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings", ...process.argv.slice(1)], { stdio: "inherit" });
  process.exit(again.status ?? 1);
}

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  const value = at < 0 ? NaN : Number(process.argv[at + 1]);
  return Number.isFinite(value) ? value : fallback;
};
const launches = option("--launches", 20);
const MEDIAN_GOAL_MS = 1000;
const WORST_GOAL_MS = 2000;
const INPUT_GOAL_MS = 100;
const GIVE_UP_MS = 15_000;
const GAP_MS = 80;  // between the two clicks

const missing = ["Xvfb", "openbox", "xdotool", "python3", "xwininfo", "pulseaudio", "parec", "paplay", "dbus-daemon", "ffmpeg"].filter((p) => !hasProgram(p));
if (missing.length) {
  console.log(`not installed: ${missing.join(", ")}`);
  process.exit(1);
}

const folder = mkdtempSync(path.join(tmpdir(), "wavecask-first-song-"));
const { xvfb, display } = await startXvfb("1280x800");
const wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
const busDaemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
const bus = await new Promise((resolve) => busDaemon.stdout.once("data", (d) => resolve(String(d).trim())));
const pulse = await new PulseServer().start();
const songs = path.join(folder, "songs");
mkdirSync(songs, { recursive: true });
// Song n (from 1) is a tone of its own pitch, which tells which song the output played.
const SONGS = 41;
const pitchOf = (n) => 300 + 10 * (n - 1);
for (let n = 1; n <= SONGS; n++) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${pitchOf(n)}:sample_rate=44100:d=60`,
    "-metadata", `title=Song ${String(n).padStart(2, "0")}`, "-metadata", "artist=Bench", "-c:a", "libvorbis", path.join(songs, `song-${n}.ogg`)]);
}

// One recording of the output's monitor for the whole run: each loud block's arrival. A null
// output's monitor delivers blocks only while something plays, so a recorder started anew for
// each look would add its own start-up to every measurement. While a launch runs, its loud
// blocks are kept too (`heardNow`), to tell whether and what it played over its whole time.
const MONITOR_RATE = 8000;
const monitor = spawn("parec", ["-d", "out.monitor", "--format=s16le", "--rate=" + MONITOR_RATE, "--channels=1", "--raw", "--latency-msec=20"], { env: pulse.env });
let lastLoudAt = 0;
const loudWaiters = new Set();
let heardNow = null;  // [{ at, samples }] while a launch runs
monitor.stdout.on("data", (d) => {
  const samples = new Int16Array(d.buffer.slice(d.byteOffset, d.byteOffset + (d.length & ~1)));
  let sum = 0;
  for (const s of samples) sum += (s / 32768) ** 2;
  if (10 * Math.log10(sum / Math.max(1, samples.length) + 1e-12) <= -40) return;
  lastLoudAt = performance.now();
  heardNow?.push({ at: lastLoudAt, samples });
  for (const waiter of loudWaiters) waiter(lastLoudAt);
});

// Which song the loud blocks `heard` carry: the song whose pitch holds the most of up to a
// second of them, from 0.2 s after the first (past any fade-in), and what share of their power
// that pitch holds (about 1 for a song's tone alone, far less for a mix or noise). The
// pitches lie 10 Hz apart; a second of sound tells them apart by about 1 Hz.
function songHeard(heard) {
  const all = new Float64Array(heard.reduce((n, b) => n + b.samples.length, 0));
  let at = 0;
  for (const block of heard) { all.set(block.samples, at); at += block.samples.length; }
  const skip = all.length > MONITOR_RATE / 2 ? MONITOR_RATE / 5 : 0;
  const x = all.subarray(skip, skip + MONITOR_RATE);
  if (x.length < MONITOR_RATE / 10) return null;
  const hann = (i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (x.length - 1));
  let energy = 0;
  for (const v of x) energy += v * v;
  // Goertzel's filter at each song's pitch over the windowed samples.
  const powerAt = (frequency) => {
    const c = 2 * Math.cos((2 * Math.PI * frequency) / MONITOR_RATE);
    let s1 = 0, s2 = 0;
    for (let i = 0; i < x.length; i++) { const s0 = x[i] * hann(i) + c * s1 - s2; s2 = s1; s1 = s0; }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  let best = null;
  for (let n = 1; n <= SONGS; n++) {
    const power = powerAt(pitchOf(n));
    if (!best || power > best.power) best = { song: n, power };
  }
  // A tone of amplitude A over N samples through a Hann window: power (A N / 4)², energy A² N / 2.
  return { song: best.song, share: Math.round((100 * (8 * best.power)) / (x.length * energy + 1e-9)) / 100, seconds: Math.round((10 * x.length) / MONITOR_RATE) / 10 };
}

// Whether a launch's output was the song its double-click landed on: that song's pitch holds
// most of what was heard.
const playedClicked = (run) => run.song !== null && run.song.share >= 0.5 && run.song.song === run.clicked;

// Milliseconds until the output sounds from the moment `act()` answers (performance.now()), or
// from its start when it answers nothing; null after GIVE_UP_MS.
async function heardAfter(act) {
  const t0 = performance.now();
  let resolveHeard;
  const heard = new Promise((resolve) => { resolveHeard = resolve; });
  const waiter = (at) => { if (at >= t0) resolveHeard(at); };
  loudWaiters.add(waiter);
  try {
    const from = (await act()) ?? t0;
    const at = await Promise.race([heard, new Promise((resolve) => setTimeout(() => resolve(null), GIVE_UP_MS))]);
    return at === null ? null : Math.round(at - from);
  } finally {
    loudWaiters.delete(waiter);
  }
}

async function untilQuiet() {
  await waitFor("a quiet output", async () => performance.now() - lastLoudAt > 500, 20000);
}

// The page's clock less this program's, through the system's wall clock that both read: each
// side takes the moment its Date.now() turns to the next millisecond against its own
// performance.now(), so the error is about a millisecond. (Reading the page's clock through the
// inspector instead was off by up to half the inspector's round trip, which is over 80 ms in
// this engine: a constant error of tens of milliseconds in every input figure.)
function wallLessMonotonic() {
  const start = Date.now();
  let now = start, at = 0;
  while (now === start) { at = performance.now(); now = Date.now(); }
  return now - at;
}

async function pageClockOffset(inspector) {
  const page = await inspector.evaluate(`(${wallLessMonotonic})()`);
  const own = wallLessMonotonic();
  // A moment of this program's clock t is the wall time t + own, and the page's clock reads
  // that wall time less page.
  return { offset: own - page };
}

// The page's mouse events from now on: type, the page's time at its handler, its click count.
// A pointer move while the song plays shows how soon the page answers when nothing else runs.
// A beat every few milliseconds while the page's own thread is free (benchBeats) tells whether
// a late answer was the page's own work or came before the page (window host, engine).
const WATCH_INPUT = `(() => {
  globalThis.benchInput = [];
  globalThis.benchBeats = [];
  const beat = () => { benchBeats.push(performance.now()); if (benchBeats.length < 50000) setTimeout(beat, 2); };
  beat();
  for (const type of ["mousedown", "mouseup", "click", "dblclick", "mousemove"]) {
    window.addEventListener(type, (e) => {
      const at = performance.now();
      const first = ${SHOWN_FIRST_ROW};
      const title = first?.querySelector(".row-title")?.getBoundingClientRect();
      benchInput.push({ type, at, detail: e.detail, x: e.clientX, y: e.clientY, first: first?.getAttribute("data-track-id") ?? null,
        target: e.target?.tagName + "." + (e.target?.getAttribute?.("class") ?? ""), row: e.target?.closest?.(".vtable-row")?.getAttribute("data-track-id") ?? null,
        title: title ? [Math.round(title.x + title.width / 2), Math.round(title.y + title.height / 2)] : null, window: [screenX, screenY, outerWidth, outerHeight] });
    }, true);
  }
  return true;
})()`;

// What the page and the back end were doing when a double-click played nothing: where the
// presses landed (page point, element, row; the first row's title and the window's place then,
// against the row's point and the window's place when they were read), the player's state, its
// media elements and the engine, the bar, the console's warnings and errors, the app's log.
const PAGE_NOW = `(() => ({
  ...${PLAYER_NOW},
  // What stood above the first row: the songs view's parts and where each was laid out.
  songsView: [...(document.querySelector('[data-view="songs"]')?.querySelectorAll(":scope > *, :scope > * > *") ?? [])].map((e) => {
    const box = e.getBoundingClientRect();
    return \`\${e.tagName}.\${e.className} \${Math.round(box.top)}+\${Math.round(box.height)}\${e.hidden ? " hidden" : ""}\`;
  }),
  viewport: [innerWidth, innerHeight, getComputedStyle(document.documentElement).zoom],
}))()`;

// Of the time from `from` to `to` (the page's clock), how much the page's own thread was busy:
// the parts of its pauses between beats longer than 10 ms that fall in between.
function pageBusy(beats, from, to) {
  let busy = 0;
  for (let i = 1; i < beats.length; i++) {
    if (beats[i] - beats[i - 1] <= 10) continue;
    busy += Math.max(0, Math.min(beats[i], to) - Math.max(beats[i - 1], from));
  }
  return Math.round(busy);
}

async function silentStart({ inspector, row, placed, input, messages, app }) {
  const page = await inspector.evaluate(PAGE_NOW).catch((error) => ({ unreadable: error.message }));
  const presses = input.filter((e) => e.type === "mousedown" || e.type === "dblclick")
    .map((e) => `${e.type} ${e.detail} at ${e.x},${e.y} on ${e.target} (row ${e.row}); first row shown then: ${e.first}, its title at ${e.title}, window ${e.window}`);
  return [
    `  silent start: row ${row.track}'s title read at ${Math.round(row.page.x)},${Math.round(row.page.y)}, window ${placed}`,
    ...presses.map((p) => `    ${p}`),
    `  page: ${JSON.stringify(page)}`,
    `  console: ${JSON.stringify(messages.filter((m) => m.level === "warning" || m.level === "error"))}`,
    `  log: ${app.output.trim().split("\n").slice(-10).join("\n    ")}`,
  ].join("\n");
}

// A user's library in a root of its own: the songs in its music folder, scanned there by a
// first start (a copy of a root scanned elsewhere kept the other root's paths, and its start-up
// scan added every song again under the new folder while the list already showed, so the first
// row changed under the pointer). Resolves the song (its number) each track id stands for.
async function scannedRoot(root) {
  const music = path.join(root, "Music", "Wavecask");
  cpSync(songs, music, { recursive: true, preserveTimestamps: true });
  const app = await new RunningApp({ root }).start();
  try {
    const tracks = await waitFor("the library's scan", async () => {
      const list = await app.invoke("library_tracks").catch(() => []);
      return list.length === SONGS && list;
    }, 120000);
    const foreign = tracks.filter((t) => path.dirname(t.filePath ?? "") !== music);
    if (foreign.length) throw new Error(`the library of ${root} holds paths outside it: ${foreign.map((t) => t.filePath).join(", ")}`);
    return new Map(tracks.map((t) => [t.id, Number(/song-(\d+)\.ogg$/.exec(t.filePath)[1])]));
  } finally {
    await app.stop();
    rmSync(path.join(root, "Run"), { recursive: true, force: true });
  }
}

const runs = [];
const reference = [];
try {
  for (let i = 0; i < launches; i++) {
    const root = path.join(folder, `launch-${i + 1}`);
    const songOf = await scannedRoot(root);
    const port = await inspectorPort();
    const sound = heardNow = [];  // everything loud from the application's start to its end
    const app = new RunningApp({
      headless: false,
      root,
      env: { DISPLAY: display, WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: bus, PULSE_SERVER: pulse.server, GDK_SCALE: "1", WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    // clicked: the song of the row the double-click landed on; song: the one heard.
    const run = { heard: null, press: null, latest: null, idle: null, double: false, played: false, busy: null, clicked: null, song: null, early: 0 };
    let xtest = null;
    let pressedAt = null;
    try {
      await app.start();
      xtest = await XTestSession.start(folder, display);
      const inspector = await Inspector.connect(port, "/index.html");
      const messages = await inspector.collectConsole();
      await waitFor("the input watch", () => inspector.evaluate(WATCH_INPUT).catch(() => false), 30000);
      const toScreen = await pageOnScreen(inspector, display);
      const placed = await inspector.evaluate("[screenX, screenY, outerWidth, outerHeight]");
      const clock = await pageClockOffset(inspector);
      await untilQuiet();
      const row = await firstSongRow(inspector, toScreen);
      let received = [];  // the X server's receipt of press, release, press, release, in the page's clock
      run.heard = await heardAfter(async () => {
        const at = await xtest.doubleClick(row, GAP_MS);
        received = at.map((t) => t + clock.offset);
        pressedAt = at[0];
        return at[0];
      });
      await waitFor("the double-click", () => inspector.evaluate("benchInput.some((e) => e.type === 'dblclick')").catch(() => false), 10000).catch(() => {});
      const input = (await inspector.evaluate("benchInput").catch(() => null)) ?? [];
      const presses = input.filter((e) => e.type === "mousedown");
      run.press = presses.length ? Math.round(presses[0].at - received[0]) : null;
      const beats = (await inspector.evaluate("benchBeats.filter((t) => t > performance.now() - 30000)").catch(() => null)) ?? [];
      if (presses.length) run.busy = pageBusy(beats, received[0], presses[0].at);
      // Press, release, press, release: each against the server's receipt of its own event.
      const sent = input.filter((e) => e.type === "mousedown" || e.type === "mouseup").slice(0, 4).map((e, i) => e.at - received[i]);
      run.latest = sent.length ? Math.round(Math.max(...sent)) : null;
      run.double = input.some((e) => e.type === "dblclick");
      const landed = input.find((e) => e.type === "dblclick") ?? presses.at(-1);
      run.clicked = songOf.get(landed?.row == null ? row.track : Number(landed.row)) ?? null;
      // Enough of the sound to tell its pitch: a second and a quarter, or none after the wait above.
      if (run.heard !== null) {
        const played = () => sound.filter((b) => b.at >= pressedAt).reduce((n, b) => n + b.samples.length, 0);
        await waitFor("a second of the song", () => played() >= 1.25 * MONITOR_RATE, 10000).catch(() => {});
        run.song = songHeard(sound.filter((b) => b.at >= pressedAt));
      }
      if (run.heard === null || !playedClicked(run)) {
        console.log(await silentStart({ inspector, row, placed, input, messages, app }));
      }
      // The same page a moment later, playing and otherwise idle: a move of the pointer.
      await inspector.evaluate("benchInput.length = 0");
      const movedAt = (await xtest.move({ x: row.x + 40, y: row.y })) + clock.offset;
      const moved = await waitFor("the moved pointer", () => inspector.evaluate("benchInput.find((e) => e.type === 'mousemove')").catch(() => null), 10000).catch(() => null);
      run.idle = moved ? Math.round(moved.at - movedAt) : null;
      inspector.close();
    } catch (error) {
      console.log(`launch ${i + 1}: ${error.message}`);
    } finally {
      xtest?.close();
      await app.stop();
      heardNow = null;
    }
    // Silent only when the output carried nothing from the press to the application's end: a
    // sound the wait above gave up on still counts, late. Sound before the press (no click
    // made it) is told apart.
    const after = pressedAt === null ? [] : sound.filter((b) => b.at >= pressedAt);
    run.early = Math.round((1000 * sound.filter((b) => !after.includes(b)).reduce((n, b) => n + b.samples.length, 0)) / MONITOR_RATE);
    run.played = after.length > 0;
    if (run.played && run.heard === null) run.heard = Math.round(after[0].at - pressedAt);
    if (run.played && !run.song) run.song = songHeard(after);
    runs.push(run);
    const what = !run.played ? "NOTHING HEARD"
      : `heard ${run.heard} ms after the press reached the X server, song ${run.song?.song ?? "?"} (its pitch ${run.song ? Math.round(100 * run.song.share) : "?"} % of ${run.song?.seconds ?? "?"} s heard)${playedClicked(run) ? "" : `, NOT song ${run.clicked} clicked`}`;
    console.log(`launch ${i + 1}: ${what}${run.early ? `; ${run.early} ms of sound BEFORE the press` : ""}; from the X server's receipt: first press answered after ${run.press} ms (the page's own thread busy ${run.busy} ms of it), the latest of the four mouse events after ${run.latest} ms (a pointer move later: ${run.idle} ms); ${run.double ? "double-click" : "NO double-click"}`);

    await untilQuiet();
    let player = null;
    reference.push(await heardAfter(async () => {
      player = spawn("paplay", ["--device=out", "--latency-msec=50", path.join(songs, "song-1.ogg")], { env: pulse.env, stdio: "ignore" });
    }));
    player?.kill("SIGKILL");
  }
} finally {
  monitor.kill();
  wm.kill();
  xvfb.kill();
  busDaemon.kill();
  await pulse.stop();
  rmSync(folder, { recursive: true, force: true });
}


const sorted = (list) => list.filter((v) => v !== null).sort((a, b) => a - b);
const median = (list) => (list.length ? list[Math.floor(list.length / 2)] : null);
const played = runs.filter((r) => r.played);
const right = played.filter(playedClicked);
const heard = sorted(played.map((r) => r.heard));
const tool = sorted(reference);
const inputs = sorted(runs.flatMap((r) => [r.press, r.latest]));
const verdict = (ok) => (ok ? "ok" : "MISSED");
console.log(`machine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log(`played: ${played.length} of ${launches} launches (sound on the output's monitor), the song clicked in ${right.length} of them, ${runs.filter((r) => r.double).length} double-clicks arrived (goal: all) ${verdict(right.length === launches)}`);
console.log(`press at the X server to sound: median ${median(heard)} ms (goal ≤ ${MEDIAN_GOAL_MS}) ${verdict(median(heard) !== null && median(heard) <= MEDIAN_GOAL_MS)}, worst ${heard.at(-1) ?? null} ms (goal ≤ ${WORST_GOAL_MS}) ${verdict(right.length === launches && heard.at(-1) <= WORST_GOAL_MS)}`);
console.log(`paplay of the same file: median ${median(tool)} ms, worst ${tool.at(-1) ?? null} ms`);
console.log(`input answered, from the X server's receipt: median ${median(inputs)} ms, worst ${inputs.at(-1) ?? null} ms (goal ≤ ${INPUT_GOAL_MS}) ${verdict(inputs.length > 0 && inputs.at(-1) <= INPUT_GOAL_MS)}`);
const idle = sorted(runs.map((r) => r.idle));
console.log(`the same page playing, a pointer move from the X server's receipt: median ${median(idle)} ms, worst ${idle.at(-1) ?? null} ms`);
process.exit(0);
