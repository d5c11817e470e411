// Automix's choice of the next track, against the real application: 12 s tracks of known key
// and tempo (kicks under a held chord) in the playlist folder "Mix", their analysis store
// written by the application's own analyzer through the automix_seed tool, asked through the
// command client and played in Chromium with "automix" and shuffle.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, buildDir, launchBrowser, openMainWindow, waitFor } from "./harness.mjs";

let app;
let browser;
let root;
const problems = [];
const paths = {};

// Kicks every `beat` seconds under four sine tones (a bass note and a triad).
function track(name, title, beat, freqs) {
  const tones = freqs.map((f) => `sin(2*PI*${f}*t)`).join("+");
  const file = path.join(root, "Music", "Wavecask", "Mix", `${name}.flac`);
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
    `aevalsrc=exprs='0.5*sin(2*PI*60*t)*exp(-mod(t\\,${beat})*20)+0.08*(${tones})':s=44100:d=12`,
    "-metadata", `title=${title}`, "-metadata", "artist=Tester", file]);
  paths[name] = file;
}

const storeFile = () => path.join(root, "LocalAppData", "Wavecask", "AutoMix", "analysis-v1.json");
const preferred = (after, candidates) => app.invoke("automix_preferred_next", { after, candidates });

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  mkdirSync(path.join(root, "Music", "Wavecask", "Mix"), { recursive: true });
  track("c-major", "C major 120", 0.5, [130.81, 261.63, 329.63, 392]);
  track("a-minor", "A minor 120", 0.5, [110, 220, 261.63, 329.63]);
  track("g-major", "G major 100", 0.6, [98, 196, 246.94, 293.66]);
  track("d-major", "D major 120", 0.5, [146.83, 293.66, 369.99, 440]);
  track("unanalysed", "Unanalysed", 0.5, [110, 220, 261.63, 329.63]);
  const seeded = execFileSync(path.join(buildDir, "tests", "automix_seed"),
    ["44100", paths["c-major"], paths["a-minor"], paths["g-major"], paths["d-major"]],
    { env: { ...process.env, WAVECASK_TEST_ROOT: root } }).toString().trim().split("\n").map((l) => JSON.parse(l));
  const byName = Object.fromEntries(seeded.map((a) => [path.basename(a.path, ".flac"), a]));
  // The fixtures are what their names say.
  assert.deepEqual(Object.fromEntries(Object.entries(byName).map(([n, a]) => [n, a.key])),
    { "c-major": 0, "a-minor": 21, "g-major": 7, "d-major": 2 });
  assert.ok(Math.abs(byName["c-major"].bpm - 120) < 1 && Math.abs(byName["g-major"].bpm - 100) < 1, JSON.stringify(seeded));
  app = await new RunningApp({ root }).start();
  await app.invoke("library_scan");
  await waitFor("the scan", async () => (await app.invoke("library_tracks")).length === 5, 30000);
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the preferred next track fits the key and tempo of the one playing", async () => {
  const candidates = [paths["a-minor"], paths["g-major"], paths["d-major"], paths["unanalysed"]];
  assert.equal(await preferred(paths["c-major"], candidates), null, "the first call starts the load");
  await waitFor("the loaded store", async () => (await preferred(paths["c-major"], candidates)) !== null, 30000);
  for (let i = 0; i < 20; i++) assert.equal(await preferred(paths["c-major"], candidates), paths["a-minor"]);
  // From A minor, C major would fit too, but it was just played.
  for (let i = 0; i < 10; i++) {
    assert.notEqual(await preferred(paths["a-minor"], [paths["c-major"], paths["g-major"], paths["unanalysed"]]), paths["c-major"]);
  }
  await assert.rejects(app.invoke("automix_preferred_next", { after: paths["c-major"] }), /candidates/);
});

test("a restart reloads the store without analysing anything", async () => {
  const before = readFileSync(storeFile(), "utf8");
  await app.stop();
  app = await new RunningApp({ root }).start();
  const candidates = [paths["a-minor"], paths["g-major"], paths["d-major"]];
  assert.equal(await preferred(paths["c-major"], candidates), null);
  const answer = await waitFor("the loaded store", async () => preferred(paths["c-major"], candidates), 30000);
  assert.equal(answer, paths["a-minor"]);
  assert.equal(readFileSync(storeFile(), "utf8"), before);
});

test("in Chromium, automix with shuffle plays the fitting track after C major", async () => {
  const tracks = await app.invoke("library_tracks");
  const idOf = (name) => tracks.find((t) => t.filePath === paths[name]).id;
  browser = await launchBrowser();
  const page = await openMainWindow(app, browser, { width: 1200, height: 700 }, problems);
  const state = () => page.evaluate(() => globalThis.wavecaskPlayer.state());
  const playlist = (await app.invoke("library_playlists")).find((p) => p.name === "Mix");
  await page.click(`[data-nav="playlist:${playlist.id}"]`);
  const row = page.locator('[data-view="playlist"] .vtable-row', { has: page.locator(".row-title", { hasText: "C major 120" }) });
  // The transition menu sits beside the playing track: play, choose automix and shuffle, play again.
  await row.dblclick();
  await waitFor("C major playing", async () => (await state()).track === idOf("c-major"), 20000);
  await page.click('#player-bar [data-id="transition"]');
  await page.click('.menu [data-id="trans-automix"]');
  await page.click('#player-bar [data-id="shuffle"]');
  await row.dblclick();
  await waitFor("C major on the deck engine", async () => {
    const s = await state();
    return s.track === idOf("c-major") && s.onEngine && s.playing;
  }, 20000);
  const next = await waitFor("the next track", async () => {
    const s = await state();
    return s.track !== idOf("c-major") && s.track !== null ? s : null;
  }, 40000);
  assert.equal(next.track, idOf("a-minor"));
  assert.deepEqual(problems, []);
});
