// The first song after a launch, double-clicked by a hand on the mouse: the real WebKitGTK window
// on a private X server with openbox, its sound on a PulseAudio null output of the test's own,
// a library of three songs scanned by an earlier run. As soon as the songs view shows its first
// row, xdotool double-clicks that row's title through the X server; the song must sound on the
// output's monitor and be the one clicked. Before any play the page has readied its sound path
// (made on the first click, it held the first song back by seconds). The page is read through the
// engine's inspector. The window keeps the place and size it first shows with: fitted to the
// screen after it showed, it moved under the pointer, and a double-click aimed at the first row
// as it showed landed on the table's head. Deadlines lie far above a quiet machine's second.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, hasProgram, inspectorPort, removeTree, startXvfb, waitFor } from "./harness.mjs";
import { PulseServer } from "./pulse.mjs";
import { Inspector } from "./inspector.mjs";
import { doubleClick, firstSongRow, pageOnScreen } from "./first-row.mjs";

const missing = ["Xvfb", "openbox", "xdotool", "xwininfo", "pulseaudio", "parec", "ffmpeg"].filter((p) => !hasProgram(p));

// Every place and size the main window shows with, read from the X server until `stop()`.
function watchShownPlaces(display) {
  const places = new Set();
  let watching = true;
  const xwininfo = (...args) => new Promise((resolve) => execFile("xwininfo", ["-display", display, ...args], { encoding: "utf8" }, (error, out) => resolve(error ? "" : out)));
  const done = (async () => {
    while (watching) {
      const tree = await xwininfo("-root", "-tree");
      for (const [, id] of tree.matchAll(/^\s*(0x[0-9a-f]+) "Wavecask Studio"/gm)) {
        const info = await xwininfo("-id", id);
        if (!/Map State: IsViewable/.test(info)) continue;
        const figure = (pattern) => pattern.exec(info)?.[1];
        places.add(`${figure(/Absolute upper-left X:\s+(-?\d+)/)},${figure(/Absolute upper-left Y:\s+(-?\d+)/)} ${figure(/Width: (\d+)/)}x${figure(/Height: (\d+)/)}`);
      }
    }
  })();
  return { places, stop: async () => { watching = false; await done; } };
}

let folder;
let xvfb;
let display;
let wm;
let pulse;

before(async () => {
  if (missing.length > 0) return;
  folder = mkdtempSync(path.join(tmpdir(), "wavecask-first-play-"));
  ({ xvfb, display } = await startXvfb("1280x800"));
  wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  pulse = await new PulseServer().start();
  const music = path.join(folder, "root", "Music", "Wavecask");
  mkdirSync(music, { recursive: true });
  for (const [i, frequency] of [440, 660, 880].entries()) {
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:sample_rate=44100:d=30`,
      "-metadata", `title=Tone ${frequency}`, "-c:a", "libvorbis", path.join(music, `tone-${i + 1}.ogg`)]);
  }
  // The library as a user has it: scanned before. A first launch's scan adds the songs while
  // the list already shows, and its first row changes under the pointer.
  const scan = await new RunningApp({ root: path.join(folder, "root") }).start();
  await waitFor("the library's scan", async () => (await scan.invoke("library_tracks").catch(() => [])).length === 3, 60000);
  await scan.stop();
  rmSync(path.join(folder, "root", "Run"), { recursive: true, force: true });
});

after(async () => {
  wm?.kill();
  xvfb?.kill();
  await pulse?.stop();
  if (folder) await removeTree(folder);
});

test("a double-click on the first song as soon as the list shows plays it", async (t) => {
  if (missing.length > 0) return t.skip(`not installed: ${missing.join(", ")}`);
  // Node 20 has its WebSocket client behind a flag (ctest passes it).
  if (typeof WebSocket === "undefined") return t.skip("run with --experimental-websocket");
  const port = await inspectorPort();
  const app = await new RunningApp({
    headless: false,
    root: path.join(folder, "root"),
    env: { DISPLAY: display, WAYLAND_DISPLAY: "", PULSE_SERVER: pulse.server, GDK_SCALE: "1", WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
  }).start();
  const shown = watchShownPlaces(display);
  let inspector;
  try {
    inspector = await Inspector.connect(port, "/index.html");
    const toScreen = await pageOnScreen(inspector, display);
    await waitFor("the page's sound path, readied before any play", async () => (await inspector.evaluate("wavecaskPlayer.state()").catch(() => null))?.outputReady, 60000);
    const row = await firstSongRow(inspector, toScreen);
    await doubleClick(display, row);
    await pulse.waitForSound();
    const state = await inspector.evaluate("wavecaskPlayer.state()");
    assert.equal(state.track, row.track, "the double-clicked song plays");
    assert.equal(state.playing, true);
    await shown.stop();
    assert.equal(shown.places.size, 1, `the window showed at ${[...shown.places].join(", then ")}`);
  } finally {
    await shown.stop();
    inspector?.close();
    await app.stop();
  }
});
