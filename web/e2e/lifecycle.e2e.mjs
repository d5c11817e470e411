// The application's life under a real window manager: the main window fitted to a small
// screen, a close that ends the run, and a close that only minimises with keepRunning on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, waitFor, hasProgram, startXvfb } from "./harness.mjs";

let xvfb;
let wm;
let display;

before(async () => {
  if (!["Xvfb", "xwininfo", "openbox", "wmctrl", "xprop"].every(hasProgram)) return;
  ({ xvfb, display } = await startXvfb("1366x768"));
  wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  // A window manager starting beside a full test run can take well over the usual wait.
  await waitFor("the window manager", () => {
    try { execFileSync("wmctrl", ["-m"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" }); return true; }
    catch { return false; }
  }, 90000);
});

after(() => { wm?.kill(); xvfb?.kill(); });

const x = (program, args) => execFileSync(program, args, { encoding: "utf8", env: { ...process.env, DISPLAY: display } });

// The managed main window: its id, size and whether it is minimised.
function mainWindow() {
  try {
    const line = x("wmctrl", ["-l"]).split("\n").find((l) => l.endsWith(" Wavecask Studio"));
    if (!line) return null;
    const id = line.split(/\s+/)[0];
    const info = x("xwininfo", ["-id", id]);
    const state = x("xprop", ["-id", id, "_NET_WM_STATE"]);
    const extents = /_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)/.exec(
      x("xprop", ["-id", id, "_NET_FRAME_EXTENTS"]))?.slice(1).map(Number) ?? [0, 0, 0, 0];
    return {
      id,
      x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)?.[1]),
      y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)?.[1]),
      extents,  // left, right, top, bottom
      width: Number(/Width: (\d+)/.exec(info)?.[1]),
      height: Number(/Height: (\d+)/.exec(info)?.[1]),
      viewable: /Map State: IsViewable/.test(info),
      minimised: state.includes("_NET_WM_STATE_HIDDEN"),
    };
  } catch {
    return null;
  }
}

async function startApp(settings) {
  const app = new RunningApp({ headless: false, env: { DISPLAY: display, WAYLAND_DISPLAY: "" } });
  if (settings) {
    const data = path.join(app.root, "AppData", "Wavecask");
    mkdirSync(data, { recursive: true });
    writeFileSync(path.join(data, "settings.json"), JSON.stringify(settings));
  }
  await app.start();
  await waitFor("the main window", () => mainWindow()?.viewable, 30000);
  return app;
}

test("the main window is fitted to the screen and a close ends the run", async (t) => {
  if (!display) return t.skip("Xvfb, xwininfo, openbox, wmctrl or xprop is not installed");
  const app = await startApp();
  try {
    // Fitted and centred on the 1366 x 768 screen once the window manager has placed it. Before
    // the window is first shown nobody knows the size of the manager's frame, so the centre may be
    // off by half the frame's height.
    const centred = (w) => {
      const [left, right, top, bottom] = w.extents;
      const slackX = (left + right) / 2 + 2, slackY = (top + bottom) / 2 + 2;
      return Math.abs(w.x - left - (1366 - (w.width + left + right)) / 2) <= slackX &&
        Math.abs(w.y - top - (768 - (w.height + top + bottom)) / 2) <= slackY;
    };
    let w = mainWindow();
    await waitFor("a centred window", () => (w = mainWindow()) && centred(w), 30000)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(w)}`); });
    assert.deepEqual({ width: w.width, height: w.height }, { width: 1060, height: 658 });
    // The close ends the run without waiting out a time limit: the exit's longest, for running
    // recordings, is 10 s. A quiet machine ends in a fraction of a second, a busy one in a few.
    const closed = Date.now();
    x("wmctrl", ["-i", "-c", w.id]);
    const { code } = await app.exited;
    assert.equal(code, 0);
    assert.ok(Date.now() - closed < 9000, `ended after ${Date.now() - closed} ms`);
  } finally {
    await app.stop();
  }
});

test("with keepRunning a close minimises the window when no tray shows it", async (t) => {
  if (!display) return t.skip("Xvfb, xwininfo, openbox, wmctrl or xprop is not installed");
  const app = await startApp({ keepRunning: true });
  try {
    x("wmctrl", ["-i", "-c", mainWindow().id]);
    await waitFor("the minimised window", () => mainWindow()?.minimised, 30000);
    assert.equal(app.child.exitCode, null, "the application keeps running");
  } finally {
    await app.stop();
  }
});
