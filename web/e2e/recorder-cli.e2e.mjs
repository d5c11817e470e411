// The device recorder through the command client against a private sound server: the whole
// system, one application among two, and the system mixed with a microphone. What a recording
// holds is judged from ffmpeg's decoded PCM: its length and its power at the two test tones.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, waitFor } from "./harness.mjs";
import { PulseServer } from "./pulse.mjs";

const RATE = 8000;
let pulse;
let app;
const players = [];

before(async () => {
  pulse = await new PulseServer({ microphone: true }).start();
  app = await new RunningApp({ env: { PULSE_SERVER: pulse.server } }).start();
});

after(async () => {
  await app?.stop();
  await pulse?.stop();
});

afterEach(() => {
  for (const player of players.splice(0)) player.kill("SIGKILL");
});

function play(frequency, sink) {
  const player = pulse.play(frequency, sink);
  players.push(player);
  return player;
}

// The recording as mono 16-bit samples at RATE Hz.
function decode(file) {
  const bytes = execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-i", file, "-ac", "1", "-ar", String(RATE), "-f", "s16le", "-"],
    { maxBuffer: 64 << 20 });
  const samples = new Float64Array(bytes.length >> 1);
  for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readInt16LE(2 * i) / 32768;
  return samples;
}

// Goertzel: the power (dB) of `samples` at `frequency`.
function powerDb(samples, frequency) {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / RATE);
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const n = Math.max(1, samples.length);
  return 10 * Math.log10((s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n) + 1e-20);
}

const BLOCK = RATE / 4;
const hann = Float64Array.from({ length: BLOCK }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (BLOCK - 1)));

// The power (dB) at `frequency` of the quarter second of `samples` from `at` on, Hann-windowed.
function blockPowerDb(samples, frequency, at = 0) {
  return powerDb(samples.subarray(at, at + BLOCK).map((x, i) => x * hann[i]), frequency);
}

// The power (dB) at `frequency` of a typical quarter second of `samples`: the median over the
// blocks. A player on a busy machine misses its turn now and then (a gap, a jump of phase),
// which would cancel a tone measured over the whole file; a source missing from half the
// recording or more still shows.
function typicalPowerDb(samples, frequency) {
  const powers = [];
  for (let at = 0; at + BLOCK <= samples.length; at += BLOCK) powers.push(blockPowerDb(samples, frequency, at));
  powers.sort((a, b) => a - b);
  return powers.length ? powers[powers.length >> 1] : -200;
}

// The strongest frequency of one second in the middle, to the hertz.
function dominantFrequency(samples) {
  const start = Math.max(0, (samples.length >> 1) - RATE / 2);
  const second = samples.subarray(start, start + RATE);
  let best = { frequency: 0, power: -Infinity };
  for (let frequency = 100; frequency <= 2000; ++frequency) {
    const power = powerDb(second, frequency);
    if (power > best.power) best = { frequency, power };
  }
  return best.frequency;
}

// Records for `seconds` with the given start and stop arguments; answers the library row.
// `track.window` is the least and the most the recording can hold: from the start's answer to
// the stop's call, and from the start's call to the stop's answer (a loaded machine stretches both).
async function record(startArgs, stopArgs, seconds) {
  const startCalled = performance.now();
  await app.invoke("recorder_start", startArgs);
  const startAnswered = performance.now();
  assert.equal((await app.invoke("recorder_state")).isRecording, true);
  await delay(seconds * 1000);
  const stopCalled = performance.now();
  const track = await app.invoke("recorder_stop", stopArgs);
  const stopAnswered = performance.now();
  assert.equal((await app.invoke("recorder_state")).isRecording, false);
  track.window = { least: (stopCalled - startAnswered) / 1000, most: (stopAnswered - startCalled) / 1000 };
  return track;
}

function heard(track) {
  const samples = decode(track.filePath);
  return { samples, seconds: samples.length / RATE, at440: typicalPowerDb(samples, 440), at1000: typicalPowerDb(samples, 1000) };
}

test("the whole system: a 440 Hz tone becomes a five-second recording in the library", async () => {
  play(440);
  await pulse.waitForSound("out");
  const track = await record({ appPid: 0 }, { appName: "All system sound" }, 5);
  assert.equal(path.basename(path.dirname(track.filePath)), "Aufnahmen");
  assert.match(path.basename(track.filePath), /^Aufnahme \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}( \(\d+\))?\.m4a$/);
  const sound = heard(track);
  const { least, most } = track.window;
  assert.ok(sound.seconds >= least - 0.5 && sound.seconds <= most + 0.5, `${sound.seconds} s, called ${least}–${most} s apart`);
  const dominant = dominantFrequency(sound.samples);
  assert.ok(Math.abs(dominant - 440) <= 5, `dominant ${dominant} Hz`);

  const rows = (await app.invoke("library_tracks")).filter((t) => t.filePath === track.filePath);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].source, "recorder");
});

test("one application among two: both players listed, the first recorded without the second", async () => {
  const first = play(440);
  const second = play(1000);
  // The players show up once their streams exist; a player of an earlier case may still be leaving.
  const expected = [first.pid, second.pid].sort((a, b) => a - b);
  let apps = [];
  await waitFor("both players in recorder_apps", async () => {
    apps = await app.invoke("recorder_apps");
    return JSON.stringify(apps.map((a) => a.pid).sort((a, b) => a - b)) === JSON.stringify(expected);
  }, 15000).catch(() => assert.fail(`recorder_apps ${JSON.stringify(apps)}, expected the pids ${expected}`));
  for (const entry of apps) assert.ok(entry.name, `a name for ${entry.pid}`);

  const name = apps.find((a) => a.pid === first.pid).name;
  // A new player sounds once the output renders it, a second or two late on a null output.
  await pulse.waitForSound("out");
  const track = await record({ appPid: first.pid }, { appName: name }, 3);
  assert.equal(track.source, "recorder");
  const sound = heard(track);
  assert.ok(Math.abs(dominantFrequency(sound.samples) - 440) <= 5);
  assert.ok(sound.at440 >= sound.at1000 + 30, `440 Hz ${sound.at440} dB, 1000 Hz ${sound.at1000} dB`);
});

test("the system mixed with the microphone: the file holds both tones", async () => {
  const devices = await app.invoke("recorder_devices");
  // Input devices first, then the outputs' monitors.
  assert.deepEqual(devices.map((d) => d.name), ["mic", "out.monitor", "mic_feed.monitor"]);
  play(440);
  play(1000, "mic_feed");
  await pulse.waitForSound("out");
  await pulse.waitForSound("mic_feed");
  const track = await record({ appPid: 0, deviceName: "mic" }, { appName: "All system sound", deviceName: "mic" }, 3);
  const sound = heard(track);
  assert.ok(sound.seconds > 2, `${sound.seconds} s`);
  // Both tones stand far above a frequency neither player sends, and near each other.
  const floor = typicalPowerDb(sound.samples, 700);
  assert.ok(sound.at440 >= floor + 30 && sound.at1000 >= floor + 30, `440 ${sound.at440}, 1000 ${sound.at1000}, 700 ${floor}`);
  assert.ok(Math.abs(sound.at440 - sound.at1000) < 12, `440 ${sound.at440}, 1000 ${sound.at1000}`);
  // The file begins once both sound: the microphone's start-up leaves no lead of the system alone.
  const opening = { at440: blockPowerDb(sound.samples, 440), at1000: blockPowerDb(sound.samples, 1000) };
  assert.ok(opening.at440 >= floor + 30 && opening.at1000 >= floor + 30, `first quarter second: 440 ${opening.at440}, 1000 ${opening.at1000}, 700 ${floor}`);
});
