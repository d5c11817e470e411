// Mediathek download cost: a generated 720p HLS stream (python3 http.server on 127.0.0.1) saved
// through the running application's mediathek_download, through the same FFmpeg command run by
// hand, and through yt-dlp; one at a time and four at a time, with wall time and CPU.
//   node bench/mediathek_download.mjs [--minutes 10] [--rounds 3]
// Each round runs the three ways in turn (hand, application, yt-dlp); the summary gives the medians
// of the rounds, and the ratios are taken within one round.
// Goals: at most 1.05 x the hand-run FFmpeg's wall time, the application's own CPU under 2 % of
// its FFmpeg children's, faster than yt-dlp.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp } from "../web/e2e/harness.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? fallback : Number(process.argv[at + 1]) || fallback;
};
const minutes = option("--minutes", 10);
const rounds = option("--rounds", 3);
const work = mkdtempSync(path.join(tmpdir(), "wavecask-mt-bench-"));
const site = path.join(work, "site");
mkdirSync(path.join(site, "hls"), { recursive: true });

console.log(`making a ${minutes}-minute 720p HLS stream…`);
execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi",
  "-i", "sine=frequency=440:sample_rate=48000", "-t", String(minutes * 60), "-c:v", "libx264", "-preset", "veryfast",
  "-b:v", "2500k", "-g", "50", "-c:a", "aac", "-b:a", "128k", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
  "-hls_segment_filename", path.join(site, "hls", "seg%d.ts"), path.join(site, "hls", "index.m3u8")]);

const server = spawn("python3", ["-m", "http.server", "--bind", "127.0.0.1", "0"], { cwd: site, stdio: ["ignore", "pipe", "pipe"] });
const port = await new Promise((resolve) => {
  const read = (d) => { const m = String(d).match(/port (\d+)/); if (m) resolve(Number(m[1])); };
  server.stdout.on("data", read);
  server.stderr.on("data", read);
});
const url = `http://127.0.0.1:${port}/hls/index.m3u8`;

// utime, stime, cutime, cstime of a process, in seconds, and its minor page faults.
function cpu(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  const tick = 100;
  return { own: (Number(fields[11]) + Number(fields[12])) / tick, system: Number(fields[12]) / tick,
    children: (Number(fields[13]) + Number(fields[14])) / tick, faults: Number(fields[7]) };
}

function rss(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Math.round(Number(line.split(/\s+/)[1]) / 1024);
}

// A command under /usr/bin/time: wall, user + system seconds.
function timed(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn("/usr/bin/time", ["-f", "%e %U %S", program, ...args], { stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      const line = err.trim().split("\n").at(-1).split(" ").map(Number);
      if (code !== 0) reject(new Error(`${program} failed: ${err.slice(-400)}`));
      else resolve({ wall: line[0], cpu: line[1] + line[2] });
    });
  });
}

async function together(n, run) {
  const start = Date.now();
  const results = await Promise.all(Array.from({ length: n }, (_, i) => run(i)));
  return { wall: (Date.now() - start) / 1000, cpu: results.reduce((s, r) => s + (r?.cpu ?? 0), 0) };
}

const handArgs = (out) => ["-hide_banner", "-nostdin", "-y", "-xerror", "-loglevel", "warning", "-stats", "-user_agent", "WavecaskStudio/1.5.3 (Windows)", "-reconnect", "1",
  "-reconnect_streamed", "1", "-reconnect_delay_max", "5", "-protocol_whitelist", "http,https,tls,tcp,crypto", "-i", url,
  "-c", "copy", "-movflags", "+faststart", "-metadata", "title=Bench", "-metadata", "artist=", "-metadata", "album=",
  "-metadata", "comment=", out];

const app = await new RunningApp({ env: { TZ: "UTC" } }).start();
// With its duration, as the services give it, so that progress events are sent as for a real item.
const item = (i) => ({ id: `bench:${i}`, title: `Bench ${i}`, duration: minutes * 60, variants: [{ id: "", label: "", links: { low: null, standard: null, hd: url, hls: true } }] });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let round = 0;
const report = {};
try {
  // What the application spends when idle, so that the download's own share can be told apart.
  await delay(3000);
  const idleStart = cpu(app.child.pid);
  await delay(5000);
  const idlePerSecond = (cpu(app.child.pid).own - idleStart.own) / 5;
  console.log(`application idle: ${(idlePerSecond * 1000).toFixed(1)} ms CPU per second`);
  const watch = await app.watchEvents();
  const progressEvents = () => watch.events.filter((e) => e.event === "mediathek-progress").length;
  // One round of n at a time: the hand-run FFmpeg first, so that no run profits from a cache the
  // other warmed, then the application, then yt-dlp.
  const oneRound = async (n, r) => {
    const hand = await together(n, (i) => timed("ffmpeg", handArgs(path.join(work, `hand-${n}-${r}-${i}.mp4`))));
    // The command client's own round trip (a process start and a connection), which a window with its
    // socket open does not pay and the hand-run FFmpeg does not either: timed on an inline command.
    const trips = [];
    for (let i = 0; i < 5; i += 1) {
      const t = Date.now();
      await app.invoke("mediathek_region");
      trips.push((Date.now() - t) / 1000);
    }
    const trip = median(trips);
    const eventsBefore = progressEvents();
    const before = cpu(app.child.pid);
    const start = Date.now();
    await Promise.all(Array.from({ length: n }, (_, i) => app.invoke("mediathek_download", { jobId: `j${round}-${i}`, item: item(`${round}-${i}`), quality: "hd", audioOnly: false })));
    const wall = (Date.now() - start) / 1000;
    await delay(200);
    const after = cpu(app.child.pid);
    round += 1;
    const own = after.own - before.own - idlePerSecond * wall;
    const system = after.system - before.system;
    const children = after.children - before.children;
    const events = progressEvents() - eventsBefore;
    const faults = after.faults - before.faults;
    const ytdlp = await together(n, (i) => timed("yt-dlp", ["-q", "--no-warnings", "-o", path.join(work, `yt-${n}-${r}-${i}.mp4`), "--", url]));
    console.log(`${n} at a time, round ${r + 1}: application ${wall.toFixed(2)} s (own CPU ${own.toFixed(3)} s of which system ${system.toFixed(3)} s, RSS ${rss(app.child.pid)} MB, ` +
      `FFmpeg CPU ${children.toFixed(2)} s, ${events} progress events, ${faults} page faults), FFmpeg by hand ${hand.wall.toFixed(2)} s (CPU ${hand.cpu.toFixed(2)} s), ` +
      `yt-dlp ${ytdlp.wall.toFixed(2)} s (CPU ${ytdlp.cpu.toFixed(2)} s)`);
    console.log(`  wall vs hand ${(wall / hand.wall).toFixed(3)} (${((wall - trip) / hand.wall).toFixed(3)} less the command client's round trip of ${(trip * 1000).toFixed(0)} ms), own CPU ${(100 * own / Math.max(children, 1e-9)).toFixed(2)} % of FFmpeg's, ` +
      `wall vs yt-dlp ${(wall / ytdlp.wall).toFixed(3)}`);
    return { wallRatio: wall / hand.wall, netRatio: (wall - trip) / hand.wall, share: own / Math.max(children, 1e-9), ytdlpRatio: wall / ytdlp.wall };
  };
  for (const n of [1, 4]) {
    const runs = [];
    for (let r = 0; r < rounds; r += 1) runs.push(await oneRound(n, r));
    report[n] = runs;
    console.log(`${n} at a time, medians of ${rounds}: wall vs hand ${median(runs.map((x) => x.wallRatio)).toFixed(3)}, less the client's round trip ${median(runs.map((x) => x.netRatio)).toFixed(3)} (goal ≤ 1.05), ` +
      `own CPU ${(100 * median(runs.map((x) => x.share))).toFixed(2)} % of FFmpeg's (goal < 2 %), wall vs yt-dlp ${median(runs.map((x) => x.ytdlpRatio)).toFixed(3)} (goal < 1)`);
  }
  watch.close();
} finally {
  await app.stop();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
