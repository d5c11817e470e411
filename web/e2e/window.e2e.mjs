// The real application with its WebKitGTK main window on a private X server: the window's
// configured size (on a screen large enough to hold it), and a second start that hands over
// to the first and ends with code 0.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { RunningApp, appPath, waitFor, hasProgram, startXvfb, topLevelWindows } from "./harness.mjs";

let xvfb;
let display;

before(async () => {
  if (!hasProgram("Xvfb") || !hasProgram("xwininfo")) return;
  ({ xvfb, display } = await startXvfb("1920x1080"));
});

after(() => { xvfb?.kill(); });

// The viewable top-level window with this title (the toolkit also keeps a hidden one).
function windowGeometry(title) {
  const shown = topLevelWindows(display, title).find((w) => w.viewable);
  return shown ? { width: shown.width, height: shown.height } : null;
}

test("the main window opens at its configured size and a second start hands over", async (t) => {
  if (!display) return t.skip("Xvfb or xwininfo is not installed");
  const app = await new RunningApp({ headless: false, env: { DISPLAY: display, WAYLAND_DISPLAY: "" } }).start();
  try {
    const size = await waitFor("the main window", () => windowGeometry("Wavecask Studio"), 30000);
    assert.deepEqual(size, { width: 1060, height: 700 });

    const second = spawn(appPath, [], { env: app.env, stdio: "ignore" });
    const code = await new Promise((resolve) => second.on("exit", (c) => resolve(c)));
    assert.equal(code, 0);
    assert.equal(app.child.exitCode, null, "the first instance keeps running");
    assert.ok(windowGeometry("Wavecask Studio"));
  } finally {
    await app.stop();
  }
});
