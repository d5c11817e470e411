// No child process outlives the application: an FFmpeg it started (here one reading a regular
// file, a concat list whose only entry is a named pipe that never gets a writer) is gone after a
// normal end and after kill -9.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, cliPath, waitFor } from "./harness.mjs";

function childrenReading(pattern) {
  try {
    return execFileSync("pgrep", ["-f", pattern], { encoding: "utf8" }).trim().split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

async function withWaitingFfmpeg(end) {
  const app = await new RunningApp().start();
  const list = path.join(app.root, "Music", "Wavecask", "waiting.mp3");
  let call;
  try {
    // The application makes its music folder when it first needs it, which may be after start.
    mkdirSync(path.dirname(list), { recursive: true });
    execFileSync("mkfifo", [path.join(path.dirname(list), "waiting.fifo")]);
    // The tag reader takes regular files only; FFmpeg's probe reads this one as a concat list.
    writeFileSync(list, "ffconcat version 1.0\nfile 'waiting.fifo'\n");
    call = spawn(cliPath, ["--session", app.sessionFile, "read_tags", JSON.stringify({ filePath: list })],
      { env: app.env, stdio: "ignore" });
    const pids = await waitFor("the waiting ffmpeg", () => {
      const found = childrenReading(list).filter((pid) => pid !== call.pid);
      return found.length ? found : null;
    }, 15000);
    await end(app);
    await waitFor("the children to end", () => childrenReading(list).filter((p) => pids.includes(p)).length === 0, 30000);
  } finally {
    call?.kill();
    await app.stop();
  }
}

test("ending the application ends the children it started", async () => {
  await withWaitingFfmpeg(async (app) => {
    app.child.kill("SIGTERM");
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});

test("a killed application takes its children along", async () => {
  await withWaitingFfmpeg(async (app) => {
    app.child.kill("SIGKILL");
    await app.exited;
  });
});
