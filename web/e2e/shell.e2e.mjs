// The road from a page (and from scripts) to the back end and back, on the real application.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { RunningApp, cliPath, launchBrowser, sourceDir, waitFor } from "./harness.mjs";

let app;
before(async () => { app = await new RunningApp().start(); });
after(async () => { await app?.stop(); });

const table = JSON.parse(readFileSync(path.join(sourceDir, "src/app/commands.json"), "utf8")).commands;
const ending = new Set(["system_shutdown", "tray_quit", "update_install"]);

// Answers that tell of the machine rather than of the arguments: no mDNS daemon runs here.
const environmental = { peer_start_browsing: /^PEER_BROWSE_FAILED: / };
// Commands whose arguments are all optional but not all absent.
const emptyAnswers = { recorder_start: "RECORDER_NO_SOURCE", recorder_stop: "RECORDER_NOT_RUNNING" };

test("the command client reaches every command", async () => {
  assert.equal(table.length, 167);
  for (const command of table) {
    if (ending.has(command.name)) continue;
    const r = await app.cli(command.name, "{}");
    const required = command.args.find((a) => !a.optional);
    if (r.code === 0) continue;  // answered its result
    const text = (r.code === 1 ? r.stdout : r.stderr).trim();
    if (environmental[command.name]?.test(text) || emptyAnswers[command.name] === text) continue;
    const allowed = [`NOT_IMPLEMENTED: ${command.name}`];
    if (required) allowed.push(`command ${command.name} missing required key ${required.key}`);
    assert.ok(allowed.includes(text), `${command.name}: ${text}`);
  }
});

test("the command client finds the instance of its test root without --session", async () => {
  const env = { ...app.env };
  delete env.XDG_RUNTIME_DIR;
  for (const runtime of [undefined, "/nonexistent-runtime"]) {
    if (runtime) env.XDG_RUNTIME_DIR = runtime;  // the test root wins over a runtime folder
    const out = execFileSync(cliPath, ["app_info"], { env, encoding: "utf8", timeout: 30000 });
    assert.ok(JSON.parse(out).version, out);
  }
});

test("a page loads under the policy, calls commands, gets events and plays a local file", async () => {
  const wav = path.join(app.root, "Music", "Wavecask", "tone.wav");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", wav]);

  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto(await app.bootUrl("main"));
    await page.waitForFunction(() => "wavecaskBridge" in globalThis);

    const info = await page.evaluate(() => globalThis.wavecaskBridge.invokeCommand("app_info"));
    assert.equal(info.version, "1.5.3");

    const shown = await page.evaluate(async () => {
      const b = globalThis.wavecaskBridge;
      try { await b.invokeCommand("refresh_metadata", { id: 987654 }); return "no error"; }
      catch (e) { return b.errorText(e); }
    });
    assert.equal(shown, "The track was not found.");
    const text = await page.evaluate(() => globalThis.wavecaskBridge.errorText("FILE_SAVE_FAILED: disk full"));
    assert.equal(text, "Could not save file (disk full)");

    // An event for "tray" never reaches the main page; one for "main" does.
    const tray = await context.newPage();
    await tray.goto(await app.bootUrl("tray"));
    await tray.waitForFunction(() => "wavecaskBridge" in globalThis);
    const listen = (p) => p.evaluate(() => {
      globalThis.seen = [];
      return globalThis.wavecaskBridge.listenEvent("e2e-probe", (v) => globalThis.seen.push(v)).then(() => true);
    });
    await listen(page);
    await listen(tray);
    await page.evaluate(() => globalThis.wavecaskBridge.emitEvent("e2e-probe", "to-tray", "tray"));
    await page.evaluate(() => globalThis.wavecaskBridge.emitEvent("e2e-probe", "to-main", "main"));
    await waitFor("the events", () => page.evaluate(() => globalThis.seen.length > 0));
    await waitFor("the tray event", () => tray.evaluate(() => globalThis.seen.length > 0));
    assert.deepEqual(await page.evaluate(() => globalThis.seen), ["to-main"]);
    assert.deepEqual(await tray.evaluate(() => globalThis.seen), ["to-tray"]);

    const played = await page.evaluate(async (file) => {
      const audio = new Audio(globalThis.wavecaskBridge.assetUrl(file));
      await audio.play();
      const start = performance.now();
      while (audio.currentTime < 0.3 && performance.now() - start < 10000) await new Promise((r) => setTimeout(r, 50));
      return { time: audio.currentTime, duration: audio.duration };
    }, wav);
    assert.ok(played.time >= 0.3, JSON.stringify(played));
    assert.ok(Math.abs(played.duration - 3) < 0.1, JSON.stringify(played));

    // What the player relies on: a secure context with the deck's audio worklet, and seeking
    // inside a local file through byte ranges.
    const platform = await page.evaluate(async (file) => {
      const context = new AudioContext();
      await context.audioWorklet.addModule("/assets/deck-worklet-CPENV5xr.js");
      const node = new AudioWorkletNode(context, "wc-deck");
      const audio = new Audio(globalThis.wavecaskBridge.assetUrl(file));
      await new Promise((resolve) => audio.addEventListener("loadedmetadata", resolve, { once: true }));
      audio.currentTime = 2;
      await new Promise((resolve) => audio.addEventListener("seeked", resolve, { once: true }));
      return { secure: isSecureContext, worklet: node instanceof AudioWorkletNode, at: audio.currentTime };
    }, wav);
    assert.deepEqual({ secure: platform.secure, worklet: platform.worklet }, { secure: true, worklet: true });
    assert.ok(platform.at >= 1.9, JSON.stringify(platform));

    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
