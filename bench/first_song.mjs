// How soon the first song after a launch is heard, in the real WebKitGTK window on a private
// X server with a private session bus and a private PulseAudio (null output):
// --launches (10 by default) starts of the application, each asked through its media controls
// (playerctl play) to play once the window's page is up; the time until the output's monitor
// carries sound. paplay (a general-purpose player) playing the same file into the same
// output, measured the same way in the same run, is the reference. Goal: every launch heard
// within 2 s.
//   node bench/first_song.mjs [--launches 10]
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, startXvfb, waitFor } from "../web/e2e/harness.mjs";
import { PulseServer } from "../web/e2e/pulse.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  const value = at < 0 ? NaN : Number(process.argv[at + 1]);
  return Number.isFinite(value) ? value : fallback;
};
const launches = option("--launches", 10);
const GOAL_MS = 2000;
const GIVE_UP_MS = 30_000;

const folder = mkdtempSync(path.join(tmpdir(), "wavecask-first-song-"));
const { xvfb, display } = await startXvfb("1280x800");
const busDaemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
const bus = await new Promise((resolve) => busDaemon.stdout.once("data", (d) => resolve(String(d).trim())));
const pulse = await new PulseServer().start();
const music = path.join(folder, "root", "Music", "Wavecask");
mkdirSync(music, { recursive: true });
for (const [i, frequency] of [440, 660, 880].entries()) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:sample_rate=44100:d=30`,
    "-metadata", `title=Tone ${frequency}`, "-c:a", "libvorbis", path.join(music, `tone-${i + 1}.ogg`)]);
}

const playerctl = (...args) => new Promise((resolve) => execFile("playerctl", ["-p", "wavecask", ...args],
  { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, timeout: 10000 }, (error, stdout) => resolve(error ? null : stdout.trim())));

// One recording of the output's monitor for the whole run: each block's level in dBFS and the
// moment it arrived. A null output's monitor delivers blocks only while something plays, so a
// recorder started anew for each look would add its own start-up to every measurement.
const monitor = spawn("parec", ["-d", "out.monitor", "--format=s16le", "--rate=8000", "--channels=1", "--raw", "--latency-msec=20"], { env: pulse.env });
let lastLoudAt = 0;
const loudWaiters = new Set();
monitor.stdout.on("data", (d) => {
  const samples = new Int16Array(d.buffer.slice(d.byteOffset, d.byteOffset + (d.length & ~1)));
  let sum = 0;
  for (const s of samples) sum += (s / 32768) ** 2;
  const db = 10 * Math.log10(sum / Math.max(1, samples.length) + 1e-12);
  if (db <= -40) return;
  lastLoudAt = Date.now();
  for (const waiter of loudWaiters) waiter(lastLoudAt);
});

// Milliseconds from `start()` until the output sounds, or null after GIVE_UP_MS.
async function heardAfter(start) {
  const t0 = Date.now();
  let resolveHeard;
  const heard = new Promise((resolve) => { resolveHeard = resolve; });
  const waiter = (at) => { if (at >= t0) resolveHeard(at - t0); };
  loudWaiters.add(waiter);
  try {
    await start();
    return await Promise.race([heard, new Promise((resolve) => setTimeout(() => resolve(null), GIVE_UP_MS))]);
  } finally {
    loudWaiters.delete(waiter);
  }
}

// Quiet: no loud block for half a second.
async function untilQuiet() {
  await waitFor("a quiet output", async () => Date.now() - lastLoudAt > 500, 20000);
}

const results = [];
const reference = [];
try {
  for (let i = 0; i < launches; i++) {
    const app = await new RunningApp({
      headless: false,
      root: path.join(folder, "root"),
      env: { DISPLAY: display, WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: bus, PULSE_SERVER: pulse.server, GDK_SCALE: "1" },
    }).start();
    try {
      await waitFor("the library", async () => (await app.invoke("library_tracks").catch(() => [])).length === 3, 60000);
      await waitFor("the media controls", async () => (await playerctl("status")) !== null, 60000);
      await waitFor("the page", async () => typeof (await app.invoke("tray_state")).lang === "string", 60000);
      await untilQuiet();
      const ms = await heardAfter(() => playerctl("play"));
      results.push(ms);
      console.log(`launch ${i + 1}: ${ms === null ? `not heard within ${GIVE_UP_MS} ms` : `heard after ${ms} ms`}`);
    } finally {
      await app.stop();
    }
    await untilQuiet();
    let player = null;
    const ms = await heardAfter(async () => {
      player = spawn("paplay", ["--device=out", "--latency-msec=50", path.join(music, "tone-1.ogg")], { env: pulse.env, stdio: "ignore" });
    });
    player?.kill("SIGKILL");
    reference.push(ms);
  }
} finally {
  monitor.kill();
  xvfb.kill();
  busDaemon.kill();
  await pulse.stop();
  rmSync(folder, { recursive: true, force: true });
}

const median = (list) => {
  const heard = list.filter((ms) => ms !== null).sort((a, b) => a - b);
  return heard.length ? heard[Math.floor(heard.length / 2)] : null;
};
const within = results.filter((ms) => ms !== null && ms <= GOAL_MS).length;
const app = median(results);
const tool = median(reference);
console.log(`first song heard within ${GOAL_MS} ms: ${within} of ${launches} launches (goal: all)`);
console.log(`median: application ${app} ms, paplay ${tool} ms; ratio ${app !== null && tool ? (app / tool).toFixed(2) : "-"}`);
process.exit(0);
