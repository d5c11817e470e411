// The real application with its WebKitGTK main window on a private X server: the window's
// configured size (on a screen large enough to hold it), and a second start that hands over
// to the first and ends with code 0.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { RunningApp, appPath, waitFor } from "./harness.mjs";

let xvfb;
let display;

function hasProgram(name) {
  try { execFileSync("sh", ["-c", `command -v ${name}`]); return true; } catch { return false; }
}

before(async () => {
  if (!hasProgram("Xvfb") || !hasProgram("xwininfo")) return;
  xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  display = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => { text += d; if (text.includes("\n")) resolve(":" + text.trim()); });
    xvfb.on("exit", () => reject(new Error("Xvfb ended")));
  });
});

after(() => { xvfb?.kill(); });

// The viewable top-level window with this title (the toolkit also keeps a hidden one).
function windowGeometry(title) {
  try {
    const tree = execFileSync("xwininfo", ["-display", display, "-root", "-tree"], { encoding: "utf8" });
    const ids = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)"/gm)].filter((m) => m[2] === title).map((m) => m[1]);
    for (const id of ids) {
      const out = execFileSync("xwininfo", ["-display", display, "-id", id], { encoding: "utf8" });
      if (!/Map State: IsViewable/.test(out)) continue;
      return { width: Number(/Width: (\d+)/.exec(out)?.[1]), height: Number(/Height: (\d+)/.exec(out)?.[1]) };
    }
  } catch {
    // no X answer yet
  }
  return null;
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
