// Device recorder and retro buffer cost, through the running application:
// 1. the system sound of a private PulseAudio (a tone into a null output) recorded for
//    --minutes (10 by default) by the application and, in the same run, by parecord (a
//    general-purpose recorder) on the same monitor; CPU of each. Goal: the application's CPU
//    at most 1.0 x parecord's (conversion happens once, at the stop, in FFmpeg: its child
//    CPU is reported apart). The idle application is measured first for as long, so the
//    capture's own share is reported next to the whole process's.
// 2. the memory of a retro capture of a 320 kbit/s Icecast mount after --retro-minutes (6 by
//    default; 0 leaves it out): its 300 s are 12 MB. Goal: at most 14 MiB above the idle
//    application.
//   node bench/recorder_bench.mjs [--minutes 10] [--retro-minutes 6]
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp } from "../web/e2e/harness.mjs";
import { IcecastServer } from "../web/e2e/icecast.mjs";
import { PulseServer } from "../web/e2e/pulse.mjs";

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  const value = at < 0 ? NaN : Number(process.argv[at + 1]);
  return Number.isFinite(value) ? value : fallback;
};
const minutes = option("--minutes", 10);
const retroMinutes = option("--retro-minutes", 6);

// Own CPU and that of reaped children, in seconds.
function cpu(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  return { own: (Number(fields[11]) + Number(fields[12])) / 100, children: (Number(fields[13]) + Number(fields[14])) / 100 };
}
const rssMiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

const pulse = await new PulseServer().start();
const app = await new RunningApp({ env: { PULSE_SERVER: pulse.server } }).start();
try {
  pulse.play(440);
  await delay(1000);
  const idleBefore = cpu(app.child.pid).own;
  console.log(`the idle application for ${minutes} min…`);
  await delay(minutes * 60_000);
  const idle = cpu(app.child.pid).own - idleBefore;
  const parecord = spawn("parecord", ["--device=out.monitor", "--format=float32le", "--file-format=wav", path.join(pulse.folder, "parecord.wav")],
    { env: pulse.env, stdio: "ignore" });
  const appBefore = cpu(app.child.pid);
  const parecordBefore = cpu(parecord.pid);
  await app.invoke("recorder_start", { appPid: 0, deviceName: null });
  console.log(`recording the system sound for ${minutes} min…`);
  await delay(minutes * 60_000);
  const appDuring = cpu(app.child.pid).own - appBefore.own;
  const parecordDuring = cpu(parecord.pid).own - parecordBefore.own;
  const track = await app.invoke("recorder_stop", { appName: "bench", deviceName: null });
  parecord.kill("SIGINT");
  const encode = cpu(app.child.pid).children - appBefore.children;
  const ratio = (x) => (x / Math.max(parecordDuring, 0.01)).toFixed(2);
  console.log(`application while recording: ${appDuring.toFixed(2)} s CPU; idle: ${idle.toFixed(2)} s; ` +
    `parecord: ${parecordDuring.toFixed(2)} s CPU`);
  console.log(`ratio, whole process: ${ratio(appDuring)}; capture alone (less the idle share): ` +
    `${ratio(appDuring - idle)} (goal <= 1.0)`);
  console.log(`encoding at the stop (FFmpeg child): ${encode.toFixed(2)} s CPU; file ${track.filePath}, ${track.duration.toFixed(1)} s`);

  // Retro memory.
  if (retroMinutes > 0) {
    const icecast = await new IcecastServer({ burst: false }).start();
    const song = path.join(icecast.folder, "song-320.mp3");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=120", "-ac", "2", "-ar", "44100",
      "-c:a", "libmp3lame", "-b:a", "320k", song]);
    const feed = icecast.feed("/hq", [{ artist: "Bench", title: "Tone", file: song, duration: 120 }], { readrate: 1, titles: false });
    await delay(2000);
    const idle = rssMiB(app.child.pid);
    await app.invoke("retro_attach", { station: { id: "bench-320", name: "Bench 320", streamUrl: icecast.url("/hq"), bitrate: 320 } });
    console.log(`buffering a 320 kbit/s mount for ${retroMinutes} min…`);
    await delay(retroMinutes * 60_000);
    const buffered = rssMiB(app.child.pid);
    console.log(`retro buffer: idle ${idle.toFixed(1)} MiB, after ${retroMinutes} min ${buffered.toFixed(1)} MiB, ` +
      `+${(buffered - idle).toFixed(1)} MiB (goal <= 14)`);
    await app.invoke("retro_detach");
    await feed.stop();
    await icecast.stop();
  }
} finally {
  await app.stop();
  await pulse.stop();
}
