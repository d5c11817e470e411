// The notification-area icon of the real application on a private X server, with a desktop
// panel of the tests' own (tests/tools/fake_tray_host) on a private session bus: the icon
// registers, a click opens the panel window next to it and the next click closes it, a
// running recording changes the picture the panel reads, and the menu's quit ends the run.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, buildDir, launchBrowser, waitFor, hasProgram, startXvfb, topLevelWindows } from "./harness.mjs";

const hostPath = path.join(buildDir, "tests/fake_tray_host");
// A press this soon after the panel was hidden belongs to the click that hid it.
const reopenAfterHideMs = 300;

let xvfb;
let display;
let host;     // the fake desktop panel: { child, lines, folder }
let app;
let browser;

// Starts the fake panel and resolves once its bus answers.
async function startHost() {
  const folder = mkdtempSync(path.join(tmpdir(), "wavecask-tray-bus-"));
  const child = spawn(hostPath, [folder], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let partial = "";
  child.stdout.on("data", (d) => {
    partial += d;
    const parts = partial.split("\n");
    partial = parts.pop();
    lines.push(...parts);
  });
  host = { child, lines, folder };
  const bus = await nextLine(0, /^bus (.+)$/, "the private bus", 20000);
  return bus[1];
}

// The first line from index `from` on that matches `pattern` (its match), waiting for it.
async function nextLine(from, pattern, what, timeoutMs = 20000) {
  return waitFor(what, () => {
    for (let i = from; i < host.lines.length; i++) {
      const m = pattern.exec(host.lines[i]);
      if (m) return Object.assign(m, { at: i });
    }
    return null;
  }, timeoutMs);
}

// Sends a command to the fake panel and resolves its answer line.
async function ask(command) {
  const from = host.lines.length;
  host.child.stdin.write(command + "\n");
  const answer = await nextLine(from, /^(activated|clicked|menu .*|error .*)$/, `the answer to "${command}"`);
  if (answer[0].startsWith("error")) throw new Error(`${command}: ${answer[0]}`);
  return answer[0];
}

// The panel window: the mapped window of ours that stays off the taskbar and above the others.
function panelWindow() {
  for (const w of topLevelWindows(display, "Wavecask Studio")) {
    if (!w.viewable) continue;
    try {
      const state = execFileSync("xprop", ["-display", display, "-id", w.id, "_NET_WM_STATE"], { encoding: "utf8" });
      if (state.includes("_NET_WM_STATE_SKIP_TASKBAR") && state.includes("_NET_WM_STATE_ABOVE")) return w;
    } catch {
      // gone between the two questions
    }
  }
  return null;
}

const viewable = (id) => topLevelWindows(display, "Wavecask Studio").some((w) => w.id === id && w.viewable);

before(async () => {
  if (!hasProgram("Xvfb")) return;
  ({ xvfb, display } = await startXvfb("1920x1080"));
  const bus = await startHost();
  app = await new RunningApp({
    headless: false,
    env: { DISPLAY: display, WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: bus, GDK_SCALE: "1" },
  }).start();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  host?.child.stdin.end();
  if (host) await new Promise((resolve) => (host.child.exitCode !== null ? resolve() : host.child.on("exit", resolve)));
  if (host) rmSync(host.folder, { recursive: true, force: true });
  xvfb?.kill();
});

test("the tray icon opens and closes its panel, shows recordings and quits", async (t) => {
  if (!display) return t.skip("Xvfb is not installed");

  // The icon registers with the desktop's watcher, and the panel reads its picture.
  const registered = await nextLine(0, /^registered (.+)$/, "the icon's registration", 30000);
  assert.equal(registered[1], `org.kde.StatusNotifierItem-${app.child.pid}-1`);
  const firstIcon = await nextLine(registered.at, /^icon (\d+)x(\d+) (\w+)$/, "the idle picture");
  assert.deepEqual([firstIcon[1], firstIcon[2]], ["32", "32"]);
  const idle = firstIcon[3];

  // A click near the lower right corner opens the panel there: 12 pixels above the click and
  // 12 from the screen's right edge, whatever size the page asked for.
  const placed = (w) => w && w.x + w.width === 1920 - 12 && w.y + w.height === 1070 - 12;
  await ask("activate 1800 1070");
  let panel = null;
  await waitFor("the panel next to the icon", () => placed(panel = panelWindow()), 30000)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(panel)}`); });

  // The next click closes it; once the rule against reopening at once has passed, a click
  // opens it again.
  await ask("activate 1800 1070");
  await waitFor("the panel hidden", () => !viewable(panel.id), 30000);
  await delay(reopenAfterHideMs + 20);
  await ask("activate 1800 1070");
  await waitFor("the panel shown again", () => viewable(panel.id), 30000);
  await ask("activate 1800 1070");
  await waitFor("the panel hidden again", () => !viewable(panel.id), 30000);

  // A running recording, announced the way the recorder does, gives the icon its dot; the
  // panel hears of it through NewIcon. Only the main page may announce events.
  browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  await page.goto(await app.bootUrl("main"));
  await page.waitForFunction(() => globalThis.wavecaskBridge, null, { timeout: 20000 });
  const session = {
    station: { id: "rec-1", name: "Station 1", streamUrl: "http://127.0.0.1:9/stream", country: "", favicon: null },
    currentStreamTitle: "", recordedCount: 0,
  };
  let from = host.lines.length;
  await page.evaluate((s) => globalThis.wavecaskBridge.emitEvent("recording-update", s), [session]);
  const recording = await nextLine(from, /^icon 32x32 (\w+)$/, "the recording picture");
  assert.notEqual(recording[1], idle);
  from = host.lines.length;
  await page.evaluate(() => globalThis.wavecaskBridge.emitEvent("recording-update", []));
  assert.equal((await nextLine(from, /^icon 32x32 (\w+)$/, "the idle picture again"))[1], idle);

  // The menu comes with the pages' texts: open, settings, a separator, quit.
  let entries = [];
  await waitFor("the icon's menu", async () => {
    entries = JSON.parse((await ask("menu")).slice("menu ".length));
    return entries.length === 4;
  }, 20000);
  assert.deepEqual(entries.map((e) => e.type), ["", "", "separator", ""]);
  assert.ok(entries.every((e) => e.type === "separator" || e.label.length > 0));
  await ask(`click ${entries[3].id}`);
  const ended = await Promise.race([app.exited, delay(15000, null, { ref: false })]);
  assert.deepEqual(ended, { code: 0, signal: null });
});
