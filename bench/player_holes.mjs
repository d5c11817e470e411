// Holes in the music the real WebKitGTK window plays: the player plays the 9-minute Ogg
// ("Knalgan Theme" of Debian's wesnoth-1.16-music, installed by `bash scripts/install-deps.sh
// --bench`) from its start through the window's web-audio graph into a private PulseAudio null
// output, while ffplay (a general-purpose player) plays the same file at the same time into a
// second private sound server. Both outputs' monitors are recorded for the whole song and one
// hole finder reads both: a hole is a run of exact digital silence (both channels zero) of 5 ms
// or more with music on both sides (the 50 ms before and after above -40 dBFS). A hole in the
// middle of music is a click, and the music after it comes that much later.
// Also counted: the times the media engine's streams to the sound server ran dry ("Got
// underflow" of its pulse sinks, per element) and the times one of its outputs jumped its place
// in the stream to follow another clock ("correct clock skew"), and the player's own warnings
// (a start made again, a load retried).
//   node bench/player_holes.mjs [--plays 1] [--busy N] [--seconds S] [--build DIR]
// --busy N keeps N loops busy (one process each) throughout; --seconds plays only the first S
// seconds of the song; --build runs the application of another build tree.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { argument, count } from "./arguments.mjs";

const plays = count("--plays", 1);
const busy = count("--busy", 0);
const limitSeconds = count("--seconds", 0);
if (argument("--build")) process.env.WAVECASK_BUILD_DIR = path.resolve(argument("--build"));
const { appPath, hasProgram, waitFor } = await import("../web/e2e/harness.mjs");
const { RATE, SoundWindow, soundWindowNeeds, startNullSink } = await import("../web/e2e/sound-window.mjs");

const SONG = "/usr/share/games/wesnoth/1.16/data/core/music/knalgan_theme.ogg";
const HOLE_FRAMES = Math.round(0.005 * RATE);
// Shorter runs of exact silence inside music are counted apart (a render quantum of 128 frames
// handed over as zeros is 2.9 ms).
const GAP_FRAMES = Math.round(0.001 * RATE);
const SIDE_FRAMES = Math.round(0.05 * RATE);
const LOUD_DB = -40;

const missing = [...soundWindowNeeds, ...["ffplay", "ffprobe"].filter((p) => !hasProgram(p))];
if (missing.length) {
  console.log(`not installed: ${missing.join(", ")}`);
  process.exit(1);
}
if (!existsSync(SONG)) {
  console.log(`the music of wesnoth-1.16-music is missing (${SONG}): bash scripts/install-deps.sh --bench`);
  process.exit(1);
}
if (!existsSync(appPath)) {
  console.log(`no application at ${appPath}: build it, or name a build tree with --build`);
  process.exit(1);
}
const songSeconds = Number(spawnSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", SONG], { encoding: "utf8" }).stdout);
const playSeconds = limitSeconds ? Math.min(limitSeconds, songSeconds) : songSeconds;

/** A stereo recording of `server`'s null output monitor into `file` until stop(). */
function recordTo(server, file) {
  const fd = openSync(file, "w");
  const child = spawn("parec", [`--server=${server}`, "-d", "wcnull.monitor", "--format=s16le", `--rate=${RATE}`, "--channels=2", "--raw", "--latency-msec=20"],
    { stdio: ["ignore", fd, "ignore"] });
  closeSync(fd);
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return { stop: async () => { child.kill(); await exited; } };
}

/** The holes of a stereo 16-bit recording, each { at (s into the recording), ms }. */
function holesIn(file) {
  const bytes = readFileSync(file);
  const pcm = new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4) * 2);
  const frames = pcm.length / 2;
  const silent = (i) => pcm[2 * i] === 0 && pcm[2 * i + 1] === 0;
  const level = (from, to) => {
    let sum = 0;
    for (let i = Math.max(0, from); i < Math.min(frames, to); i++) sum += (pcm[2 * i] / 32768) ** 2 + (pcm[2 * i + 1] / 32768) ** 2;
    return 10 * Math.log10(sum / Math.max(1, 2 * (to - from)) + 1e-12);
  };
  const holes = [];
  const gaps = [];
  for (let i = 0; i < frames;) {
    if (!silent(i)) { i++; continue; }
    let end = i;
    while (end < frames && silent(end)) end++;
    if (end - i >= GAP_FRAMES && i >= SIDE_FRAMES && end + SIDE_FRAMES <= frames
      && level(i - SIDE_FRAMES, i) > LOUD_DB && level(end, end + SIDE_FRAMES) > LOUD_DB) {
      (end - i >= HOLE_FRAMES ? holes : gaps).push({ at: i / RATE, ms: ((end - i) * 1000) / RATE });
    }
    i = end;
  }
  return { holes, gaps, seconds: frames / RATE };
}

const summary = (h) => `${h.holes.length} holes, ${Math.round(h.holes.reduce((a, x) => a + x.ms, 0))} ms in all, longest ${Math.round(Math.max(0, ...h.holes.map((x) => x.ms)))} ms (and ${h.gaps.length} gaps of 1-5 ms)`;

async function onePlay(index) {
  const window = await new SoundWindow([], { files: [SONG], engineLog: true }).start();
  const folder = mkdtempSync(path.join(tmpdir(), "wavecask-holes-"));
  const reference = await startNullSink(folder);
  const loops = [];
  try {
    const appFile = path.join(folder, "app.raw");
    const refFile = path.join(folder, "ffplay.raw");
    const appRec = recordTo(window.pulseServer, appFile);
    const refRec = recordTo(reference.server, refFile);
    for (let i = 0; i < busy; i++) loops.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
    const title = path.basename(SONG, ".ogg").replace("_", " ");
    // The player's warnings (a start it made again, a load it retried) tell a hole of its own.
    await window.page.evaluate(`(() => {
      globalThis.benchWarnings = [];
      const warn = console.warn;
      console.warn = (...parts) => { benchWarnings.push(parts.map(String).join(" ")); warn(...parts); };
    })()`);
    await window.page.evaluate(`(() => {
      const row = [...document.querySelectorAll('[data-view="songs"] .vtable-row')][0];
      const target = row.querySelector(".row-title");
      const box = target.getBoundingClientRect();
      target.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, clientX: box.left + 4, clientY: box.top + 4, button: 0 }));
    })()`);
    const ffplay = spawn("ffplay", ["-nodisp", "-autoexit", "-nostats", "-loglevel", "error", "-t", String(playSeconds), SONG],
      { env: { ...process.env, PULSE_SERVER: reference.server, SDL_AUDIODRIVER: "pulseaudio" }, stdio: "ignore" });
    const ffplayEnded = new Promise((resolve) => ffplay.on("exit", resolve));
    const started = performance.now();
    await waitFor(`the window playing ${title}`, async () => (await window.bar()).playing, 60000);
    // The song's own length and a margin for its end: the player shows stopped after the last track.
    await waitFor("the song's end", async () => performance.now() - started > playSeconds * 1000 + 3000
      || (!limitSeconds && performance.now() - started > songSeconds * 1000 && !(await window.bar()).playing), (playSeconds + 60) * 1000);
    await ffplayEnded;
    await appRec.stop();
    await refRec.stop();
    const app = holesIn(appFile);
    const ref = holesIn(refFile);
    const dry = window.dryRuns();
    const jumps = window.skewCorrections();
    const byElement = new Map();
    for (const e of dry) byElement.set(e, (byElement.get(e) ?? 0) + 1);
    console.log(`play ${index + 1}${busy ? ` (${busy} busy loops)` : ""}: application: ${summary(app)} in ${app.seconds.toFixed(0)} s; ffplay: ${summary(ref)} in ${ref.seconds.toFixed(0)} s`);
    console.log(`  the engine's streams ran dry ${dry.length} times${dry.length ? ` (${[...byElement].map(([e, n]) => `${e}: ${n}`).join(", ")})` : ""}; its outputs jumped to follow another clock ${jumps.length} times`);
    const warnings = await window.page.evaluate("benchWarnings");
    if (warnings.length) console.log(`  the player warned: ${warnings.join("; ")}`);
    if (app.holes.length) console.log(`  application's holes: ${app.holes.map((h) => `${h.at.toFixed(2)} s ${h.ms.toFixed(1)} ms`).join("; ")}`);
    if (ref.holes.length) console.log(`  ffplay's holes: ${ref.holes.map((h) => `${h.at.toFixed(2)} s ${h.ms.toFixed(1)} ms`).join("; ")}`);
    return { app, ref };
  } finally {
    for (const l of loops) l.kill("SIGKILL");
    await window.stop();
    reference.pulse.kill();
    rmSync(folder, { recursive: true, force: true });
  }
}

console.log(`${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}; ${plays} play(s) of ${playSeconds.toFixed(0)} s of ${path.basename(SONG)}${busy ? `, ${busy} busy loops` : ""}`);
const results = [];
for (let i = 0; i < plays; i++) results.push(await onePlay(i));
const appHoles = results.reduce((a, r) => a + r.app.holes.length, 0);
const refHoles = results.reduce((a, r) => a + r.ref.holes.length, 0);
console.log(`in all: application ${appHoles} holes, ffplay ${refHoles} holes (${results.length} plays)`);
process.exit(0);
