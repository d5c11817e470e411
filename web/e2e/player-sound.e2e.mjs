// The player bar against what the real WebKitGTK window sounds (Xvfb, a private PulseAudio null
// sink heard through its monitor): after every step the bar's state agrees with the sound. While
// it shows playing, its track's tone is heard within a deadline at about the second it shows;
// while it shows paused or stopped, nothing is heard over a window once the sound has settled.
// Two sequences seen by users (the trim panel open on another track; a seek near the end of the
// list's last track) and a seeded random sequence of play, seek, next, previous, pause, the trim
// panel opened and discarded, and the end of the list: WAVECASK_PLAYER_SEED repeats a run and
// WAVECASK_PLAYER_STEPS lengthens it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { SoundWindow, soundWindowNeeds } from "./sound-window.mjs";

const TRACKS = [
  { name: "Alpha", base: 300, seconds: 36 },
  { name: "Beta", base: 560, seconds: 36 },
  { name: "Gamma", base: 820, seconds: 36 },
];
// Far above a quiet machine's second: the suite runs with every core busy.
const SOUND_DEADLINE_MS = 40000;
const SILENCE_SECONDS = 3;

let w;

before(async () => {
  if (soundWindowNeeds.length > 0) return;
  w = await new SoundWindow(TRACKS).start();
});

after(async () => {
  await w?.stop();
});

// ---- driving the page as a user does: clicks on rows, menus and the bar

const evaluate = (script) => w.page.evaluate(script);

function rowScript(title, body) {
  return `(() => {
    const row = [...document.querySelectorAll('[data-view="songs"] .vtable-row')].find((r) => r.querySelector(".row-title")?.textContent === ${JSON.stringify(title)});
    if (!row) throw new Error("no row ${title}");
    const target = row.querySelector(".row-title");
    const box = target.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, clientX: box.left + 4, clientY: box.top + 4, button: 0 };
    ${body}
  })()`;
}

/** The titles as the list shows them, top to bottom: the queue a double-click plays. */
const listed = () => evaluate(`[...document.querySelectorAll('[data-view="songs"] .vtable-row')]
  .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((r) => r.querySelector(".row-title").textContent)`);

async function lastListed() {
  const title = (await listed()).at(-1);
  return TRACKS.find((t) => t.name === title);
}

const playRow = (title) => evaluate(rowScript(title, `target.dispatchEvent(new MouseEvent("dblclick", at));`));

async function openTrim(title) {
  await evaluate(rowScript(title, `target.dispatchEvent(new MouseEvent("contextmenu", { ...at, button: 2 }));`));
  await evaluate(`document.querySelector('.menu [data-id="trim"]').click()`);
  await waitFor(`the trim panel of ${title}`, () => evaluate(`document.querySelector('[data-id="trim-panel"] .trim-title')?.textContent.endsWith(${JSON.stringify(title)}) ?? false`), 20000);
}

async function discardTrim() {
  await evaluate(`document.querySelector('[data-id="trim-discard"]').click()`);
  await waitFor("the trim panel gone", () => evaluate(`!document.querySelector('[data-id="trim-panel"]')`), 20000);
}

const clickBar = (id) => evaluate(`document.querySelector('#player-bar [data-id="${id}"]').click()`);

/** Drops the seek bar's knob at `fraction` (as a release of a drag does). */
const seekBar = (fraction) => evaluate(`(() => {
  const seek = document.querySelector('#player-bar [data-id="seek"]');
  seek.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  seek.value = String(Math.round(${fraction} * 1000));
  seek.dispatchEvent(new Event("change", { bubbles: true }));
})()`);

const setMode = (mode) => evaluate(`localStorage.setItem("wc.transition.mode", ${JSON.stringify(mode)})`);

// ---- checking the bar against the sound

/** Waits until the bar and the sound agree: playing and its track's tone heard near its second,
 *  or not playing and silence over a window. Answers what was found, else throws with the trail. */
async function agree(step) {
  const trail = [];
  try {
    return await waitFor(`the bar and the sound to agree after ${step}`, async () => {
      const before = await w.bar();
      if (before.playing) {
        const heard = await w.heard();
        const after = await w.bar();
        trail.push({ before, heard, after });
        if (!after.playing || after.title !== before.title) return null;
        if (heard.track !== after.title) return null;
        // The second heard lies half a second before the end of the window; the bar shows whole seconds.
        const lo = Math.min(before.at, after.at) - 2.5;
        const hi = Math.max(before.at, after.at) + 2.5;
        return heard.at >= lo && heard.at <= hi ? { ...after, heard } : null;
      }
      const heard = await w.heard();
      trail.push({ before, heard });
      if (heard.track !== null || heard.level > -45) return null;
      // Settled: now nothing may sound over a longer window while the bar stays as it is.
      const quiet = await w.silentFor(SILENCE_SECONDS);
      const after = await w.bar();
      trail.push({ quiet, after });
      if (after.playing || after.title !== before.title) return null;
      assert.ok(quiet.silent, `sound while the bar shows ${after.title ?? "nothing"} not playing at ${after.at}: ${JSON.stringify(quiet)}`);
      return after;
    }, SOUND_DEADLINE_MS);
  } catch (err) {
    throw new Error(`${err.message}\n${trail.slice(-6).map((t) => JSON.stringify(t)).join("\n")}`);
  }
}

/** Plays `title` from the list and waits until it is heard. */
async function playHeard(title) {
  await playRow(title);
  await waitFor(`${title} in the bar`, async () => (await w.bar()).title === title, 20000);
  return agree(`playing ${title}`);
}

const clickPanel = (id) => evaluate(`document.querySelector('[data-id="trim-panel"] [data-id="${id}"]').click()`);

test("with the trim panel open on another track, what the bar shows playing is heard, also after Discard", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  await setMode("crossfade");
  // Opening the panel takes the deck engine's track to the media element where it was, far into
  // it (the element once stood there "playing" in silence; not every time, so three times).
  for (let round = 1; round <= 3; round++) {
    await playHeard("Alpha");
    await seekBar(0.8);
    await agree(`round ${round}: a seek to 80 %`);
    await openTrim("Beta");
    assert.equal((await agree(`round ${round}: opening the trim panel on Beta`)).title, "Alpha");
    if (round < 3) await discardTrim();
  }
  // The panel's "preview end" plays its track from five seconds before the end.
  await clickPanel("preview-end");
  await waitFor("Beta in the bar", async () => (await w.bar()).title === "Beta", 20000);
  await agree("preview end of Beta");
  await playHeard("Alpha");
  // Paused, played again and restarted by "previous" (more than three seconds in).
  await waitFor("five seconds of Alpha", async () => (await w.bar()).at >= 5, SOUND_DEADLINE_MS);
  await clickBar("play");
  await agree("pause");
  await clickBar("play");
  await agree("play");
  await clickBar("previous");
  assert.equal((await agree("previous (a restart)")).title, "Alpha");
  // Next does nothing while trimming.
  await clickBar("next");
  assert.equal((await agree("next")).title, "Alpha");
  await discardTrim();
  await agree("discard");
  await clickBar("play");
  await agree("the last pause");
});

test("a seek near the end of the list's last track ends it: stopped and silent, and play and pause are heard", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  const last = await lastListed();
  for (const mode of ["off", "crossfade"]) {
    await setMode(mode);
    await playRow(last.name);
    await waitFor("the last track in the bar", async () => (await w.bar()).title === last.name, 20000);
    await seekBar((last.seconds - 4) / last.seconds);
    await agree(`${mode}: the seek near the end`);
    await waitFor(`${mode}: the end of the list`, async () => !(await w.bar()).playing, SOUND_DEADLINE_MS);
    const ended = await agree(`${mode}: the end of the list`);
    assert.equal(ended.title, last.name);
    await clickBar("play");
    assert.ok((await agree(`${mode}: play after the end`)).playing);
    await clickBar("play");
    assert.ok(!(await agree(`${mode}: pause`)).playing);
  }
});

// ---- the random sequence

/** A small seeded generator (mulberry32): the same seed gives the same steps. */
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const trimOpen = () => evaluate(`!!document.querySelector('[data-id="trim-panel"]')`);

const ACTIONS = {
  async play(pick) {
    const title = pick(TRACKS).name;
    await playRow(title);
    return `play ${title}`;
  },
  async seek(pick, random) {
    if ((await w.bar()).title === null) return "seek (nothing loaded)";
    const fraction = Math.round(random() * 950) / 1000;
    await seekBar(fraction);
    return `seek ${fraction}`;
  },
  async next() {
    await clickBar("next");
    return "next";
  },
  async previous() {
    await clickBar("previous");
    return "previous";
  },
  async pause() {
    await clickBar("play");
    return "play/pause";
  },
  async trim(pick) {
    if (await trimOpen()) {
      await discardTrim();
      return "trim discarded";
    }
    const title = pick(TRACKS).name;
    await openTrim(title);
    return `trim opened on ${title}`;
  },
  async end() {
    const last = await lastListed();
    await playRow(last.name);
    await waitFor("the last track in the bar", async () => (await w.bar()).title === last.name, 20000);
    await seekBar((last.seconds - 3) / last.seconds);
    return `seek near the end of ${last.name}`;
  },
};

test("after every step of a random sequence the bar's state agrees with the sound", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  const seed = Number(process.env.WAVECASK_PLAYER_SEED ?? Math.floor(Math.random() * 2 ** 31));
  const steps = Number(process.env.WAVECASK_PLAYER_STEPS ?? 14);
  console.log(`random sequence: WAVECASK_PLAYER_SEED=${seed} WAVECASK_PLAYER_STEPS=${steps}`);
  const random = generator(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const mode = pick(["crossfade", "gapless", "off"]);
  console.log(`transitions: ${mode}`);
  await setMode(mode);
  const done = [`mode ${mode}`];
  const names = Object.keys(ACTIONS);
  for (let i = 0; i < steps; i++) {
    done.push(await ACTIONS[pick(names)](pick, random));
    try {
      const found = await agree(done.at(-1));
      console.log(`${done.at(-1)}: ${JSON.stringify(found)}`);
    } catch (err) {
      throw new Error(`seed ${seed}, steps: ${done.join(" → ")}\n${err.message}`);
    }
  }
  if (await trimOpen()) await discardTrim();
  if ((await w.bar()).playing) await clickBar("play");
  await agree("the last pause");
});
