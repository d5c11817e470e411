// The player bar against what the real WebKitGTK window sounds (Xvfb, a private PulseAudio null
// sink heard through its monitor): after every step the bar's state agrees with the sound. While
// it shows playing, its track's tone is heard within a deadline at about the second it shows;
// while it shows paused or stopped, nothing is heard over a window once the sound has settled.
// Two sequences seen by users (the trim panel open on another track; a seek near the end of the
// list's last track, as a table of transition modes, repeat and what is done at the end), a
// double-click on the track that plays (also when its new load never answers) and a
// seeded random sequence of play, seek, next, previous, pause, repeat, the trim panel opened and
// discarded, and the end of the list: WAVECASK_PLAYER_SEED repeats a run and
// WAVECASK_PLAYER_STEPS lengthens it.
import { execFile } from "node:child_process";
import net from "node:net";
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

const clickBar = (id) => w.clickBar(id);
const seekBar = (fraction) => w.seekBar(fraction);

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
    // The player's own state and its elements' say which side stands still.
    const player = await evaluate(`({ state: wavecaskPlayer.state(), media: wavecaskPlayer.media(), engine: wavecaskPlayer.engine().decks })`).catch((e) => String(e));
    throw new Error(`${err.message}\n${trail.slice(-6).map((t) => JSON.stringify(t)).join("\n")}\nplayer: ${JSON.stringify(player)}`);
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

/** Waits in the page until the track in the bar is within `lead` seconds of its end (with a
 *  negative `lead`: until it has ended, or with repeat started again), then runs `body` at
 *  once: a user's click on the edge. With `busy` the page is kept busy before the click until
 *  the track's audio has run past its end, so that what the player hears of that end waits
 *  behind the click, as on a loaded machine. Answers the player's state when it acted. (The
 *  window's inspector does not wait for a script's promise: the page keeps the outcome.) */
async function atEnd(seconds, lead, body, busy = false) {
  await evaluate(`(() => {
    globalThis.wcEdge = null;
    const deadline = Date.now() + ${SOUND_DEADLINE_MS};
    let near = false;
    let furthest = 0;
    const look = () => {
      const s = wavecaskPlayer.state();
      near ||= s.currentTime >= ${seconds} - 1;
      furthest = Math.max(furthest, s.currentTime);
      const there = !s.playing || (${lead} < 0 ? near && s.currentTime < 2 : s.currentTime >= ${seconds} - ${lead});
      if (there) {
        if (${busy}) {
          // The engine's own clock runs on while the page is busy; the media element's end is
          // reckoned from the time it had left.
          const engine = () => wavecaskPlayer.engine();
          const clock = s.onEngine ? () => engine().currentFrame / engine().sampleRate : () => performance.now() / 1000;
          const past = clock() + (${seconds} - s.currentTime) + 0.3;
          for (const bound = Date.now() + 10000; clock() < past && Date.now() < bound;);
        }
        try { ${body}; globalThis.wcEdge = { state: { ...s } }; } catch (err) { globalThis.wcEdge = { error: String(err) }; }
      } else if (Date.now() > deadline) {
        globalThis.wcEdge = { error: \`the end never came: the bar's time got to \${furthest.toFixed(2)} s; the player last said \${JSON.stringify(s)}\` };
      } else setTimeout(look, 5);
    };
    look();
  })()`);
  const edge = await waitFor("the end of the track", () => evaluate("globalThis.wcEdge"), SOUND_DEADLINE_MS + 20000);
  if (edge.error) throw new Error(edge.error);
  return edge.state;
}

const clickScript = (id) => `document.querySelector('#player-bar [data-id="${id}"]').click()`;

/** The system media controls' Stop, as a desktop's stop key sends it. */
function mediaStop() {
  return new Promise((resolve, reject) => {
    execFile("dbus-send", ["--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.wavecask", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.Stop"],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: w.bus }, timeout: 20000 }, (err) => (err ? reject(err) : resolve()));
  });
}

// What is done at the end of the list's last track, after a seek to six seconds before it:
// nothing (it ends), the bar's play button or the media controls' Stop just before or just
// after the end, or a double-click on another song as it ends; `busy`: the page busy until the
// audio has passed the end.
const AT_END = {
  none: (c, last) => (c.repeat ? atEnd(last.seconds, -1, "") : undefined),
  toggle: (c, last) => atEnd(last.seconds, c.lead, clickScript("play"), c.busy),
  stop: async (c, last) => {
    const acted = await atEnd(last.seconds, c.lead, "", c.busy);
    await mediaStop();
    return acted;
  },
  other: (c, last, other) => atEnd(last.seconds, c.lead, rowScript(other.name, `target.dispatchEvent(new MouseEvent("dblclick", at));`), c.busy),
};

const END_CASES = [
  { mode: "off", repeat: false, action: "none" },
  { mode: "crossfade", repeat: false, action: "none" },
  { mode: "gapless", repeat: false, action: "toggle", lead: 0.5 },
  { mode: "automix", repeat: false, action: "toggle", lead: -1 },
  { mode: "crossfade", repeat: true, action: "toggle", lead: 0.5 },
  { mode: "off", repeat: true, action: "toggle", lead: 0.3, busy: true },
  { mode: "off", repeat: true, action: "stop", lead: 0.3 },
  { mode: "crossfade", repeat: false, action: "stop", lead: -1 },
  { mode: "gapless", repeat: false, action: "other", lead: 0.1 },
  { mode: "crossfade", repeat: false, action: "other", lead: 0.3, busy: true },
  { mode: "off", repeat: false, action: "other", lead: -1 },
];
// WAVECASK_PLAYER_END=all runs every mode, repeat and action at each moment.
const endCases = process.env.WAVECASK_PLAYER_END === "all"
  ? ["off", "crossfade", "gapless", "automix"].flatMap((mode) => [false, true].flatMap((repeat) =>
    [{ action: "none" }, ...["toggle", "stop", "other"].flatMap((action) => [{ lead: 0.1 }, { lead: -1 }, { lead: 0.3, busy: true }].map((at) => ({ action, ...at })))].map((c) => ({ mode, repeat, ...c }))))
  : END_CASES;

test("at the end of the list's last track, after a seek near it, the bar agrees with the sound, and play and pause are heard", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  const last = await lastListed();
  const other = TRACKS.find((track) => track !== last);
  for (const c of endCases) {
    const name = `${c.mode}, repeat ${c.repeat ? "on" : "off"}, ${c.action}${c.lead === undefined ? "" : ` at ${c.lead} s before the end`}${c.busy ? ", the page busy" : ""}`;
    await t.test(name, async () => {
      await setMode(c.mode);
      if (await evaluate(`!!document.querySelector('#player-bar [data-id="repeat"].marked')`) !== c.repeat) await clickBar("repeat");
      await playRow(last.name);
      await waitFor("the last track in the bar", async () => (await w.bar()).title === last.name, 20000);
      await seekBar((last.seconds - 6) / last.seconds);
      await agree("the seek near the end");
      const acted = await AT_END[c.action](c, last, other);
      if (c.action === "none" && !c.repeat) await waitFor("the end of the list", async () => !(await w.bar()).playing, SOUND_DEADLINE_MS);
      const found = await agree("the end");
      console.log(`${name}: acted at ${JSON.stringify(acted)}, then ${JSON.stringify(found)}`);
      if (c.action === "stop" || (c.action === "none" && !c.repeat) || (c.action === "toggle" && c.busy && acted.playing)) assert.ok(!found.playing, "stopped");
      if (c.action === "none") assert.equal(found.title, last.name);
      if (c.action === "other") assert.equal(found.title, other.name, "the song double-clicked plays");
      // Then play is heard and pause silences it, away from the end: a pause just before it left
      // a moment of the track, played again it ends, and Play after the end starts it again.
      let state = found;
      for (let step = 0; !state.playing || state.at >= last.seconds - 4; step++) {
        assert.ok(step < 4, `no play away from the end: ${JSON.stringify(state)}`);
        if (state.playing) {
          await waitFor("the end", async () => { const b = await w.bar(); return !b.playing || b.at < last.seconds - 4; }, SOUND_DEADLINE_MS);
          state = await agree("the end");
        } else {
          await clickBar("play");
          state = await agree("play");
        }
      }
      await clickBar("play");
      assert.ok(!(await agree("pause")).playing);
    });
  }
  if (await evaluate(`!!document.querySelector('#player-bar [data-id="repeat"].marked')`)) await clickBar("repeat");
});

// A double-click on the track that plays, at a moment of it: it starts again from its start
// and is heard. `stuck`: the new load's source never answers (a load that brought no media left
// the bar "playing" at 0:00 in silence, once in two runs of a random sequence).
const RESTART_CASES = [
  { at: 0.3, repeat: false },
  { at: 2.5, repeat: true },
  { at: 2, repeat: false, stuck: true },
];

test("a double-click on the track that plays starts it again, heard", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  // Takes a connection and never answers it.
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  const nowhere = `http://127.0.0.1:${silent.address().port}/Beta.ogg`;
  try {
    await setMode("off");
    for (const c of RESTART_CASES) {
      await t.test(`at ${c.at} s, repeat ${c.repeat ? "on" : "off"}${c.stuck ? ", its new load never answered" : ""}`, async () => {
        if (await evaluate(`!!document.querySelector('#player-bar [data-id="repeat"].marked')`) !== c.repeat) await clickBar("repeat");
        await playHeard("Beta");
        await evaluate(`(() => {
          globalThis.wcEdge = null;
          const deadline = Date.now() + ${SOUND_DEADLINE_MS};
          const look = () => {
            if (wavecaskPlayer.state().currentTime < ${c.at}) {
              if (Date.now() > deadline) globalThis.wcEdge = { error: "Beta never came to ${c.at} s" };
              else setTimeout(look, 5);
              return;
            }
            if (${!!c.stuck}) {
              // The next source given to an element, once, is one that never answers.
              const src = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "src");
              Object.defineProperty(HTMLMediaElement.prototype, "src", { configurable: true, get: src.get, set() {
                Object.defineProperty(HTMLMediaElement.prototype, "src", src);
                src.set.call(this, ${JSON.stringify(nowhere)});
              } });
            }
            try { ${rowScript("Beta", `target.dispatchEvent(new MouseEvent("dblclick", at));`)}; globalThis.wcEdge = {}; } catch (err) { globalThis.wcEdge = { error: String(err) }; }
          };
          look();
        })()`);
        const edge = await waitFor("the double-click", () => evaluate("globalThis.wcEdge"), SOUND_DEADLINE_MS + 20000);
        if (edge.error) throw new Error(edge.error);
        const found = await agree("the double-click");
        assert.equal(found.title, "Beta");
        assert.ok(found.playing, "Beta plays");
        await clickBar("play");
        await agree("pause");
      });
    }
  } finally {
    if (await evaluate(`!!document.querySelector('#player-bar [data-id="repeat"].marked')`)) await clickBar("repeat");
    for (const socket of held) socket.destroy();
    silent.close();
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
  async repeat() {
    await clickBar("repeat");
    return "repeat toggled";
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
  const mode = pick(["crossfade", "gapless", "off", "automix"]);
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
