// Cost of the wishlist's watching, through the running application: 30 Icecast mounts fed in
// real time with titled songs, listed by a station directory of this run, watched by the
// application for one wish that matches nothing, for --minutes (10 by default). In the same
// run 30 FFmpeg processes (a general-purpose tool) copy the same mounts to files. Reports CPU
// seconds and resident memory of the application with its child processes next to those of
// the 30 copies. Goal: less CPU than the copies (ratio below 1.0).
//   node bench/wishlist_watch_bench.mjs [--minutes 10]
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, startWithDirectory, waitFor } from "../web/e2e/harness.mjs";
import { IcecastServer, makeSongs } from "../web/e2e/icecast.mjs";

const option = (name, fallback) => Number(process.argv[process.argv.indexOf(name) + 1] || fallback) || fallback;
const minutes = option("--minutes", 10);
const mounts = 30;

// The process and its descendants.
function family(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${out[i]}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const children = readFileSync(`/proc/${out[i]}/task/${task}/children`, "utf8").trim();
        if (children) out.push(...children.split(/\s+/).map(Number));
      } catch {}
    }
  }
  return out;
}

// CPU seconds (user + system, own and reaped children) and resident MiB of the given processes.
function usage(pids) {
  let cpu = 0;
  let rss = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
      cpu += (Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14])) / 100;
      rss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) / 1024;
    } catch {}
  }
  return { cpu, rss };
}

// CPU seconds of the process's threads, summed by thread name.
function threadCpu(pid) {
  const byName = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${task}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.replace(/^.*\) /, "").split(" ");
      byName.set(name, (byName.get(name) ?? 0) + (Number(fields[11]) + Number(fields[12])) / 100);
    } catch {}
  }
  return byName;
}

const icecast = await new IcecastServer().start();
const songs = makeSongs(icecast.folder, { seconds: 90 });
const stations = [];
for (let i = 0; i < mounts; i++) {
  const mount = `/bench-${i}`;
  icecast.feed(mount, songs, { readrate: 1 });
  stations.push({ stationuuid: `bench-${i}`, name: `Bench ${i}`, url_resolved: icecast.url(mount), url: icecast.url(mount),
    country: "Germany", bitrate: 128, codec: "MP3" });
}
const directory = createServer((request, response) => {
  response.setHeader("Content-Type", "application/json");
  response.end(JSON.stringify(stations));
});
await new Promise((resolve) => directory.listen(0, "127.0.0.1", resolve));
const app = new RunningApp({ env: { LC_ALL: "", LC_ADDRESS: "de_DE.UTF-8" } });
await startWithDirectory(app, directory);
const copies = [];
try {
  await delay(3000);
  await app.invoke("wishlist_set_max_stations", { n: 30 });
  await app.invoke("wishlist_add", { artist: "Nobody Anyone", title: "Never Plays Here" });
  await waitFor("30 watches", async () => (await app.invoke("wishlist_state")).watchCount === mounts, 60000);
  for (let i = 0; i < mounts; i++) {
    copies.push(spawn("ffmpeg", ["-v", "error", "-nostdin", "-y", "-i", icecast.url(`/bench-${i}`), "-map", "0:a", "-c", "copy",
      "-f", "mp3", path.join(icecast.folder, `copy-${i}.mp3`)], { stdio: "ignore" }));
  }
  await delay(5000);
  const threadsBefore = threadCpu(app.child.pid);
  const appBefore = usage(family(app.child.pid));
  const copiesBefore = usage(copies.map((c) => c.pid));
  console.log(`watching ${mounts} mounts for ${minutes} min next to ${mounts} FFmpeg copies…`);
  await delay(minutes * 60_000);
  const appAfter = usage(family(app.child.pid));
  const copiesAfter = usage(copies.map((c) => c.pid));
  const appCpu = appAfter.cpu - appBefore.cpu;
  const copiesCpu = copiesAfter.cpu - copiesBefore.cpu;
  const state = await app.invoke("wishlist_state");
  console.log(`application (with children): ${appCpu.toFixed(2)} s CPU, ${appAfter.rss.toFixed(1)} MiB resident; ` +
    `${state.watchCount} watches`);
  console.log(`${mounts} FFmpeg copies: ${copiesCpu.toFixed(2)} s CPU, ${copiesAfter.rss.toFixed(1)} MiB resident`);
  const threadsAfter = threadCpu(app.child.pid);
  const threads = [...threadsAfter].map(([name, cpu]) => [name, cpu - (threadsBefore.get(name) ?? 0)])
    .sort((a, b) => b[1] - a[1]).slice(0, 6);
  console.log(`application threads by CPU: ${threads.map(([n, c]) => `${n} ${c.toFixed(2)} s`).join(", ")}`);
  console.log(`CPU ratio ${(appCpu / Math.max(copiesCpu, 0.01)).toFixed(2)} (goal < 1.0)`);
} finally {
  for (const copy of copies) copy.kill("SIGKILL");
  await app.stop();
  await icecast.stop();
  directory.close();
}
