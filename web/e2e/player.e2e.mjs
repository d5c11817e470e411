// The player in Chromium against the real application: three generated 20 s tones in the
// music folder, played by the bar's play button on the media element (transitions off) and
// on the deck engine over the back end's PCM (gapless).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, waitFor } from "./harness.mjs";

let app;
let browser;
let page;
const problems = [];

function tone(file, frequency) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:sample_rate=44100:d=20`,
    "-metadata", `title=Tone ${frequency}`, "-metadata", "artist=Test", file]);
}

before(async () => {
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  const music = path.join(root, "Music", "Wavecask");
  mkdirSync(music, { recursive: true });
  for (const [i, f] of [440, 550, 660].entries()) tone(path.join(music, `tone-${i + 1}.mp3`), f);
  app = await new RunningApp({ root }).start();
  app.ownsRoot = true;
  await waitFor("the start-up scan", async () => (await app.invoke("library_tracks")).length === 3, 30000);
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl());
  await page.waitForSelector('#player-bar [data-id="play"]');
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

async function useMode(mode) {
  await page.evaluate((m) => localStorage.setItem("wc.transition.mode", m), mode);
  await page.reload();
  await page.waitForSelector('#player-bar [data-id="play"]');
  await page.waitForFunction(() => typeof globalThis.wavecaskPlayer?.state === "function");
}

const state = () => page.evaluate(() => globalThis.wavecaskPlayer.state());

test("with transitions off the play button plays the first track on the media element", async () => {
  await useMode("off");
  await page.click('#player-bar [data-id="play"]');
  const playing = await waitFor("playback", async () => {
    const s = await state();
    return s.playing && s.track !== null ? s : null;
  });
  assert.equal(playing.onEngine, false);
  await waitFor("the play count", async () => {
    const tracks = await app.invoke("library_tracks");
    return tracks.find((t) => t.id === playing.track)?.playCount >= 1;
  });
  await waitFor("the element's progress", async () => (await state()).progress > 0, 10000);
  await page.click('#player-bar [data-id="play"]');  // pause
  assert.deepEqual(problems, []);
});

test("gapless plays on the deck engine, whose position advances at the context rate", async () => {
  await useMode("gapless");
  await page.click('#player-bar [data-id="play"]');
  await waitFor("the worklet's start", async () => {
    const view = await page.evaluate(() => globalThis.wavecaskPlayer.engine());
    return view.reports.some((r) => r.report.type === "started");
  }, 20000);
  const positions = await waitFor("two position reports", async () => {
    const view = await page.evaluate(() => globalThis.wavecaskPlayer.engine());
    const pos = view.reports.filter((r) => r.report.type === "pos" && r.report.playing).map((r) => r.report);
    return pos.length >= 10 ? pos : null;
  }, 20000);
  const first = positions[0];
  const last = positions.at(-1);
  const ratio = (last.filePos - first.filePos) / (last.ctxFrame - first.ctxFrame);
  assert.ok(Math.abs(ratio - 1) < 0.01, `file frames per context frame: ${ratio}`);
  assert.equal((await state()).onEngine, true);
  assert.deepEqual(problems, []);
});

test("a 15-minute sleep timer pauses playback under the page's clock", async () => {
  await page.clock.install();
  await useMode("off");
  await page.click('#player-bar [data-id="play"]');
  await waitFor("playback", async () => (await state()).playing);
  await page.click('#player-bar [data-id="sleep"]');
  await page.click('[data-id="sleep-15"]');
  const set = await page.evaluate(() => globalThis.wavecaskPlayer.sleep());
  assert.notEqual(set.endsAt, null);
  await page.clock.fastForward("14:00");
  assert.equal((await state()).playing, true);
  await page.clock.fastForward("01:01");
  await waitFor("the pause", async () => !(await state()).playing, 5000);
  assert.equal((await page.evaluate(() => globalThis.wavecaskPlayer.sleep())).endsAt, null);
});
