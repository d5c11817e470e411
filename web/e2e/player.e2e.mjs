// The player in Chromium against the real application: three generated 120 s tones in the
// music folder (no track ends while a busy machine works through a test), played by the bar's
// play button on the media element (transitions off) and on the deck engine over the back
// end's PCM (gapless).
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
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:sample_rate=44100:d=120`,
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

// The bar's Play with nothing loaded plays the songs the view lists, and the view lists them
// once the library's answer has come: on a busy machine that came after a click made as soon
// as the button was there, and the click played nothing.
function listed(p) {
  return p.waitForFunction(() => document.querySelectorAll('[data-view="songs"] .vtable-row').length === 3);
}

async function useMode(mode) {
  await page.evaluate((m) => localStorage.setItem("wc.transition.mode", m), mode);
  await page.reload();
  await page.waitForSelector('#player-bar [data-id="play"]');
  await page.waitForFunction(() => typeof globalThis.wavecaskPlayer?.state === "function");
  await listed(page);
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
  await waitFor("the element's progress", async () => (await state()).progress > 0, 30000);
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

test("the bar's equaliser, output menu, now-playing view and sleep-at dialog", async () => {
  await useMode("off");
  await page.click('#player-bar [data-id="play"]');
  // A tone proves the equaliser's graph: the track stays on the equalised element.
  await waitFor("the proven graph", async () => {
    const s = await state();
    return s.playing && s.eqActive && s.graphProven;
  }, 15000);
  const stored = (key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);

  await page.click('#player-bar [data-id="eq"]');
  // Centred above its button, 10 px above the player bar (not over its top), as drawn under the
  // page's zoom.
  const zoom = await page.evaluate(() => Number(getComputedStyle(document.documentElement).zoom));
  assert.notEqual(zoom, 1);
  const eqButton = await page.locator('#player-bar [data-id="eq"]').boundingBox();
  const bar = await page.locator("#player-bar").boundingBox();
  const eqPopover = await page.locator(".popover").boundingBox();
  const where = `button ${JSON.stringify(eqButton)}, bar ${JSON.stringify(bar)}, popover ${JSON.stringify(eqPopover)}`;
  assert.ok(Math.abs(eqPopover.x + eqPopover.width / 2 - (eqButton.x + eqButton.width / 2)) <= 1, where);
  assert.ok(Math.abs(bar.y - (eqPopover.y + eqPopover.height) - 10 * zoom) <= 1, where);
  await page.locator('[data-id="eq-band-3"]').fill("6");
  assert.equal((await stored("wc.eq.global"))[3], 6);
  await waitFor("the marked button", () => page.locator('#player-bar [data-id="eq"].marked').count());
  await page.click('#player-bar [data-id="eq"]');
  await page.click('[data-id="eq-own"]');
  const current = (await state()).track;
  const track = (await app.invoke("library_tracks")).find((t) => t.id === current);
  assert.deepEqual(await stored("wc.eq.customPaths"), [track.filePath]);
  assert.equal((await stored("wc.eq.perTrack"))[track.filePath][3], 6);
  await page.click('[data-id="eq-reset"]');
  assert.equal((await stored("wc.eq.perTrack"))[track.filePath][3], 0);
  assert.equal((await stored("wc.eq.global"))[3], 6);
  await page.click('[data-id="eq-own"]');
  await page.mouse.click(5, 5);

  await page.click('#player-bar [data-id="output"]');
  assert.equal(await page.locator('[data-id="output-default"]').count(), 1);
  assert.equal(await page.locator('[data-id="sound-settings"]').count(), 1);
  await page.keyboard.press("Escape");

  await page.click('#player-bar [data-id="bar-cover"]');
  await page.waitForSelector("#now-playing");
  assert.equal(await page.textContent('[data-id="np-title"]'), track.title);
  assert.equal(await page.textContent('[data-id="np-line"]'), track.artist);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#now-playing", { state: "detached" });

  await page.click('#player-bar [data-id="sleep"]');
  await page.click('[data-id="sleep-at"]');
  const preset = await page.inputValue('[data-id="prompt-input"]');
  assert.match(preset, /^\d\d:\d\d$/);
  await page.fill('[data-id="prompt-input"]', "23:59");
  await page.click('[data-id="confirm"]');
  const endsAt = (await page.evaluate(() => globalThis.wavecaskPlayer.sleep())).endsAt;
  const expected = await page.evaluate(() => {
    const end = new Date();
    end.setHours(23, 59, 0, 0);
    if (end.getTime() - Date.now() <= 30000) end.setDate(end.getDate() + 1);
    return end.getTime();
  });
  assert.equal(endsAt, expected);
  await page.click('#player-bar [data-id="sleep"]');
  await page.click('[data-id="sleep-off"]');
  assert.equal((await page.evaluate(() => globalThis.wavecaskPlayer.sleep())).endsAt, null);
  await page.click('#player-bar [data-id="play"]');  // pause
  assert.deepEqual(problems, []);
});

test("a planned cut (fade 0, rate 1) stops the outgoing deck on the incoming deck's start frame", async () => {
  const asked = [];
  const plan = { outgoingStart: 5, outgoingEnd: 5, incomingStart: 0, fadeDuration: 0, fadeOut: "linear", fadeIn: "linear",
    incomingRate: 1, rateReturnDuration: 0, bassSwapAt: null };
  const other = await browser.newPage();
  other.on("pageerror", (e) => problems.push(String(e)));
  // The test answers transition_plan itself; every other message goes through.
  await other.routeWebSocket(/\/ipc\/main$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      let parsed = null;
      try {
        parsed = typeof message === "string" ? JSON.parse(message) : null;
      } catch {
        // not ours
      }
      if (parsed?.t === "invoke" && parsed.cmd === "transition_plan") {
        asked.push(parsed.args);
        ws.send(JSON.stringify({ t: "result", id: parsed.id, ok: true, value: plan }));
        return;
      }
      server.send(message);
    });
  });
  try {
    await other.goto(await app.bootUrl());
    await other.evaluate(() => localStorage.setItem("wc.transition.mode", "gapless"));
    await other.reload();
    await other.waitForSelector('#player-bar [data-id="play"]');
    await other.waitForFunction(() => typeof globalThis.wavecaskPlayer?.state === "function");
    await listed(other);
    await other.click('#player-bar [data-id="play"]');
    const tracks = await app.invoke("library_tracks");
    let seen = [];
    const reports = await waitFor("the handover", async () => {
      const view = await other.evaluate(() => globalThis.wavecaskPlayer.engine());
      const list = view.reports.map((r) => ({ deck: r.deck, ...r.report }));
      seen = list;
      return list.some((r) => r.deck === 1 && r.type === "started") && list.some((r) => r.deck === 0 && r.type === "stopped") ? list : null;
    }, 60000).catch(async (err) => {
      const last = seen.filter((r) => r.type !== "pos").concat(seen.filter((r) => r.type === "pos").slice(-2));
      const now = await other.evaluate(() => globalThis.wavecaskPlayer.state());
      const decks = await other.evaluate(() => globalThis.wavecaskPlayer.engine().decks);
      throw new Error(`${err.message}: asked ${JSON.stringify(asked)}, state ${JSON.stringify(now)}, reports ${JSON.stringify(last)}, decks ${JSON.stringify(decks)}; the application said: ${app.output.slice(-3000)}`);
    });
    assert.equal(asked[0].mode, "gapless");
    assert.equal(asked[0].from, tracks[0].filePath);
    assert.equal(asked[0].to, tracks[1].filePath);
    const started = reports.find((r) => r.deck === 1 && r.type === "started");
    const stopped = reports.filter((r) => r.deck === 0 && r.type === "stopped").at(-1);
    assert.equal(stopped.ctxFrame, started.ctxFrame, JSON.stringify(reports.filter((r) => r.type !== "pos")));
    await waitFor("the next track current", async () => (await other.evaluate(() => globalThis.wavecaskPlayer.state())).track === tracks[1].id);
    assert.deepEqual(problems, []);
  } finally {
    await other.close();
  }
});

test("track after track, on the media element and on the engine, the page makes no further media element or audio context", async () => {
  const other = await browser.newPage();
  other.on("pageerror", (e) => problems.push(String(e)));
  await other.addInitScript(() => {
    const made = (globalThis.madeForSound = { contexts: 0, elements: 0 });
    // The constructor under `name`, counting what it makes under `kind`.
    const count = (name, kind) => {
      const Made = globalThis[name];
      const counted = function (...args) {
        made[kind]++;
        return new Made(...args);
      };
      counted.prototype = Made.prototype;
      globalThis[name] = counted;
    };
    count("AudioContext", "contexts");
    count("Audio", "elements");
    const create = Document.prototype.createElement;
    Document.prototype.createElement = function (name, ...rest) {
      if (/^(audio|video)$/i.test(name)) made.elements++;
      return create.call(this, name, ...rest);
    };
  });
  const now = () => other.evaluate(() => globalThis.wavecaskPlayer.state());
  const made = () => other.evaluate(() => ({ ...globalThis.madeForSound }));
  try {
    await other.goto(await app.bootUrl());
    for (const mode of ["off", "gapless"]) {
      await other.evaluate((m) => localStorage.setItem("wc.transition.mode", m), mode);
      await other.reload();
      await other.waitForSelector('#player-bar [data-id="play"]');
      await listed(other);
      await other.click('#player-bar [data-id="play"]');
      const engine = mode === "gapless";
      let playing = await waitFor(`the first track (${mode})`, async () => {
        const s = await now();
        return s.playing && s.track !== null && s.onEngine === engine ? s : null;
      }, 20000);
      const afterFirst = await made();
      // The other two tracks of the three.
      for (let i = 0; i < 2; i++) {
        const before = playing.track;
        await other.click('#player-bar [data-id="next"]');
        playing = await waitFor(`another track (${mode})`, async () => {
          const s = await now();
          return s.playing && s.track !== null && s.track !== before && s.onEngine === engine ? s : null;
        }, 20000);
      }
      assert.deepEqual(await made(), afterFirst, mode);
      assert.ok(afterFirst.contexts <= 1 && afterFirst.elements <= 2, `${mode}: ${JSON.stringify(afterFirst)}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await other.close();
  }
});

test("a 15-minute sleep timer pauses playback under the page's clock", async () => {
  await page.clock.install();
  await useMode("off");
  await page.click('#player-bar [data-id="play"]');
  await waitFor("playback", async () => (await state()).playing, 60000);
  await page.click('#player-bar [data-id="sleep"]');
  await page.click('[data-id="sleep-15"]');
  const set = await page.evaluate(() => globalThis.wavecaskPlayer.sleep());
  assert.notEqual(set.endsAt, null);
  await page.clock.fastForward("14:00");
  assert.equal((await state()).playing, true);
  await page.clock.fastForward("01:01");
  await waitFor("the pause", async () => !(await state()).playing, 30000);
  assert.equal((await page.evaluate(() => globalThis.wavecaskPlayer.sleep())).endsAt, null);
});
