// Seeking and pausing a long song in the real WebKitGTK window (Xvfb, a private PulseAudio null
// sink heard through its monitor), judged by what the sink carries: a seven-minute song of some
// 4 MB (far beyond one short range answer) whose tone rises with its time, so that what sounds
// tells where in it the window plays. A seek while it plays and one made during a pause are
// heard at the place sought; Pause silences it at once (the equaliser graph sounded on for about
// a second after the element had paused); after seeks, pauses and plays what is heard keeps to
// the bar's time (the bar ran a second ahead of it after every seek while playing); the
// engine's stream to the sound server stays fed through pauses (read from the engine's own log);
// the song's two channels, which are the same, sound the same after every seek; and the graph's
// output follows the sound server's clock (it never jumps its place in the stream).
// Deadlines lie far above a quiet machine's second.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { RATE, SoundWindow, SWEEP, analyse, channelsApart, soundWindowNeeds } from "./sound-window.mjs";

const LONG = { name: "Long", base: 200, seconds: 420, noise: true };
const SOUND_DEADLINE_MS = 40000;
// What is heard against the player's time: the place heard is read from the tone of one second
// of sound, good to about a quarter of a second.
const KEEPS_TO_BAR_S = 0.6;
// Where Play goes on, against the clock from the click: the second recorded begins at a moment
// known only to a few tenths of a second (the recorder's start, the sink's buffers). A place
// lost on the way is seconds off.
const WENT_ON_S = 1.0;
// How long sound may go on after Pause: the sound server's own buffers, not a second of music.
const AFTER_PAUSE_S = 0.4;

let w;

before(async () => {
  if (soundWindowNeeds.length > 0) return;
  w = await new SoundWindow([LONG], { engineLog: true }).start();
  await w.page.evaluate(`localStorage.setItem("wc.transition.mode", "off")`);
});

after(async () => {
  await w?.stop();
});

const playerTime = () => w.page.evaluate("wavecaskPlayer.state().currentTime");

/** Waits until the song is heard near the player's time (within `slack` s) and, with `from`,
 *  at or past that place; answers what was heard, else throws with the trail. */
async function heardAt(what, { from = null, slack = KEEPS_TO_BAR_S } = {}) {
  const trail = [];
  try {
    return await waitFor(what, async () => {
      // The player's time around the second recorded; what it carries is worked out after.
      const start = await playerTime();
      const samples = await w.record(1);
      const end = await playerTime();
      const heard = w.heardIn(samples);
      const bar = (start + end) / 2;
      trail.push({ bar: +bar.toFixed(2), heard: heard.at === null ? null : +heard.at.toFixed(2), track: heard.track, level: Math.round(heard.level) });
      if (heard.track !== LONG.name || !(end > start)) return null;
      if (from !== null && heard.at < from - 1) return null;
      return Math.abs(heard.at - bar) <= slack ? { bar, at: heard.at } : null;
    }, SOUND_DEADLINE_MS).then((found) => {
      console.log(`${what}: heard ${found.at.toFixed(2)} s at the player's ${found.bar.toFixed(2)} s`);
      // What came before a late match tells a slow start from a wrong place.
      if (trail.length > 1) console.log(`  before: ${trail.slice(0, -1).slice(-8).map((t) => JSON.stringify(t)).join(" ")}`);
      return found;
    });
  } catch (err) {
    const media = await w.page.evaluate("wavecaskPlayer.media()").catch((e) => String(e));
    throw new Error(`${err.message}\n${trail.slice(-6).map((t) => JSON.stringify(t)).join("\n")}\nmedia: ${JSON.stringify(media)}`);
  }
}

// The pauses so far, and those in which one of the engine's streams to the sound server ran
// dry. Paused, the graph renders silence, and WebKitGTK hands the server nothing for it: the
// output's stream ran dry at every pause, and the sound after Play was placed behind what the
// server had played, a few hundredths of the song lost at each. A busy machine starves a stream
// now and then whether it plays or not: pauses are held against as long stretches of play.
const pauses = { all: 0, dry: [] };
const played = { all: 0, dry: [] };
const DRY_PAUSES_ABOVE_PLAY = 0.5;

/** Whether a stream to the sound server runs dry during `action`: counted in `into`. */
async function watchDry(into, what, action) {
  const before = w.dryRuns().length;
  const result = await action();
  into.all++;
  const dry = w.dryRuns().slice(before);
  if (dry.length > 0) into.dry.push(`${what}: ${dry.join(", ")}`);
  return result;
}

/** As long a stretch of play as a pause's watch below (the click, three seconds, two more). */
const playsOn = (what) => watchDry(played, what, () => w.record(5.5));

/** Pauses with the bar's button: the sink is silent within AFTER_PAUSE_S and stays so. */
const pauseSilences = (what) => watchDry(pauses, what, () => pauseSilencesNow(what));

async function pauseSilencesNow(what) {
  const before = await playerTime();
  const after = await w.soundsAfter(() => w.clickBar("play"));
  const { held } = await w.page.evaluate("wavecaskPlayer.media()");
  console.log(`${what}: sound went on ${after.toFixed(2)} s after Pause; held at ${held?.toFixed(2)} s (the bar at ${before.toFixed(2)} s before)`);
  assert.ok(after <= AFTER_PAUSE_S, `${what}: sound went on ${after.toFixed(2)} s after Pause`);
  const state = await w.page.evaluate("wavecaskPlayer.state()");
  assert.equal(state.playing, false);
  const quiet = await w.silentFor(2);
  assert.ok(quiet.silent, `${what}: sound while paused: ${JSON.stringify(quiet)}`);
}

test("a long song's seeks are heard at the place sought, Pause silences it at once, and it keeps to the bar's time", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  await w.page.evaluate(`(() => {
    const title = [...document.querySelectorAll('[data-view="songs"] .vtable-row .row-title')].find((e) => e.textContent === ${JSON.stringify(LONG.name)});
    const box = title.getBoundingClientRect();
    title.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, clientX: box.left + 4, clientY: box.top + 4 }));
  })()`);
  await heardAt("the song's start");
  // Each start of the element, for the check below that none comes before its seek is done.
  await w.page.evaluate(`(() => {
    globalThis.playCalls = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      playCalls.push({ seeking: this.seeking, at: this.currentTime });
      return play.call(this);
    };
  })()`);

  // While it plays, far into the file (the window once stood "playing" in silence there), each
  // seek then paused and played again.
  for (const fraction of [0.9, 0.5, 0.2]) {
    await w.seekBar(fraction);
    await heardAt(`a seek to ${fraction * 100} % while playing`, { from: fraction * LONG.seconds });
    await pauseSilences(`the pause after the seek to ${fraction * 100} %`);
    await w.clickBar("play");
    await heardAt(`play after the seek to ${fraction * 100} %`);
    await playsOn(`play after the seek to ${fraction * 100} %`);
  }
  // A new load starts only where it was sought: started while still seeking, it played from
  // the file's start until the seek took hold.
  const calls = await w.page.evaluate("playCalls");
  assert.ok(calls.length >= 3 && calls.every((c) => !c.seeking), `starts of the element: ${JSON.stringify(calls)}`);
  await pauseSilences("the pause before seeks");

  // Two seeks during a pause, then Play: heard at the second place.
  await w.seekBar(0.3);
  await w.seekBar(0.7);
  assert.ok((await w.silentFor(1)).silent, "sound after a seek during a pause");
  await w.clickBar("play");
  await heardAt("Play after two seeks during a pause", { from: 0.7 * LONG.seconds });

  // Pause and play again and again: silent at once, then heard where the bar is.
  for (let cycle = 1; cycle <= 3; cycle++) {
    await pauseSilences(`pause ${cycle}`);
    await w.clickBar("play");
    await heardAt(`play ${cycle}`);
    await playsOn(`play ${cycle}`);
  }
  await pauseSilences("the last pause");

  // Back to the start during a held pause: heard from the start (it once went on in the
  // middle, or in silence, while the bar said 0:00).
  await w.clickBar("previous");
  const again = await heardAt("previous during a pause");
  assert.ok(again.at < 10, `previous during a pause went on at ${again.at.toFixed(2)} s`);
  await pauseSilences("the pause after previous");
  const share = (x) => x.dry.length / x.all;
  console.log(`a stream to the sound server ran dry in ${pauses.dry.length} of ${pauses.all} pauses ${JSON.stringify(pauses.dry)}, in ${played.dry.length} of ${played.all} stretches of play ${JSON.stringify(played.dry)}`);
  assert.ok(share(pauses) <= share(played) + DRY_PAUSES_ABOVE_PLAY,
    `a stream ran dry in ${pauses.dry.length} of ${pauses.all} pauses, in ${played.dry.length} of ${played.all} stretches of play`);
});

// Each seek while playing is a new load of the element, whose two channels reach the graph
// through queues of their own: 5 of 60 such loads played one channel 3 ms behind the other for
// the rest of the load. The song's channels are the same, so what the sink carries in its two
// channels must be the same too.
const STEREO_SEEKS = 40;
const APART_DB = -30;

test("the two channels of a song play together after every seek", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  if (!(await w.page.evaluate("wavecaskPlayer.state().playing"))) await w.clickBar("play");
  await heardAt("play before the seeks");
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const { samples, result: marks } = await w.recordStereoWhile(async (mark) => {
    const marks = [];
    for (let i = 0; i < STEREO_SEEKS; i++) {
      const fraction = 0.05 + 0.8 * next();
      await w.seekBar(fraction);
      marks.push(mark());
      // Heard for more than half a second from the place sought.
      await waitFor(`the seek to ${(fraction * 100).toFixed(1)} %`, async () => (await playerTime()) > fraction * LONG.seconds + 0.6, SOUND_DEADLINE_MS);
    }
    marks.push(mark());
    return marks;
  });
  await w.clickBar("play");
  const apart = marks.slice(0, -1).map((from, i) => channelsApart(samples, from, marks[i + 1]));
  const judged = apart.filter((db) => db !== null);
  const wrong = apart.map((db, i) => ({ seek: i + 1, db })).filter(({ db }) => db !== null && db > APART_DB);
  console.log(`channels apart after ${STEREO_SEEKS} seeks: ${judged.length} judged, ${wrong.length} apart ${JSON.stringify(wrong)}`);
  assert.ok(judged.length >= STEREO_SEEKS * 0.75, `only ${judged.length} of ${STEREO_SEEKS} seeks were heard`);
  assert.deepEqual(wrong, []);
});

test("a song is heard to its last moment", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  // The element ends when its own time is at the end, while the graph still holds the second
  // it was handed ahead: that second was cut off with the end.
  await w.seekBar((LONG.seconds - 6) / LONG.seconds);
  await w.clickBar("play");
  const near = await heardAt("near the end", { from: LONG.seconds - 7 });
  await heardToTheEnd(near.at);
});

test("pauses in a song's last stretch hold its place, also once the element has ended before the sound", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  // A pause holds the graph while its element plays on ahead: after a few pauses the element's
  // own end comes seconds before the sound's, and a pause then must still go on where it was.
  await w.seekBar((LONG.seconds - 24) / LONG.seconds);
  if (!(await w.page.evaluate("wavecaskPlayer.state().playing"))) await w.clickBar("play");
  await heardAt("24 s before the end", { from: LONG.seconds - 25 });
  for (let pause = 1; pause <= 3; pause++) {
    await pauseSilences(`pause ${pause} near the end`);
    await w.clickBar("play");
    await heardAt(`play ${pause} near the end`);
  }
  await waitFor("the element's end while the song still sounds", async () => {
    const media = await w.page.evaluate("wavecaskPlayer.media()");
    const at = await playerTime();
    assert.ok(at < LONG.seconds - 3, `the element did not end before the sound: ${JSON.stringify(media)}`);
    return media.equalised.ended;
  }, SOUND_DEADLINE_MS);
  await pauseSilences("the pause after the element's end");
  const paused = await playerTime();
  // One recording runs from Play to past the song's end, the click placed in it (where the
  // recorder was when the page took it). The second from half a second to one and a half after
  // Play goes on where it paused, due one second on; the song's last moment is in it however
  // long the look at the bar's time takes. (Timed by the clock around recordings of their own,
  // a busy machine's slow recorder start counted as time the song should have played.)
  const recording = w.recordWith(() => w.clickBar("play"), LONG.seconds - paused + 3);
  await heardAt("play after the element's end", { from: paused });
  const { samples, mark } = await recording;
  const first = w.heardIn(samples.subarray(mark + RATE / 2, mark + (RATE * 3) / 2));
  const due = paused + 1;
  console.log(`the second from 0.5 s after Play: heard ${first.at?.toFixed(2)} s, due ${due.toFixed(2)} s`);
  assert.ok(first.track === LONG.name && Math.abs(first.at - due) <= WENT_ON_S,
    `went on at ${first.at?.toFixed(2)} s, due ${due.toFixed(2)} s (paused at ${paused.toFixed(2)} s)`);
  heardToTheEndIn(samples);
});

// The graph's output is a live pipeline of the engine's own: slaved to another clock than the
// sound server's, its sink jumped its place in the stream some 15 times a minute while music
// played, each jump dropping or skipping sound, and a jump that met a late render left a hole
// of 20 ms (a click, and the music that much later). On the server's clock it never jumps.
test("the window's music follows the sound server's clock: its output never jumps its place", async (t) => {
  if (soundWindowNeeds.length > 0) return t.skip(`not installed: ${soundWindowNeeds.join(", ")}`);
  if (!(await w.page.evaluate("wavecaskPlayer.state().playing"))) await w.clickBar("play");
  await heardAt("a stretch of play");
  await playsOn("a stretch of play");
  await playsOn("more play");
  const jumps = w.skewCorrections();
  console.log(`the engine's outputs jumped to follow another clock ${jumps.length} times in this window's run`);
  assert.deepEqual(jumps, []);
});

/** Records what is left of the song from `at` (and time for the sound server's buffers): the
 *  last place heard is its last moment. */
async function heardToTheEnd(at) {
  heardToTheEndIn(await w.record(Math.ceil(LONG.seconds - at) + 3));
}

/** Whether `samples` of the sink carry the song to its last moment. */
function heardToTheEndIn(samples) {
  const step = 4800;  // 0.1 s
  let last = 0;
  for (let i = 0; i + step <= samples.length; i += step) {
    const { level, frequency } = analyse(samples.subarray(i, i + step), LONG.base + SWEEP * (LONG.seconds - 10), LONG.base + SWEEP * LONG.seconds + 20);
    if (level >= -45) last = Math.max(last, (frequency - LONG.base) / SWEEP);
  }
  console.log(`the last place heard: ${last.toFixed(2)} s of ${LONG.seconds} s`);
  assert.ok(last >= LONG.seconds - 0.4, `heard up to ${last.toFixed(2)} s of ${LONG.seconds} s`);
}
