// The trim editor against the real application: the commands through the command client
// (edit in place, kept original, restore, copies, split) and the panel in Chromium (trim with a
// fade, restore from the track menu, split at the playhead, the looping preview, a file above
// the waveform limit, a track the deck engine plays when the panel opens).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, openMainWindow, waitFor } from "./harness.mjs";

let app;
let browser;
let page;
let music;
const problems = [];

function tone(file, seconds, title, frequency = 440) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:sample_rate=44100:d=${seconds}`,
    "-metadata", `title=${title}`, "-metadata", "artist=Tester", "-c:a", "libmp3lame", "-b:a", "128k", file]);
}

function playedSeconds(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file]).toString();
  return Number(out.trim());
}

before(async () => {
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  music = path.join(root, "Music", "Wavecask");
  mkdirSync(music, { recursive: true });
  tone(path.join(music, "Song.mp3"), 30, "Song");
  tone(path.join(music, "Long.mp3"), 200, "Long", 330);
  tone(path.join(music, "Panel.mp3"), 20, "Panel", 550);
  tone(path.join(music, "Cut.mp3"), 12, "Cut", 660);
  tone(path.join(music, "Effects.mp3"), 12, "Effects", 770);
  tone(path.join(music, "Big.mp3"), 12, "Big", 880);
  tone(path.join(music, "Engine.mp3"), 40, "Engine", 1100);
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=990:d=6", "-metadata", "title=Old",
    "-c:a", "aac", path.join(music, "Old.aac")]);
  app = await new RunningApp({ root }).start();
  app.ownsRoot = true;
  await app.invoke("library_scan");
  await waitFor("the scan", async () => (await app.invoke("library_tracks")).length === 8, 60000);
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1200, height: 800 }, problems);
  await page.waitForSelector('[data-view="songs"] .vtable-row');
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

const rowOf = (title) => page.locator('[data-view="songs"] .vtable-row', { has: page.locator(".row-title", { hasText: title }) }).first();
const trackNamed = async (title) => (await app.invoke("library_tracks")).find((t) => t.title === title);

async function openPanel(title) {
  await rowOf(title).click({ button: "right" });
  await page.click('.menu [data-id="trim"]');
  const id = (await trackNamed(title)).id;
  await page.waitForSelector(`[data-id="trim-panel"][data-track="${id}"][data-waveform]`);
  return id;
}

test("edit, kept original and restore through the command client", async () => {
  const file = path.join(music, "Song.mp3");
  const original = readFileSync(file);
  const song = await trackNamed("Song");
  await app.invoke("set_favorite", { id: song.id, favorite: true });
  await app.invoke("bump_play_count", { id: song.id });
  const answer = await app.invoke("edit_audio", { id: song.id, filePath: file, options: { startFraction: 0.2, endFraction: 0.8 }, fallbackDuration: 0 });
  assert.deepEqual(Object.keys(answer), ["filePath", "duration", "isCopy", "trackId"]);
  assert.equal(answer.filePath, file);
  assert.ok(Math.abs(answer.duration - 18) < 0.1, String(answer.duration));
  assert.equal(answer.isCopy, false);
  assert.equal(answer.trackId, song.id);
  assert.ok(Math.abs(playedSeconds(file) - 18) < 0.1);
  assert.ok(readFileSync(path.join(music, "Originale", "Song.mp3")).equals(original));
  const row = await trackNamed("Song");
  assert.ok(Math.abs(row.duration - 18) < 0.1);
  assert.equal(row.playCount, 1);
  assert.equal(row.isFavorite, true);
  assert.equal(await app.invoke("has_backup", { filePath: file }), true);

  const restored = await app.invoke("restore_original", { id: song.id, filePath: file });
  assert.equal(restored.filePath, file);
  assert.ok(Math.abs(restored.duration - 30) < 0.1);
  assert.ok(readFileSync(file).equals(original));
  await assert.rejects(app.invoke("restore_original", { id: song.id, filePath: file }), /NO_BACKUP/);
});

test("a new extension keeps the row while the folder watcher runs", async () => {
  const old = await trackNamed("Old");
  await app.invoke("set_favorite", { id: old.id, favorite: true });
  await app.invoke("bump_play_count", { id: old.id });
  const answer = await app.invoke("edit_audio", { id: old.id, filePath: path.join(music, "Old.aac"), options: { endFraction: 0.5, fadeIn: 1 }, fallbackDuration: 0 });
  assert.equal(answer.filePath, path.join(music, "Old.m4a"));
  // The watcher handles changes in order: once a later file has its row, it has seen both the
  // new file and the old one go.
  tone(path.join(tmpdir(), `wavecask-marker-${process.pid}.mp3`), 2, "Marker");
  copyFileSync(path.join(tmpdir(), `wavecask-marker-${process.pid}.mp3`), path.join(music, "Marker.mp3"));
  await waitFor("the later file's row", async () => !!(await trackNamed("Marker")), 20000);
  const rows = (await app.invoke("library_tracks")).filter((t) => t.filePath?.includes("Old"));
  assert.equal(rows.length, 1);
  assert.equal(rows[0].id, old.id);
  assert.equal(rows[0].filePath, answer.filePath);
  assert.equal(rows[0].playCount, 1);
  assert.equal(rows[0].isFavorite, true);
  assert.ok(existsSync(path.join(music, "Originale", "Old.aac")));
  assert.ok(!existsSync(path.join(music, "Old.aac")));
});

test("copies are numbered new rows announced to the windows; a split adds two tracks", async () => {
  const events = await app.watchEvents();
  try {
    const song = await trackNamed("Song");
    const file = path.join(music, "Song.mp3");
    for (const name of ["Song (Enhanced).mp3", "Song (Enhanced 2).mp3"]) {
      const before = events.events.filter((e) => e.event === "library-changed").length;
      const copy = await app.invoke("edit_audio", { id: song.id, filePath: file, options: { endFraction: 0.5, makeCopy: true }, fallbackDuration: 0 });
      assert.equal(copy.filePath, path.join(music, name));
      assert.equal(copy.isCopy, true);
      const row = (await app.invoke("library_tracks")).find((t) => t.id === copy.trackId);
      assert.equal(row.title, "Song (Enhanced)");
      await waitFor("library-changed", async () => events.events.filter((e) => e.event === "library-changed").length > before);
    }
    const long = await trackNamed("Long");
    const ids = await app.invoke("split_audio", { id: long.id, filePath: path.join(music, "Long.mp3"), at: 80 });
    assert.equal(ids.length, 2);
    const rows = await app.invoke("library_tracks");
    const parts = ids.map((id) => rows.find((t) => t.id === id));
    assert.deepEqual(parts.map((t) => t.title), ["Long (1)", "Long (2)"]);
    assert.ok(Math.abs(playedSeconds(parts[0].filePath) - 80) < 0.1);
    assert.ok(Math.abs(playedSeconds(parts[1].filePath) - 120) < 0.1);
    await assert.rejects(app.invoke("split_audio", { id: long.id, filePath: path.join(music, "Long.mp3"), at: 0.4 }), /SPLIT_POSITION/);
  } finally {
    events.close();
  }
});

test("the panel trims with a fade, and the track menu restores the original", async () => {
  const id = await openPanel("Panel");
  const wave = page.locator('[data-id="trim-wave"]');
  const box = await wave.boundingBox();
  // The end handle sits at the right edge: drag it to half the width.
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2, { steps: 4 });
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  const end = Number(await page.getAttribute('[data-id="trim-panel"]', "data-end"));
  assert.ok(Math.abs(end - 0.5) < 0.02, String(end));
  await page.click('[data-id="fade-in-plus"]');
  await page.click('[data-id="fade-in-plus"]');
  assert.equal(await page.textContent('[data-id="fade-in-value"]'), "2 s");
  await page.click('[data-id="trim-save"]');
  await page.waitForSelector('[data-id="toast"]');
  assert.match(await page.textContent('[data-id="toast"]'), /0:(09|10)/);
  await page.waitForSelector('[data-id="trim-panel"]', { state: "detached" });
  await waitFor("the shorter row", async () => /^0:(09|10)$/.test((await rowOf("Panel").locator(".vtable-cell").allTextContents())[1]));
  assert.ok(Math.abs((await trackNamed("Panel")).duration - 10) < 0.1);

  await rowOf("Panel").click({ button: "right" });
  await page.click('.menu [data-id="restore-original"]');
  await waitFor("the original back", async () => Math.abs((await trackNamed("Panel")).duration - 20) < 0.1);
  assert.equal((await trackNamed("Panel")).id, id);
  assert.ok(!existsSync(path.join(music, "Originale", "Panel.mp3")));
});

test("a split at the playhead adds two tracks", async () => {
  await openPanel("Cut");
  // Nothing plays: the split falls at the view's focus, the middle.
  await page.click('[data-id="trim-split"]');
  await page.click('[data-id="confirm"] [data-id="confirm"]');
  await waitFor("the two parts", async () => !!(await trackNamed("Cut (1)")) && !!(await trackNamed("Cut (2)")));
  assert.ok(Math.abs((await trackNamed("Cut (1)")).duration - 6) < 0.1);
  await page.waitForSelector('[data-id="trim-panel"]', { state: "detached" });
});

test("the preview renders and loops; a changed effect discards it and its file", async () => {
  await openPanel("Effects");
  await page.click('[data-id="enhance-toggle"]');
  await page.click('[data-id="enhance-normalize"]');
  await page.click('[data-id="enhance-preview"]');
  const panel = page.locator('[data-id="trim-panel"]');
  // FFmpeg renders each preview: seconds alone, far longer beside a busy suite.
  await waitFor("the first preview", async () => !!(await panel.getAttribute("data-preview")), 90000);
  const first = await panel.getAttribute("data-preview");
  assert.match(path.basename(first), /^wcenhpreview-[0-9a-f-]{36}\.m4a$/);
  assert.ok(existsSync(first));
  await page.click('[data-id="enhance-denoise"]');
  await waitFor("the second preview", async () => {
    const now = await panel.getAttribute("data-preview");
    return !!now && now !== first;
  }, 90000);
  await waitFor("the first file gone", async () => !existsSync(first), 30000);
  const second = await panel.getAttribute("data-preview");
  await page.click('[data-id="trim-discard"]');
  await page.waitForSelector('[data-id="trim-panel"]', { state: "detached" });
  await waitFor("the last file gone", async () => !existsSync(second), 30000);
  assert.deepEqual(readdirSync(path.dirname(second)).filter((n) => n.startsWith("wcenhpreview-")), []);
});

test("a file above the waveform limit opens without a waveform and saves", async () => {
  await page.evaluate(() => globalThis.wavecaskEditor.setWaveformLimit(1000));
  await openPanel("Big");
  assert.equal(await page.getAttribute('[data-id="trim-panel"]', "data-waveform"), "none");
  await page.click('[data-id="trim-save"]');
  await page.waitForSelector('[data-id="trim-panel"]', { state: "detached" });
  assert.ok(existsSync(path.join(music, "Originale", "Big.mp3")));
  assert.deepEqual(problems, []);
});

test("opening the panel on a track the deck engine plays moves it to the media element where it was", async () => {
  const state = () => page.evaluate(() => globalThis.wavecaskPlayer.state());
  const id = (await trackNamed("Engine")).id;
  await page.evaluate(() => localStorage.setItem("wc.transition.mode", "gapless"));
  try {
    await rowOf("Engine").dblclick();
    const before = await waitFor("the track some seconds into the deck engine", async () => {
      const s = await state();
      return s.track === id && s.onEngine && s.playing && s.currentTime > 3 ? s : null;
    }, 30000);
    await page.click('#player-bar [data-id="trim"]');
    await page.waitForSelector(`[data-id="trim-panel"][data-track="${id}"]`);
    const moved = await waitFor("the track on the media element", async () => {
      const s = await state();
      return s.onEngine ? null : s;
    }, 30000);
    assert.equal(moved.track, id);
    assert.equal(moved.playing, true);
    assert.ok(moved.currentTime >= before.currentTime - 0.25, `${moved.currentTime} after ${before.currentTime}`);
    await waitFor("the element playing on", async () => (await state()).currentTime > moved.currentTime + 0.5, 30000);
    await page.click('[data-id="trim-discard"]');
    await page.waitForSelector('[data-id="trim-panel"]', { state: "detached" });
    await page.click('#player-bar [data-id="play"]');
    await waitFor("the pause", async () => !(await state()).playing);
  } finally {
    await page.evaluate(() => localStorage.setItem("wc.transition.mode", "off"));
  }
  assert.deepEqual(problems, []);
});

test("the panel stays on the track chosen while another plays, and follows a track started after it opened", async () => {
  const state = () => page.evaluate(() => globalThis.wavecaskPlayer.state());
  const panelTrack = async () => Number(await page.getAttribute('[data-id="trim-panel"]', "data-track"));
  const playing = (await trackNamed("Engine")).id;
  await rowOf("Engine").dblclick();
  const started = await waitFor("the other track playing", async () => {
    const s = await state();
    return s.track === playing && s.playing && s.currentTime > 0.5 ? s : null;
  }, 30000);
  const chosen = await openPanel("Effects");
  // The player reports its time many times over a second: none of those reports moves the panel.
  await waitFor("a second more of the other track", async () => (await state()).currentTime > started.currentTime + 1.5, 20000);
  assert.equal(await panelTrack(), chosen);
  assert.equal((await state()).track, playing);

  const next = (await trackNamed("Panel")).id;
  await rowOf("Panel").dblclick();
  await page.waitForSelector(`[data-id="trim-panel"][data-track="${next}"]`);
  await page.click('[data-id="trim-discard"]');
  await page.waitForSelector('[data-id="trim-panel"]', { state: "detached" });
  await page.click('#player-bar [data-id="play"]');
  await waitFor("the pause", async () => !(await state()).playing);
  assert.deepEqual(problems, []);
});
