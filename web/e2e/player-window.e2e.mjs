// The real WebKitGTK window on a private X server, its sound going to a PulseAudio daemon of
// the test's own whose default sink is a null sink, and its media controls on a private
// session bus driven by playerctl: play starts the first track after the launch (heard on the
// sink's monitor at the track's tone: the first start of the equaliser graph once stayed
// silent), the title reaches the controls, next changes the tone, and a station sent by
// tray_command sounds too. Deadlines lie far above a quiet machine's few seconds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { createReadStream, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, hasProgram, startXvfb, waitFor } from "./harness.mjs";
import { startBus } from "./own-server.mjs";
import { analyse as analyseSound, recordSink, startNullSink } from "./sound-window.mjs";

const needed = ["Xvfb", "pulseaudio", "parec", "playerctl", "dbus-daemon"];
const missing = needed.filter((p) => !hasProgram(p));
const rate = 48000;

let folder;
let xvfb;
let display;
let bus;
let busDaemon;
let pulse;
let pulseServer;
let stationServer;
let stationUrl;
let app;

function tone(file, frequency, seconds = 20) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:sample_rate=44100:d=${seconds}`,
    "-metadata", `title=Tone ${frequency}`, "-metadata", "artist=Test", file]);
}

before(async () => {
  if (missing.length > 0) return;
  folder = mkdtempSync(path.join(tmpdir(), "wavecask-window-sound-"));
  ({ xvfb, display } = await startXvfb("1280x800"));

  ({ child: busDaemon, address: bus } = await startBus());

  ({ pulse, server: pulseServer } = await startNullSink(folder));

  const music = path.join(folder, "root", "Music", "Wavecask");
  mkdirSync(music, { recursive: true });
  for (const [i, f] of [440, 660, 880].entries()) tone(path.join(music, `tone-${i + 1}.mp3`), f);
  const stationFile = path.join(folder, "station.mp3");
  tone(stationFile, 550, 60);
  stationServer = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "audio/mpeg" });
    createReadStream(stationFile).pipe(res);
  });
  await new Promise((resolve) => stationServer.listen(0, "127.0.0.1", resolve));
  stationUrl = `http://127.0.0.1:${stationServer.address().port}/live.mp3`;

  app = await new RunningApp({
    headless: false,
    root: path.join(folder, "root"),
    env: { DISPLAY: display, WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: bus, PULSE_SERVER: pulseServer, GDK_SCALE: "1" },
  }).start();
  await waitFor("the start-up scan", async () => (await app.invoke("library_tracks").catch(() => [])).length === 3, 30000);
});

after(async () => {
  await app?.stop();
  stationServer?.close();
  pulse?.kill();
  busDaemon?.kill();
  xvfb?.kill();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

function playerctl(...args) {
  return new Promise((resolve) => {
    execFile("playerctl", ["-p", "wavecask", ...args], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, timeout: 10000 },
      (error, stdout) => resolve(error ? null : stdout.trim()));
  });
}

// Two seconds of the null sink's monitor, mono 16 bit.
const listen = (seconds = 2) => recordSink(pulseServer, seconds);

// The level in dBFS and the strongest frequency between 200 and 1200 Hz (5 Hz steps) of the first second.
const analyse = (samples) => {
  const { level } = analyseSound(samples, 0, -1);
  return { level, frequency: analyseSound(samples.subarray(0, rate), 200, 1200, 5).frequency };
};

// Listens until two seconds lie above -30 dBFS and peak at `frequency` (within 10 Hz).
async function hear(frequency, what) {
  let last = null;
  try {
    return await waitFor(what, async () => {
      last = analyse(await listen());
      return last.level > -30 && Math.abs(last.frequency - frequency) <= 10 ? last : null;
    }, 40000);
  } catch (err) {
    const status = await playerctl("status");
    const tray = await app.invoke("tray_state").catch((e) => String(e));
    throw new Error(`${err.message}; last heard ${JSON.stringify(last)}; controls ${status}; tray ${JSON.stringify(tray)}`);
  }
}

test("media controls play, name and skip the window's tracks, and a tray station sounds", async (t) => {
  if (missing.length > 0) return t.skip(`not installed: ${missing.join(", ")}`);
  await waitFor("the media controls", async () => (await playerctl("status")) !== null, 30000);
  // The page has started once it published its state for the tray.
  await waitFor("the page", async () => typeof (await app.invoke("tray_state")).lang === "string", 60000);
  const tracks = await app.invoke("library_tracks");
  const toneOf = (title) => Number(/Tone (\d+)/.exec(title ?? "")?.[1]);

  assert.notEqual(await playerctl("play"), null);
  const title = await waitFor("the title", async () => {
    const value = await playerctl("metadata", "xesam:title");
    return value ? value : null;
  }, 40000);
  assert.ok(tracks.some((tr) => tr.title === title), title);
  await hear(toneOf(title), `the tone of ${title}`);
  assert.equal(await playerctl("status"), "Playing");

  assert.notEqual(await playerctl("next"), null);
  const next = await waitFor("the next title", async () => {
    const value = await playerctl("metadata", "xesam:title");
    return value && value !== title ? value : null;
  }, 40000);
  await hear(toneOf(next), `the tone of ${next}`);

  const station = { id: "e2e-window-station", name: "Window FM", streamUrl: stationUrl, country: "", favicon: null };
  assert.equal(await app.invoke("tray_command", { command: { action: "playStation", station } }), null);
  await waitFor("the station's title", async () => (await playerctl("metadata", "xesam:title")) === "Window FM", 20000);
  await hear(550, "the station");
});
