// The PCM cache through the command client of the running application: generated MP3, AAC,
// FLAC and Opus files decoded at 48000 Hz and read in a loop give the ffmpeg program's bytes;
// progress events are spaced and end done; a fourth open evicts the least recently used
// session; a file over the length limit is refused and leaves nothing behind; releasing a file
// stops its decode but keeps an open, complete session readable.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, cliPath, waitFor } from "./harness.mjs";

const rate = 48000;
let folder;
let app;
let events;
const files = {};

function make(name, args) {
  const file = path.join(folder, name);
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args, file]);
  return file;
}

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), "wavecask-pcm-"));
  const music = "sine=f=440:sample_rate=44100:d=8";
  files.mp3 = make("tone.mp3", ["-f", "lavfi", "-i", music, "-c:a", "libmp3lame", "-b:a", "192k"]);
  files.aac = make("tone.m4a", ["-f", "lavfi", "-i", music, "-c:a", "aac", "-b:a", "128k"]);
  files.flac = make("tone.flac", ["-f", "lavfi", "-i", "sine=f=550:sample_rate=96000:d=8", "-c:a", "flac", "-sample_fmt", "s32"]);
  files.opus = make("tone.opus", ["-f", "lavfi", "-i", "sine=f=660:sample_rate=48000:d=8", "-c:a", "libopus", "-b:a", "96k"]);
  files.long = make("long.mp3", ["-f", "lavfi", "-i", "sine=f=300:sample_rate=22050:d=1150", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k"]);
  files.tooLong = make("too-long.mp3", ["-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "1500", "-c:a", "libmp3lame", "-b:a", "8k"]);
  const root = path.join(folder, "root");
  mkdirSync(root);
  app = await new RunningApp({ root }).start();
  events = await app.watchEvents();
  // Arrival times of the events, for their spacing.
  const push = events.events.push.bind(events.events);
  events.events.push = (...items) => push(...items.map((e) => ({ ...e, at: Date.now() })));
});

after(async () => {
  events?.close();
  await app?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// The command client's raw answer: {ok, bytes} (a failure's text is in bytes).
function raw(command, args) {
  return new Promise((resolve) => {
    execFile(cliPath, ["--session", app.sessionFile, command, JSON.stringify(args)], { env: app.env, encoding: "buffer", maxBuffer: 1 << 30, timeout: 60000 },
      (error, stdout) => resolve({ ok: !error, bytes: stdout }));
  });
}

async function read(id, from, frames) {
  const answer = await raw("pcm_read", { id, from, frames });
  if (!answer.ok) return { error: answer.bytes.toString("utf8").trim() };
  const b = answer.bytes;
  const header = { version: b.readUInt32LE(0), frames: b.readUInt32LE(4), flags: b.readUInt32LE(8), decoded: b.readDoubleLE(16), total: b.readDoubleLE(24) };
  assert.equal(b.length, 32 + 8 * header.frames);
  return { header, samples: b.subarray(32) };
}

function program(file) {
  return execFileSync("ffmpeg", ["-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-i", file, "-map", "0:a:0", "-vn", "-sn", "-dn",
    "-ac", "2", "-ar", String(rate), "-f", "f32le", "pipe:1"], { maxBuffer: 1 << 30, stdio: ["ignore", "pipe", "ignore"] });
}

function pcmFiles() {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (path.basename(dir) === "pcm") found.push(entry.name);
    }
  };
  walk(app.root);
  return found;
}

const opened = {};

test("open and a read loop give the program's bytes, with spaced progress ending done", async () => {
  for (const name of ["mp3", "aac", "flac", "opus"]) {
    const info = await app.invoke("pcm_open", { path: files[name], sampleRate: rate });
    opened[name] = info.id;
    const parts = [];
    let from = 0;
    let last;
    for (;;) {
      last = await read(info.id, from, rate * 3);
      assert.ok(!last.error, `${name}: ${last.error}`);
      parts.push(last.samples);
      from += last.header.frames;
      if (last.header.flags === 3 && from >= last.header.total) break;
    }
    const ours = Buffer.concat(parts);
    const theirs = program(files[name]);
    assert.equal(ours.length, theirs.length, name);
    assert.ok(ours.equals(theirs), `${name}: the bytes differ`);
    assert.equal(last.header.total, ours.length / 8, name);
    const progress = await waitFor(`${name}'s final progress`, () => {
      const mine = events.events.filter((e) => e.event === "pcm-progress" && e.payload.id === info.id);
      return mine.at(-1)?.payload.done ? mine : null;
    });
    assert.equal(progress.at(-1).payload.totalFrames, ours.length / 8);
    const running = progress.filter((e) => !e.payload.done);
    for (let i = 1; i < running.length; i++) assert.ok(running[i].at - running[i - 1].at >= 200, `${name}: progress ${running[i].at - running[i - 1].at} ms apart`);
  }
  // The fourth open evicted the least recently used session: its file and its id are gone.
  assert.deepEqual((await read(opened.mp3, 0, 10)).error, "PCM_UNKNOWN");
  const left = pcmFiles();
  assert.equal(left.length, 3, left.join(", "));
  assert.ok(!left.some((f) => f.endsWith(`-${opened.mp3}.f32`)), left.join(", "));
  assert.ok((await read(opened.aac, 0, 10)).header);
  // Closing the last open ends a session and deletes its file.
  for (const name of ["aac", "flac", "opus"]) assert.equal(await app.invoke("pcm_close", { id: opened[name] }), null);
  assert.deepEqual(pcmFiles(), []);
});

test("a 25-minute file answers TOO_LONG and leaves the cache as it was", async () => {
  const before = pcmFiles().sort();
  const answer = await raw("pcm_open", { path: files.tooLong, sampleRate: rate });
  assert.equal(answer.ok, false);
  assert.match(answer.bytes.toString("utf8"), /TOO_LONG/);
  assert.deepEqual(pcmFiles().sort(), before);
});

test("a release stops the file's decode and keeps an open, complete session readable", async () => {
  const done = await app.invoke("pcm_open", { path: files.flac, sampleRate: rate });
  await waitFor("the complete decode", async () => {
    const answer = await read(done.id, 0, 1);
    assert.ok(!answer.error, answer.error);
    return (answer.header.flags & 1) === 1;
  });
  const running = await app.invoke("pcm_open", { path: files.long, sampleRate: rate });
  assert.equal(await app.invoke("pcm_release", { path: files.long }), null);
  assert.equal(await app.invoke("pcm_release", { path: files.flac }), null);
  assert.equal((await read(running.id, 0, 10)).error, "PCM_UNKNOWN");
  assert.ok(!pcmFiles().some((f) => f.endsWith(`-${running.id}.f32`)));
  const count = () => events.events.filter((e) => e.event === "pcm-progress" && e.payload.id === running.id).length;
  await delay(600);
  const settled = count();
  await delay(1200);
  assert.equal(count(), settled, "progress of a released decode");
  const still = await read(done.id, 0, rate);
  assert.equal(still.header.flags, 1);
  assert.equal(still.header.frames, rate);
  assert.ok(existsSync(files.flac));
});
