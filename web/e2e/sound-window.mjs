// The real WebKitGTK window on a private X server with its sound on a private PulseAudio null
// sink, its page reached through the engine's remote inspector, and what the sink carries
// heard through its monitor. Each track is a rising tone: what sounds tells which track plays
// and where in it (`heard`).
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, hasProgram, inspectorPort, removeTree, startXvfb, waitFor } from "./harness.mjs";
import { ServerStarts, hasEnded, startBus } from "./own-server.mjs";
import { WindowPage } from "./window-page.mjs";

export const soundWindowNeeds = ["Xvfb", "pulseaudio", "parec", "dbus-daemon"].filter((p) => !hasProgram(p));

export const RATE = 48000;
/** How fast each track's tone rises, in Hz per second. */
export const SWEEP = 6;

/** A track's tone: `base` Hz at its start, rising by SWEEP each second. With `noise` a faint
 *  hiss lies under it: a pure tone compresses to a few kB a minute, a song's file does not. */
export function sweepTone(file, base, seconds, title, noise = false) {
  const expr = `0.4*sin(2*PI*(${base}*t+${SWEEP / 2}*t*t))${noise ? "+0.02*(random(0)-0.5)" : ""}`;
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `aevalsrc=exprs='${expr}':s=44100:d=${seconds}`,
    "-ac", "2", "-c:a", "libvorbis", "-q:a", "4", "-metadata", `title=${title}`, "-metadata", "artist=Test", file]);
}

/** The level in dBFS of 16-bit samples and their strongest frequency in `low`..`high` (`step` Hz apart). */
export function analyse(samples, low, high, step = 1) {
  let sum = 0;
  for (const s of samples) sum += (s / 32768) ** 2;
  const level = 10 * Math.log10(sum / Math.max(1, samples.length) + 1e-12);
  let best = { frequency: 0, power: -1 };
  for (let f = low; f <= high; f += step) {
    const c = 2 * Math.cos((2 * Math.PI * f) / RATE);
    let s1 = 0;
    let s2 = 0;
    for (let i = 0; i < samples.length; i += 1) {
      const s0 = samples[i] / 32768 + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > best.power) best = { frequency: f, power };
  }
  return { level, frequency: best.frequency };
}

/** A PulseAudio daemon of the test's own below `folder` whose default sink is the null sink
 *  "wcnull"; answers { pulse, server } (the PULSE_SERVER address). */
export async function startNullSink(folder) {
  const pulseHome = path.join(folder, "pulse");
  mkdirSync(pulseHome);
  const socket = path.join(pulseHome, "native");
  writeFileSync(path.join(pulseHome, "default.pa"), [
    `load-module module-null-sink sink_name=wcnull rate=${RATE}`,
    "set-default-sink wcnull",
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
  ].join("\n") + "\n");
  const pulse = await new ServerStarts("pulseaudio").start(async (own) => {
    rmSync(socket, { force: true });
    const child = own(spawn("pulseaudio", ["-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-F", path.join(pulseHome, "default.pa")], {
      env: { ...process.env, HOME: pulseHome, XDG_RUNTIME_DIR: pulseHome, XDG_CONFIG_HOME: pulseHome, PULSE_RUNTIME_PATH: path.join(pulseHome, "rt"), DBUS_SESSION_BUS_ADDRESS: "" },
      stdio: "ignore",
    }));
    await waitFor("the sound server", () => {
      if (hasEnded(child)) return true;
      try {
        return statSync(socket).isSocket();
      } catch {
        return false;
      }
    }, 30000);
    if (hasEnded(child)) throw new Error(`the sound server ended at start (${child.signalCode ?? child.exitCode})`);
    return child;
  });
  return { pulse, server: `unix:${socket}` };
}

/** parec on the null sink's monitor at `server`: 16 bit at RATE, `channels` interleaved. */
function monitorOf(server, channels, latencyMs) {
  return spawn("parec", [`--server=${server}`, "-d", "wcnull.monitor", "--format=s16le", `--rate=${RATE}`, `--channels=${channels}`, "--raw", `--latency-msec=${latencyMs}`]);
}

/** The 16-bit samples of `bytes` (an odd last byte left out). */
function int16Samples(bytes) {
  const length = bytes.length & ~1;
  return new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + length));
}

/** `seconds` of the null sink's monitor on `server`, mono 16 bit at 48 kHz. With `during`, that
 *  is run once the first sound data has come; it answers the wall-clock time (ms) at which it
 *  acted, and the samples come with `mark`: how many had come by then (what the sink carried
 *  after the action lies beyond). */
export function recordSink(server, seconds, during = null) {
  return new Promise((resolve, reject) => {
    const want = Math.round(seconds * RATE) * 2;
    const chunks = [];
    let got = 0;
    let acted = null;
    const arrivals = [];  // [samples so far, wall-clock time]
    const rec = monitorOf(server, 1, 50);
    rec.on("error", reject);
    rec.stdout.on("data", (d) => {
      chunks.push(d);
      got += d.length;
      arrivals.push([got / 2, Date.now()]);
      if (during && !acted) acted = Promise.resolve(during()).catch(reject);
      if (got >= want) rec.kill();
    });
    rec.on("exit", async () => {
      const at = (await acted) ?? Date.now();
      const mark = arrivals.filter(([, time]) => time <= at).at(-1)?.[0] ?? 0;
      const samples = int16Samples(Buffer.concat(chunks).subarray(0, want));
      resolve(during ? { samples, mark } : samples);
    });
  });
}

/** The null sink's monitor on `server` in stereo (16 bit at RATE, interleaved) for as long as
 *  `action` runs; `action` is handed `mark()`, which answers how many frames have come so far.
 *  Answers { samples, result }, `result` being what `action` answered. */
export async function recordStereoWhile(server, action) {
  const chunks = [];
  let bytes = 0;
  const rec = monitorOf(server, 2, 20);
  const exited = new Promise((resolve) => rec.on("exit", resolve));
  rec.stdout.on("data", (d) => {
    chunks.push(d);
    bytes += d.length;
  });
  try {
    await waitFor("the monitor's first data", () => bytes > 0, 30000);
    const result = await action(() => Math.floor(bytes / 4));
    const all = Buffer.concat(chunks);
    return { samples: int16Samples(all.subarray(0, all.length - (all.length % 4))), result };
  } finally {
    rec.kill();
    await exited;
  }
}

/** How far apart the two channels of interleaved stereo `samples` sound between frames `from`
 *  and `to`, for a track whose channels are the same: the median over its sounding 50 ms of
 *  the difference's level against the sum's, in dB (a few hundred below zero where they are
 *  alike, about zero where they play a few milliseconds apart); null where nothing sounds. */
export function channelsApart(samples, from, to) {
  const step = RATE / 20;
  const ratios = [];
  for (let a = Math.max(0, from); a + step <= Math.min(to, samples.length / 2); a += step) {
    let sum = 0;
    let difference = 0;
    for (let i = a; i < a + step; i++) {
      const left = samples[2 * i];
      const right = samples[2 * i + 1];
      sum += (left + right) ** 2;
      difference += (left - right) ** 2;
    }
    // Only what sounds above -40 dBFS counts.
    if (sum / step / 4 / 32768 ** 2 < 1e-4) continue;
    ratios.push(10 * Math.log10((difference + 1e-12) / sum));
  }
  ratios.sort((x, y) => x - y);
  return ratios.length ? ratios[Math.floor(ratios.length / 2)] : null;
}

export class SoundWindow {
  /** `tracks`: [{ name, base, seconds, noise }]; each becomes "<name>.ogg" titled `name`. With
   *  `files`, those files are copied into the music folder as well (real songs). With
   *  `engineLog`, the media engine's warnings about its outputs to the sound server are kept
   *  (see `dryRuns` and `skewCorrections`). */
  constructor(tracks, { engineLog = false, files = [] } = {}) {
    this.tracks = tracks;
    this.files = files;
    this.engineLog = engineLog;
  }

  // A start that fails ends what it started: the application, the X server, the bus and the
  // sound server would otherwise keep the test's process alive until its time-out.
  async start() {
    try {
      return await this.#start();
    } catch (error) {
      await this.stop().catch(() => {});
      throw error;
    }
  }

  async #start() {
    this.folder = mkdtempSync(path.join(tmpdir(), "wavecask-sound-window-"));
    ({ xvfb: this.xvfb, display: this.display } = await startXvfb("1280x800"));
    ({ child: this.busDaemon, address: this.bus } = await startBus());

    ({ pulse: this.pulse, server: this.pulseServer } = await startNullSink(this.folder));

    const music = path.join(this.folder, "root", "Music", "Wavecask");
    mkdirSync(music, { recursive: true });
    for (const t of this.tracks) sweepTone(path.join(music, `${t.name}.ogg`), t.base, t.seconds, t.name, t.noise);
    for (const f of this.files) copyFileSync(f, path.join(music, path.basename(f)));
    const listed = this.tracks.length + this.files.length;
    const inspector = await inspectorPort();
    this.app = await new RunningApp({
      headless: false,
      root: path.join(this.folder, "root"),
      env: {
        DISPLAY: this.display, WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: this.bus, PULSE_SERVER: this.pulseServer, GDK_SCALE: "1",
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspector}`,
        ...(this.engineLog ? { GST_DEBUG: "pulse:2,audiobasesink:2", GST_DEBUG_FILE: path.join(this.folder, "engine-%p.log"), GST_DEBUG_NO_COLOR: "1" } : {}),
      },
    }).start();
    await waitFor("the start-up scan", async () => (await this.app.invoke("library_tracks").catch(() => [])).length === listed, 60000);
    this.page = await WindowPage.connect(inspector);
    await waitFor("the songs listed", () => this.page.evaluate(`document.querySelectorAll('[data-view="songs"] .vtable-row').length === ${listed}`), 60000);
    return this;
  }

  record(seconds) {
    return recordSink(this.pulseServer, seconds);
  }

  /** The sink in stereo while `action` runs (see `recordStereoWhile`). */
  recordStereoWhile(action) {
    return recordStereoWhile(this.pulseServer, action);
  }

  /** `seconds` of the sink with `action` taken as it begins to record: { samples, mark }, mark
   *  being the sample at which `action` (answering its wall-clock time) was taken. */
  recordWith(action, seconds) {
    return recordSink(this.pulseServer, seconds, action);
  }

  /** How long the sink still sounds after `action` (in seconds, 50 ms steps), heard over
   *  `seconds` that begin just before it; `action` answers its wall-clock time. */
  async soundsAfter(action, seconds = 3) {
    const { samples, mark } = await this.recordWith(action, seconds);
    const step = RATE / 20;
    let end = 0;
    for (let i = 0; i + step <= samples.length; i += step) {
      if (analyse(samples.subarray(i, i + step), 0, -1).level >= -45) end = i + step;
    }
    return Math.max(0, (end - mark) / RATE);
  }

  /** Each time so far that one of the engine's streams to the sound server ran dry (it was
   *  handed nothing in time and the server played silence in its place): the engine's element
   *  of that stream. */
  dryRuns() {
    return this.engineLines(/Got underflow/).map((l) => /<([^>]*)>/.exec(l)?.[1] ?? "?");
  }

  /** Each time so far that one of the engine's outputs moved its place in the stream to the sound
   *  server to follow another clock (dropping or skipping sound): the engine's element of it. */
  skewCorrections() {
    return this.engineLines(/correct clock skew/).map((l) => /<([^>]*)>/.exec(l)?.[1] ?? "?");
  }

  /** The lines of the media engine's log (see `engineLog`) that match `pattern`. */
  engineLines(pattern) {
    return readdirSync(this.folder).filter((f) => /^engine-.*\.log$/.test(f))
      .flatMap((f) => readFileSync(path.join(this.folder, f), "utf8").split("\n").filter((l) => pattern.test(l)));
  }

  /** A click on the player bar's control `id` (play, next, previous, repeat); answers the
   *  page's wall-clock time just after it. */
  clickBar(id) {
    return this.page.evaluate(`(() => { document.querySelector('#player-bar [data-id="${id}"]').click(); return Date.now(); })()`);
  }

  /** Drops the seek bar's knob at `fraction` (as a release of a drag does). */
  seekBar(fraction) {
    return this.page.evaluate(`(() => {
      const seek = document.querySelector('#player-bar [data-id="seek"]');
      seek.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      seek.value = String(Math.round(${fraction} * 1000));
      seek.dispatchEvent(new Event("change", { bubbles: true }));
    })()`);
  }

  /** One second of the sink: its level, and when it sounds, which track at which second. */
  async heard() {
    return this.heardIn(await this.record(1));
  }

  /** What one second of the sink's `samples` carries, as `heard` tells it. */
  heardIn(samples) {
    const lows = this.tracks.map((t) => t.base);
    const highs = this.tracks.map((t) => t.base + SWEEP * t.seconds);
    const { level, frequency } = analyse(samples, Math.min(...lows) - 20, Math.max(...highs) + 20);
    if (level < -45) return { level, track: null, at: null };
    // The one second heard is centred half a second into it.
    const track = this.tracks.find((t) => frequency >= t.base - 10 && frequency <= t.base + SWEEP * t.seconds + 10) ?? null;
    return { level, frequency, track: track?.name ?? null, at: track ? (frequency - track.base) / SWEEP : null };
  }

  /** Whether `seconds` of the sink stay silent (every quarter second under -45 dBFS); with the
   *  loudest quarter's level. */
  async silentFor(seconds) {
    const samples = await this.record(seconds);
    const quarter = RATE / 4;
    let loudest = -120;
    for (let i = 0; i + quarter <= samples.length; i += quarter) {
      loudest = Math.max(loudest, analyse(samples.subarray(i, i + quarter), 0, -1).level);
    }
    return { silent: loudest < -45, loudest: Math.round(loudest) };
  }

  /** What the player bar shows: its title, whether it offers pause (plays), and its time. */
  bar() {
    return this.page.evaluate(`(() => {
      const bar = document.getElementById("player-bar");
      const times = [...bar.querySelectorAll(".seek-row .time")].map((e) => e.textContent);
      const seconds = (t) => { const [m, s] = (t ?? "").split(":").map(Number); return m * 60 + s; };
      return {
        title: bar.querySelector('[data-id="bar-title"]')?.textContent ?? null,
        playing: bar.querySelector('[data-id="play"] [data-icon]')?.getAttribute("data-icon") === "pause.fill",
        at: times.length ? seconds(times[0]) : null,
        duration: times.length ? seconds(times[1]) : null,
      };
    })()`);
  }

  async stop() {
    this.page?.close();
    await this.app?.stop();
    this.pulse?.kill();
    this.busDaemon?.kill();
    this.xvfb?.kill();
    if (this.folder) await removeTree(this.folder);
  }
}
