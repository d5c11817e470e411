// A real Icecast for recording tests: Debian's icecast2 on a free 127.0.0.1 port with a
// generated configuration in a private folder, mounts fed by FFmpeg with generated songs in a
// loop, and the song titles announced through the server's admin metadata request at the
// moment the feed crosses each song boundary. Feeds may run faster than real time
// (FFmpeg's -readrate), so minutes of stream pass in seconds of test time.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chownSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import { ServerStarts, endSignal, hasEnded } from "./own-server.mjs";

// Three songs, each a tone of its own that opens with half a second of silence, so a
// listener can find every song start in the audio itself.
export const defaultSongs = [
  { artist: "Aurora Vale", title: "Northern Lights", frequency: 330 },
  { artist: "Milo Grant", title: "Paper Boats", frequency: 440 },
  { artist: "The Quiet Hours", title: "Lanterns", frequency: 550 },
];

export const streamBytesPerSecond = 16000; // 128 kbit/s
const silentLead = 0.5;

export function streamTitle(song) {
  return `${song.artist} - ${song.title}`;
}

export function probeDuration(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file],
    { encoding: "utf8" });
  return Number(out.trim());
}

// Tagged MP3 files of `seconds` each at 128 kbit/s; answers the songs with `file` and the
// measured `duration`.
export function makeSongs(folder, { songs = defaultSongs, seconds = 60 } = {}) {
  return songs.map((song, i) => {
    const file = path.join(folder, `song-${i + 1}.mp3`);
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi",
      "-i", `sine=frequency=${song.frequency}:duration=${seconds},volume=volume=0:enable='lt(t,${silentLead})'`,
      "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k",
      "-metadata", `artist=${song.artist}`, "-metadata", `title=${song.title}`, file]);
    return { ...song, file, duration: probeDuration(file) };
  });
}

// A port on 127.0.0.1 free at the time of asking.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function xmlText(value) {
  return String(value).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export class IcecastServer {
  // `burst: false` sends new listeners no backlog: they get the stream from the moment they join.
  // `burstSize`: bytes a new listener gets at once from before its connection (icecast's
  // default 64 KiB, four seconds of a 128 kbit/s stream); 0 when a recording's length must
  // match the wall-clock time it ran.
  constructor({ burst = true, burstSize = null } = {}) {
    this.burst = burst;
    this.burstSize = burstSize;
    this.folder = mkdtempSync(path.join(tmpdir(), "wavecask-icecast-"));
    this.sourcePassword = randomBytes(12).toString("hex");
    this.adminPassword = randomBytes(12).toString("hex");
    this.feeds = new Set();
    this.output = "";
    this.starts = new ServerStarts("icecast2");
  }

  config() {
    return `<icecast>
  <location>test</location><admin>test@localhost</admin>
  <limits><clients>200</clients><sources>64</sources><source-timeout>10</source-timeout>${!this.burst ? "<burst-on-connect>0</burst-on-connect><burst-size>0</burst-size>" : this.burstSize === null ? "" : `<burst-size>${this.burstSize}</burst-size>`}</limits>
  <authentication>
    <source-password>${this.sourcePassword}</source-password>
    <admin-user>admin</admin-user><admin-password>${this.adminPassword}</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>${this.port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths>
    <basedir>/usr/share/icecast2</basedir><webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <logdir>${xmlText(this.folder)}</logdir><pidfile>${xmlText(path.join(this.folder, "icecast.pid"))}</pidfile>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot></security>
</icecast>
`;
  }

  // Icecast refuses to run as root: there it runs as nobody, who must own its folder. Its
  // own switch of user would drop the signal that ends it with the test, so setpriv switches
  // first and then asks for that signal.
  runAs() {
    if (process.getuid?.() !== 0) return [];
    const uid = Number(execFileSync("id", ["-u", "nobody"], { encoding: "utf8" }));
    const gid = Number(execFileSync("id", ["-g", "nobody"], { encoding: "utf8" }));
    chownSync(this.folder, uid, gid);
    return [`--reuid=${uid}`, `--regid=${gid}`, "--clear-groups"];
  }

  async start() {
    await this.starts.start((own) => this.launch(own));
    return this;
  }

  async launch(own) {
    // The free port is only free until icecast2 binds it: try again on a lost race.
    for (let attempt = 0; ; attempt++) {
      this.port = await freePort();
      const configFile = path.join(this.folder, "icecast.xml");
      writeFileSync(configFile, this.config());
      this.child = own(spawn("setpriv", [...this.runAs(), "--pdeathsig", "KILL", "icecast2", "-c", configFile],
        { stdio: ["ignore", "pipe", "pipe"] }));
      this.child.on("error", (error) => (this.output += `${error.message}\n`));
      this.child.stdout.on("data", (d) => (this.output += d));
      this.child.stderr.on("data", (d) => (this.output += d));
      this.exited = new Promise((resolve) => this.child.on("exit", resolve));
      // Up once the port answers to this server's own admin password: another test's Icecast
      // that won the port answers too, and would vanish with its test.
      const up = await waitFor("icecast2 to answer", async () => {
        if (hasEnded(this.child) || !this.child.pid) return "ended";
        try {
          return (await fetch(`http://127.0.0.1:${this.port}/admin/stats`, { headers: this.adminHeaders() })).ok ? "up" : null;
        } catch {
          return null;
        }
      }, 60000);
      if (up === "up") return;
      if (endSignal(this.child) || attempt === 2) throw new Error(`icecast2 did not start (${endSignal(this.child) ?? this.child.exitCode}):\n${this.output}`);
    }
  }

  // Runs `step`, a wait of the test's set-up on this server (a feed's first title). When the
  // server died of a signal before the program under test was told where it is, it starts
  // again on a new port with every feed, and the step runs again.
  async setUp(step) {
    for (;;) {
      try {
        return await step();
      } catch (error) {
        if (!(await this.starts.mayStartAgain(this.child))) throw error;
        const feeds = [...this.feeds];
        await Promise.all(feeds.map((f) => f.stop()));
        await this.start();
        for (const feed of feeds) feed.start();
      }
    }
  }

  adminHeaders() {
    return { Authorization: `Basic ${Buffer.from(`admin:${this.adminPassword}`).toString("base64")}` };
  }

  // The address listeners tune in to: whoever gets it may have used the server from then on.
  url(mount) {
    this.starts.used = true;
    return `http://127.0.0.1:${this.port}${mount}`;
  }

  sourceUrl(mount) {
    return `icecast://source:${this.sourcePassword}@127.0.0.1:${this.port}${mount}`;
  }

  // Sets the title listeners of `mount` get from here on; false when the server refused
  // (for instance while no source feeds the mount).
  async setTitle(mount, title) {
    const query = new URLSearchParams({ mount, mode: "updinfo", song: title });
    try {
      const answer = await fetch(`http://127.0.0.1:${this.port}/admin/metadata?${query}`, { headers: this.adminHeaders() });
      return answer.ok && (await answer.text()).includes("<return>1</return>");
    } catch {
      return false;
    }
  }

  // Starts feeding `mount` with `songs` (from makeSongs) in a loop.
  // `titles: false` feeds the songs without announcing any title.
  feed(mount, songs, { readrate = 4, name = null, titles = true } = {}) {
    const feed = new Feed(this, mount, songs, readrate, name);
    feed.titlesOff = !titles;
    return feed.start();
  }

  // The listeners of `mount` that have left, from the server's access log, in the order they
  // left: the answer's status, the bytes sent and the whole seconds connected.
  listenersGone(mount) {
    let text = "";
    try {
      text = readFileSync(path.join(this.folder, "access.log"), "utf8");
    } catch {
      return [];
    }
    const entry = /"GET (\S+) HTTP\/[\d.]+" (\d{3}) (\d+) "[^"]*" "[^"]*" (\d+)$/;
    return text.split("\n").map((line) => entry.exec(line.trim())).filter((m) => m && m[1] === mount)
      .map((m) => ({ status: Number(m[2]), bytes: Number(m[3]), seconds: Number(m[4]) }));
  }

  async stop() {
    await Promise.all([...this.feeds].map((f) => f.stop()));
    if (this.child?.pid && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGTERM");
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    rmSync(this.folder, { recursive: true, force: true });
  }
}

// One FFmpeg source on one mount. `streamTime` is the stream time FFmpeg has sent (from its
// progress report); `titles` lists every title change with the stream time of the song start
// it belongs to (`at`) and the stream time at which the server took it (`sentAt`).
export class Feed {
  constructor(server, mount, songs, readrate, name = null) {
    this.name = name;
    this.server = server;
    this.mount = mount;
    this.songs = songs;
    this.readrate = readrate;
  }

  start() {
    const loops = 40;
    const list = path.join(this.server.folder, `feed-${this.mount.replace(/\W/g, "_")}.txt`);
    const entries = [];
    for (let i = 0; i < loops; i++) for (const song of this.songs) entries.push(`file '${song.file.replace(/'/g, "'\\''")}'`);
    writeFileSync(list, entries.join("\n") + "\n");
    // Song k starts at the sum of the measured durations before it.
    this.starts = [];
    let at = 0;
    for (let i = 0; i < entries.length; i++) {
      this.starts.push(at);
      at += this.songs[i % this.songs.length].duration;
    }
    this.server.feeds.add(this);
    this.stopped = false;
    this.streamTime = 0;
    this.titles = [];
    this.next = 0; // index of the next song start to announce
    this.sending = false;
    this.timer = null;
    this.output = "";
    this.paceOffset = Infinity;
    this.lags = [];
    this.child = spawn("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-nostdin", "-readrate", String(this.readrate),
      "-f", "concat", "-safe", "0", "-i", list, "-map", "0:a", "-c", "copy",
      "-f", "mp3", "-id3v2_version", "0", "-write_xing", "0", "-flush_packets", "1",
      "-content_type", "audio/mpeg", "-progress", "pipe:1", "-stats_period", "0.1",
      ...(this.name ? ["-ice_name", this.name] : []),
      this.server.sourceUrl(this.mount),
    ], { stdio: ["ignore", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
    this.child.stderr.on("data", (d) => (this.output += d));
    let pending = "";
    this.child.stdout.on("data", (d) => {
      pending += d;
      const lines = pending.split("\n");
      pending = lines.pop();
      for (const line of lines) {
        const m = /^out_time_us=(\d+)/.exec(line);
        if (m) this.progress(Number(m[1]) / 1e6);
      }
    });
    return this;
  }

  progress(seconds) {
    this.streamTime = Math.max(this.streamTime, seconds);
    // How far the feed is behind its pace: the least offset between wall time and stream time
    // seen so far is the pace it keeps while nothing holds it back (a busy machine may, and
    // FFmpeg then sends what it owes at once). A report read late counts as late too.
    const now = Date.now();
    const offset = now / 1000 - this.streamTime / this.readrate;
    this.paceOffset = Math.min(this.paceOffset, offset);
    this.lags.push({ at: now, lag: offset - this.paceOffset });
    if (this.titlesOff) return;
    if (this.sending || this.timer || this.next >= this.starts.length) return;
    const ahead = (this.starts[this.next] - this.streamTime) / this.readrate;
    if (ahead <= 0) {
      this.announce();
    } else if (ahead < 0.25) {
      // Closer than the next report: fire at the predicted moment.
      this.timer = setTimeout(() => {
        this.timer = null;
        this.announce();
      }, ahead * 1000);
    }
  }

  async announce() {
    if (this.sending || this.child.exitCode !== null) return;
    this.sending = true;
    const index = this.next;
    const song = this.songs[index % this.songs.length];
    // The first title fails until FFmpeg's connection has created the mount.
    if (await this.server.setTitle(this.mount, streamTitle(song))) {
      this.titles.push({ title: streamTitle(song), at: this.starts[index], sentAt: this.streamTime });
      this.next = index + 1;
    }
    this.sending = false;
  }

  // Resolves once the first title is announced: listeners from then on get titles.
  async announced() {
    await this.server.setUp(async () => {
      await waitFor(`the first title on ${this.mount}`, () => this.titles.length > 0 || this.ended(), 60000);
      this.check();
    });
    return this;
  }

  // The most stream seconds the feed sent a title after its song's start (a busy machine may
  // hold back a title request, which moves the title into the stream later).
  titlesLate() {
    return Math.max(0, ...this.titles.map((t) => t.sentAt - t.at));
  }

  // The most the feed fell behind its pace (wall seconds) in its reports since `since` (ms).
  behindSince(since) {
    return this.lags.reduce((most, { at, lag }) => (at >= since ? Math.max(most, lag) : most), 0);
  }

  async waitForStreamTime(seconds) {
    const limit = (seconds / this.readrate) * 1000 + 30000;
    await this.server.setUp(async () => {
      await waitFor(`${seconds} s of stream on ${this.mount}`, () => this.streamTime >= seconds || this.ended(), limit);
      this.check();
    });
  }

  ended() {
    return hasEnded(this.child);
  }

  check() {
    if (this.ended() && !this.stopped) {
      const server = this.server.child.exitCode ?? this.server.child.signalCode;
      throw new Error(`the feed of ${this.mount} ended:\n${this.output}${server === null ? "" : `icecast2 ended (${server}):\n${this.server.output}`}`);
    }
  }

  // Kills the source at once, as a dropped connection; `start()` connects it again from the
  // first song.
  async stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    if (!this.ended()) this.child.kill("SIGKILL");
    await this.exited;
    this.server.feeds.delete(this);
  }
}

// Listens to `url` with curl asking for ICY metadata until `audioBytes` of audio arrived.
// Answers the audio itself (metadata removed), the metadata interval, the content type and
// each StreamTitle with the audio offset at which it arrived.
export async function listenIcy(url, audioBytes) {
  const curl = spawn("curl", ["-s", "-N", "-D", "-", "-H", "Icy-MetaData: 1", url], { stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => curl.on("exit", resolve));
  let buffer = Buffer.alloc(0);
  let head = null;
  const audio = [];
  let audioLength = 0;
  const titles = [];
  let untilMeta = 0;
  const done = new Promise((resolve, reject) => {
    curl.stdout.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!head) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const lines = buffer.subarray(0, end).toString("latin1").split("\r\n");
        head = { status: lines[0], fields: {} };
        for (const line of lines.slice(1)) {
          const colon = line.indexOf(":");
          if (colon > 0) head.fields[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
        }
        head.metaint = Number(head.fields["icy-metaint"] ?? 0);
        if (!head.metaint) {
          reject(new Error(`no ICY metadata from ${url}: ${lines.join(" | ")}`));
          return;
        }
        untilMeta = head.metaint;
        buffer = buffer.subarray(end + 4);
      }
      for (;;) {
        if (untilMeta > 0) {
          const take = Math.min(untilMeta, buffer.length);
          if (take === 0) break;
          audio.push(buffer.subarray(0, take));
          audioLength += take;
          untilMeta -= take;
          buffer = buffer.subarray(take);
          continue;
        }
        if (buffer.length < 1) break;
        const size = buffer[0] * 16;
        if (buffer.length < 1 + size) break;
        const text = buffer.subarray(1, 1 + size).toString("utf8").replace(/\0+$/, "");
        const m = /StreamTitle='(.*?)';/s.exec(text);
        if (m) titles.push({ title: m[1], offset: audioLength });
        buffer = buffer.subarray(1 + size);
        untilMeta = head.metaint;
      }
      if (audioLength >= audioBytes) resolve();
    });
    curl.on("exit", () => reject(new Error(`curl ended after ${audioLength} bytes of ${url}`)));
  });
  try {
    await done;
  } finally {
    curl.kill();
    await exited;
  }
  return { metaint: head.metaint, contentType: head.fields["content-type"], titles, audio: Buffer.concat(audio) };
}

// Where songs start in an MP3 made of songs from makeSongs: the start of every silent lead,
// in seconds of the decoded audio.
export function songStartsIn(file) {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", file, "-af",
    "silencedetect=noise=-50dB:duration=0.3", "-f", "null", "-"], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`ffmpeg could not read ${file}: ${run.stderr}`);
  return [...run.stderr.matchAll(/silence_start: (-?[\d.]+)/g)].map((m) => Math.max(0, Number(m[1])));
}
