// The window's memory and start, by hand: `node bench/window_memory_bench.mjs [--tracks N]
// [--walks N] [--snapshots DIR] [--only STEP,...] [--each]` after a build. Needs Xvfb, ffmpeg
// (x11grab), pulseaudio, dbus-daemon and icecast2.
//
// The application runs in its real WebKitGTK window on a private X server, with its sound on a
// PulseAudio null sink and its media controls on a private session bus; N (2,000) generated
// tracks fill the music folder and a local Icecast plays the station. The walk drives the
// window through the engine's own remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER): it clicks
// what a user clicks, in the page, and waits for what each view shows. One walk: songs (scrolled
// end to end, then searched), a playlist, radio, favourites, the globe, recording, the
// schedule editor, wishlist, downloads, TV archives, podcasts, broadcast monitor, the editor on
// a track, settings and now playing; three tracks and the station are played on the way.
// --only walks the named steps alone (to see what one view keeps); --each measures the first
// walk after every step.
//
// Printed: the proportional set size (/proc/<pid>/smaps_rollup) of each process (back end, each
// web process, the network process) fresh and idle, after the first walk and after each further
// walk; the JavaScript heap and its largest kinds of objects from the inspector's heap snapshot
// at the same moments when --snapshots DIR is given (kept there; slow on a large page); the times from
// launch to the mapped window and to the first painted page, read from the screen itself
// through ffmpeg's x11grab (the general-purpose tool here), and whether a white frame came
// before the page. Goals: the second walk adds at most 5 % to the total over the first; at most
// 400 MB after two walks and 300 MB fresh; the first painted page within 2 s, no white frame.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir, loadavg, cpus } from "node:os";
import path from "node:path";
import { RunningApp, hasProgram, inspectorPort, topLevelWindows, waitFor } from "../web/e2e/harness.mjs";
import { PulseServer } from "../web/e2e/pulse.mjs";
import { IcecastServer, makeSongs } from "../web/e2e/icecast.mjs";
import { Inspector } from "../web/e2e/inspector.mjs";

// Node 20 has its WebSocket client behind a flag.
if (typeof WebSocket === "undefined") {
  const again = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings", ...process.argv.slice(1)], { stdio: "inherit" });
  process.exit(again.status ?? 1);
}

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const trackCount = Number(option("--tracks")) || 2000;
const walks = Math.max(2, Number(option("--walks")) || 2);
const snapshotDir = option("--snapshots");
const eachStep = process.argv.includes("--each");
const screen = { width: 1280, height: 800 };
const verdict = (ok) => (ok ? "ok" : "MISSED");
const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;

const missing = ["Xvfb", "ffmpeg", "pulseaudio", "dbus-daemon", "icecast2", "xwininfo"].filter((p) => !hasProgram(p));
if (missing.length) {
  console.log(`not installed: ${missing.join(", ")}`);
  process.exit(1);
}

// --- the machine's side: X server, bus, sound, station, music ---

const folder = mkdtempSync(path.join(tmpdir(), "wavecask-memory-bench-"));
const started = [];
const cleanUp = async () => {
  for (const stop of started.reverse()) await stop();
  rmSync(folder, { recursive: true, force: true });
};
// A failed run leaves no server or application behind (a failure of the module's own code
// comes as an uncaught exception, one of a promise left alone as an unhandled rejection).
const failed = async (error) => {
  console.error(error);
  await cleanUp().catch(() => {});
  process.exit(1);
};
process.on("unhandledRejection", failed);
process.on("uncaughtException", failed);

// -br: a black root, so that the screen tells the window's first frames from the desktop.
const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen.width}x${screen.height}x24`, "-nolisten", "tcp", "-br"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
started.push(() => xvfb.kill());
const display = await new Promise((resolve, reject) => {
  let text = "";
  xvfb.stdio[3].on("data", (d) => { text += d; if (text.includes("\n")) resolve(":" + text.trim()); });
  xvfb.on("exit", () => reject(new Error("Xvfb ended")));
});

const busDaemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
started.push(() => busDaemon.kill());
const bus = await new Promise((resolve) => {
  let text = "";
  busDaemon.stdout.on("data", (d) => { text += d; if (text.includes("\n")) resolve(text.trim()); });
});

const pulse = await new PulseServer().start();
started.push(() => pulse.stop());

const icecast = await new IcecastServer().start();
started.push(() => icecast.stop());
icecast.feed("/bench", makeSongs(icecast.folder, { seconds: 30 }), { name: "Bench FM", readrate: 1 });
const station = { id: "bench-station", name: "Bench FM", streamUrl: icecast.url("/bench"), country: "", bitrate: 128, codec: "MP3", favicon: null, geoLat: 48.2, geoLong: 16.4 };

// One two-second MP3 made by ffmpeg, written N times behind an ID3v2.3 tag of its own
// (title, artist, album), all in the music folder itself (its subfolders are playlists).
const root = path.join(folder, "root");
const music = path.join(root, "Music", "Wavecask");
mkdirSync(music, { recursive: true });
const toneFile = path.join(folder, "tone.mp3");
execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-write_xing", "0", toneFile]);
const audio = readFileSync(toneFile);
function id3(fields) {
  const frames = Object.entries(fields).map(([id, value]) => {
    const body = Buffer.concat([Buffer.from([0]), Buffer.from(value, "latin1")]);
    const head = Buffer.alloc(10);
    head.write(id, 0, "latin1");
    head.writeUInt32BE(body.length, 4);
    return Buffer.concat([head, body]);
  });
  const content = Buffer.concat(frames);
  const head = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0]);
  for (let i = 0; i < 4; i++) head[6 + i] = (content.length >> (7 * (3 - i))) & 0x7f;
  return Buffer.concat([head, content]);
}
const words = ["Blue", "Night", "River", "Golden", "Echo", "Paper", "Silent", "Neon", "Summer", "Glass"];
for (let i = 0; i < trackCount; i++) {
  const tag = id3({ TIT2: `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`, TPE1: `Artist ${i % 200}`, TALB: `Album ${i % 400}` });
  writeFileSync(path.join(music, `${String(i).padStart(4, "0")}.mp3`), Buffer.concat([tag, audio]));
}

console.log(`${trackCount} tracks written`);

// --- the screen, through ffmpeg's x11grab: small grey frames with their arrival times ---

const frameSize = { width: 160, height: 100 };
const frames = [];
const grab = spawn("ffmpeg", ["-nostdin", "-v", "error", "-f", "x11grab", "-framerate", "25", "-video_size", `${screen.width}x${screen.height}`, "-i", display,
  "-vf", `scale=${frameSize.width}:${frameSize.height}:flags=area`, "-pix_fmt", "gray", "-f", "rawvideo", "pipe:1"], { stdio: ["ignore", "pipe", "ignore"] });
let pendingFrame = Buffer.alloc(0);
grab.stdout.on("data", (d) => {
  pendingFrame = Buffer.concat([pendingFrame, d]);
  const size = frameSize.width * frameSize.height;
  while (pendingFrame.length >= size) {
    frames.push({ at: performance.now(), pixels: pendingFrame.subarray(0, size) });
    pendingFrame = pendingFrame.subarray(size);
  }
});
started.push(() => grab.kill());
await waitFor("the screen grab", () => frames.length > 0, 20000);

// --- the application ---

const inspectorAt = await inspectorPort();
const app = new RunningApp({
  headless: false,
  root,
  env: {
    DISPLAY: display, WAYLAND_DISPLAY: "", DBUS_SESSION_BUS_ADDRESS: bus, PULSE_SERVER: pulse.server, GDK_SCALE: "1",
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorAt}`,
  },
});
const launchedAt = performance.now();
await app.start();
started.push(() => app.stop());
const mapped = await waitFor("the mapped window", () => (topLevelWindows(display, "Wavecask Studio").find((w) => w.viewable) ? performance.now() : null), 60000);
const windowRect = topLevelWindows(display, "Wavecask Studio").find((w) => w.viewable);

// --- the processes and their proportional set sizes ---

function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(name));
    } catch { /* gone */ }
  }
  return out;
}

// Proportional set size, and the private part alone: shared library pages are divided among
// every process mapping them, so on a machine running other instances of the engine the
// proportional size shrinks and grows with them while the private part does not.
function memoryKb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
    return { pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty") };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

// The back end and the engine's processes, named by kind; web processes by start order
// (the main window's first).
function processes() {
  const list = [{ name: "wavecask (back end)", pid: app.child.pid }];
  const commOf = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch {
      return "";  // a helper of the back end that has just ended
    }
  };
  const engine = childrenOf(app.child.pid).map((pid) => ({ pid, comm: commOf(pid) }))
    .filter((p) => /^WebKit/.test(p.comm)).sort((a, b) => a.pid - b.pid);
  let web = 0;
  for (const p of engine) {
    if (p.comm.startsWith("WebKitWebProces")) list.push({ name: `web process ${++web}`, pid: p.pid });
    else if (p.comm.startsWith("WebKitNetworkPr")) list.push({ name: "network process", pid: p.pid });
    else list.push({ name: p.comm, pid: p.pid });
  }
  return list.map((p) => ({ ...p, ...memoryKb(p.pid) }));
}

// Totals of a heap snapshot: bytes and object counts by class.
function heapSummary(data) {
  const snapshot = JSON.parse(data);
  const fields = 4;  // id, size, class name index, flags
  const byClass = new Map();
  let total = 0;
  for (let i = 0; i < snapshot.nodes.length; i += fields) {
    const size = snapshot.nodes[i + 1];
    const name = snapshot.nodeClassNames[snapshot.nodes[i + 2]];
    total += size;
    const entry = byClass.get(name) ?? { count: 0, size: 0 };
    entry.count += 1;
    entry.size += size;
    byClass.set(name, entry);
  }
  return { total, byClass };
}

// --- the walk, in the page ---

const inspector = await Inspector.connect(inspectorAt, "/index.html");
started.push(() => inspector.close());
const page = (expression) => inspector.evaluate(expression);
// Waits until the expression holds in the page; a timeout names the page's last error.
async function until(what, expression, timeoutMs = 30000) {
  let last = null;
  try {
    return await waitFor(what, () => page(expression).catch((e) => ((last = e), null)), timeoutMs);
  } catch (e) {
    const seen = await page(`location.pathname + " " + [...document.querySelectorAll("[data-view]")].map((v) => v.dataset.view).join(",") + " rows " + document.querySelectorAll(".vtable-row").length + " body " + document.querySelector(".vtable-body")?.clientHeight + " window " + innerWidth + "x" + innerHeight + " visibility " + document.visibilityState`).catch((f) => f.message);
    throw new Error(`${e.message}${last ? ` (${last.message})` : ""}; the page shows ${seen}`);
  }
}
// A click as a user's: pointer and mouse events on the element's centre, then the click.
await page(`(globalThis.benchClick = (selector) => {
  const target = typeof selector === "string" ? document.querySelector(selector) : selector;
  if (!target) throw new Error("nothing to click: " + selector);
  target.scrollIntoView({ block: "nearest" });
  const r = target.getBoundingClientRect();
  const at = { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: 0 };
  for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup"]) target.dispatchEvent(new (type.startsWith("pointer") ? PointerEvent : MouseEvent)(type, at));
  target.click();
  return true;
}, true)`);
const click = (selector) => page(`benchClick(${JSON.stringify(selector)})`);
const escape = () => page(`document.activeElement?.blur(), document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), true`);
const frame = () => page(`new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(true), 0)))`);

// The first painted page: the first frame after the window mapped whose window area shows
// more than one colour (the page's sidebar and text); a white frame: a frame of the window
// area that is nearly all white before it.
function paintTimes() {
  const x0 = Math.max(0, Math.floor((windowRect.x / screen.width) * frameSize.width) + 1);
  const y0 = Math.max(0, Math.floor((windowRect.y / screen.height) * frameSize.height) + 1);
  const x1 = Math.min(frameSize.width, Math.floor(((windowRect.x + windowRect.width) / screen.width) * frameSize.width) - 1);
  const y1 = Math.min(frameSize.height, Math.floor(((windowRect.y + windowRect.height) / screen.height) * frameSize.height) - 1);
  let firstPaint = null;
  let whiteFrames = 0;
  let firstWhite = null;
  for (const f of frames) {
    if (f.at < launchedAt) continue;
    let min = 255, max = 0, white = 0, n = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const v = f.pixels[y * frameSize.width + x];
        min = Math.min(min, v);
        max = Math.max(max, v);
        if (v > 235) white++;
        n++;
      }
    }
    if (white > n * 0.9) {
      whiteFrames++;
      firstWhite ??= f.at - launchedAt;
      continue;
    }
    if (max - min > 40 && f.at >= mapped) {
      firstPaint = f.at - launchedAt;
      break;
    }
  }
  return { firstPaint, whiteFrames, firstWhite };
}

console.log(`window mapped after ${((mapped - launchedAt) / 1000).toFixed(2)} s; waiting for the start-up scan`);
let scanned = 0;
await waitFor(`the start-up scan (${trackCount} tracks)`, async () => (scanned = (await app.invoke("library_tracks").catch(() => [])).length) >= trackCount, 300000)
  .catch((e) => { throw new Error(`${e.message}: ${scanned} found`); });
await until("the page's library", `typeof globalThis.wavecaskLibrary?.timedReload === "function"`, 60000);
await page(`(await wavecaskLibrary.timedReload(), true)`);
await until("the songs", `document.querySelectorAll('[data-view="songs"] .vtable-row').length > 0`);
const paint = await waitFor("the first painted page in the screen grab", () => paintTimes().firstPaint !== null && paintTimes(), 20000);

await app.invoke("favorite_stations_toggle", { station });
// A playlist of fifty tracks; the page hears of it as the user's own would be announced.
const playlistId = await app.invoke("create_playlist", { name: "Bench" });
for (const track of (await app.invoke("library_tracks")).slice(0, 50)) await app.invoke("add_track_to_playlist", { playlistId, trackId: track.id });
await page(`(await wavecaskLibrary.timedReload(), true)`);

async function nav(destination, view = destination.split(":")[0]) {
  await click(`[data-nav="${destination}"]`);
  await until(`the view ${destination}`, `!!document.querySelector('#content [data-view="${view}"]')`);
  await frame();
}

async function playRow(n) {
  await click(`[data-view="songs"] .vtable-row:nth-child(${n}) [data-id="row-play"]`);
  await until(`track ${n} playing`, `wavecaskPlayer.state().playing && wavecaskPlayer.state().track !== null`);
}

// The walk's steps, by name (--only takes a comma-separated list of them; the walk then
// returns to the songs as the whole walk does).
const steps = {
  // Songs: scrolled end to end a screen at a time.
  songs: async () => {
    await nav("songs");
    await page(`(async () => {
      const body = document.querySelector('[data-view="songs"] .vtable-body');
      while (body.scrollTop + body.clientHeight < body.scrollHeight - 1) {
        body.scrollTop += body.clientHeight;
        await new Promise((r) => requestAnimationFrame(r));
      }
      body.scrollTop = 0;
      return true;
    })()`);
    await playRow(1);
  },
  // The search for songs: four queries, then the songs again.
  search: async () => {
    for (const q of ["blue", "night 1", "artist 42", "album 77"]) {
      await page(`(() => { const i = document.getElementById("search-input"); i.value = ${JSON.stringify(q)}; i.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
      await until(`results for ${q}`, `!!document.querySelector('[data-view="songs.search"] .vtable-row')`);
    }
    await page(`(() => { const i = document.getElementById("search-input"); i.value = ""; i.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
    await until("the songs again", `!!document.querySelector('#content [data-view="songs"] .vtable-row')`);
    await playRow(2);
  },
  playlist: () => nav(`playlist:${playlistId}`, "playlist"),
  radio: () => nav("radio"),
  // The station plays from its row, and its schedule editor opens and closes.
  favorites: async () => {
    await nav("favorites");
    await until("the station row", `!!document.querySelector('[data-station-id="${station.id}"]')`);
    await click(`[data-station-id="${station.id}"] [data-id="station-play"]`);
    await until("the station playing", `wavecaskPlayer.state().station === ${JSON.stringify(station.id)} && wavecaskPlayer.state().playing`, 40000);
    await click(`[data-station-id="${station.id}"] [data-id="station-schedule"]`);
    await until("the schedule editor", `!!document.querySelector('[data-id="sniper-plan"]')`);
    await escape();
    await until("the schedule editor closed", `!document.querySelector('[data-id="sniper-plan"]')`);
  },
  globe: async () => {
    await nav("globe");
    await until("the globe drawn", `document.querySelector('[data-id="globe-canvas"]').width > 0`);
  },
  recorder: () => nav("recorder"),
  wishlist: () => nav("wishlist"),
  downloader: () => nav("downloader", "downloader"),
  mediathek: () => nav("mediathek"),
  podcasts: () => nav("podcasts"),
  broadcast: () => nav("broadcast"),
  // The editor on the playing track, with its waveform, opened from the row's menu and closed
  // from the player bar.
  editor: async () => {
    await nav("songs");
    await playRow(3);
    await page(`(() => {
      const row = document.querySelector('[data-view="songs"] .vtable-row:nth-child(3)');
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 5, button: 2 }));
      return true;
    })()`);
    await click('.menu [data-id="trim"]');
    await until("the editor's waveform", `document.querySelector('[data-id="trim-panel"]')?.dataset.waveform === "yes"`);
    await click('#player-bar [data-id="trim"]');
    await until("the editor closed", `!document.querySelector('[data-id="trim-panel"]')`);
  },
  settings: () => nav("settings"),
  // Now playing, opened from the bar and closed again.
  "now-playing": async () => {
    await click('#player-bar [data-id="bar-cover"]');
    await until("now playing", `!!document.querySelector("#now-playing")`);
    await click('[data-id="np-close"]');
    await until("now playing closed", `!document.querySelector("#now-playing")`);
  },
};
const only = option("--only")?.split(",") ?? Object.keys(steps);
const unknown = only.filter((name) => !steps[name]);
if (unknown.length) throw new Error(`no step ${unknown.join(", ")}; the steps: ${Object.keys(steps).join(", ")}`);

// With --each, the first walk is measured after every step.
async function walk(measureEach) {
  for (const name of only) {
    await steps[name]();
    if (measureEach) await measure(`after ${name}`, stepRows);
  }
  await nav("songs");
}

// --- the measurements ---

const rows = [];
const stepRows = [];
async function measure(label, into = rows) {
  // The engine frees what it can when asked (as it does under memory pressure) before the count.
  // The heap snapshot takes minutes on a large page: only when asked for.
  let heap = { total: 0, byClass: new Map() };
  await inspector.send("Heap.gc").catch(() => {});
  if (snapshotDir) {
    const data = await inspector.heap();
    heap = heapSummary(data);
    mkdirSync(snapshotDir, { recursive: true });
    writeFileSync(path.join(snapshotDir, `${label.replace(/\W+/g, "-")}.json`), data);
  }
  // Quiet until the count settles: a page's freed memory goes back to the system on the
  // engine's own timer, seconds after a quick walk (at most a minute).
  const privateTotal = () => processes().reduce((t, p) => t + p.uss, 0);
  const recent = [];
  const settleBy = performance.now() + 60000;
  do {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    recent.push(privateTotal());
    if (recent.length > 5) recent.shift();
  } while ((recent.length < 5 || Math.max(...recent) - Math.min(...recent) > 2048) && performance.now() < settleBy);
  const row = { label, processes: processes(), heap, categories: await inspector.memoryCategories().catch(() => ({})) };
  into.push(row);
  const sum = (key) => mb(row.processes.reduce((total, p) => total + p[key], 0));
  const split = Object.entries(row.categories).map(([k, v]) => `${k} ${(v / 1048576).toFixed(0)}`).join(" ");
  const other = split ? `; page (MB): ${split}` : "";
  console.log(`${label}: ${row.processes.map((p) => `${p.name} ${mb(p.pss)} (private ${mb(p.uss)})`).join(", ")}; total ${sum("pss")} (private ${sum("uss")})${other}`);
}

// Fresh and idle: the tray panel exists (it comes after 1.5 s) and the page is quiet.
await waitFor("the tray panel", async () => (await app.invoke("tray_state").catch(() => null)) !== null, 30000);
await new Promise((resolve) => setTimeout(resolve, 5000));
await measure("fresh, idle");
console.log("fresh and idle measured; walking");
for (let i = 1; i <= walks; i++) {
  const t = performance.now();
  await walk(eachStep && i === 1);
  console.log(`walk ${i}: ${((performance.now() - t) / 1000).toFixed(1)} s`);
  await measure(`after walk ${i}`);
}

// --- the report ---

const names = [...new Set(rows.flatMap((r) => r.processes.map((p) => p.name)))];
const table = [["process", ...rows.map((r) => r.label)]];
for (const name of names) table.push([name, ...rows.map((r) => { const p = r.processes.find((q) => q.name === name); return p ? mb(p.pss) : "-"; })]);
const totals = rows.map((r) => r.processes.reduce((s, p) => s + p.pss, 0));
table.push(["total", ...totals.map(mb)]);
table.push(["total, private part", ...rows.map((r) => mb(r.processes.reduce((t, p) => t + p.uss, 0)))]);
table.push(["page: JS heap (snapshot)", ...rows.map((r) => `${(r.heap.total / 1048576).toFixed(1)} MB`)]);
for (const category of [...new Set(rows.flatMap((r) => Object.keys(r.categories)))])
  table.push([`  page: ${category}`, ...rows.map((r) => (r.categories[category] === undefined ? "-" : `${(r.categories[category] / 1048576).toFixed(1)} MB`))]);
const widths = table[0].map((_, c) => Math.max(...table.map((row) => row[c].length)));
console.log("\nproportional set size (smaps_rollup):");
for (const row of table) console.log("  " + row.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join("  "));

// What each step of the first walk added to the main web process (private), with --each.
if (stepRows.length) {
  const mainWeb = (row) => row.processes.find((p) => p.name === "web process 1")?.uss ?? 0;
  let before = rows[0];
  console.log("\nthe first walk, step by step (main web process, private):");
  for (const row of stepRows) {
    console.log(`  ${row.label.padEnd(22)} ${mb(mainWeb(row)).padStart(7)}  ${(mainWeb(row) - mainWeb(before) >= 0 ? "+" : "") + mb(mainWeb(row) - mainWeb(before))}`);
    before = row;
  }
}

// The kinds of objects that grew from the first walk to the last.
const first = rows[1].heap.byClass;
const last = rows[rows.length - 1].heap.byClass;
const grown = [...last].map(([name, e]) => ({ name, count: e.count - (first.get(name)?.count ?? 0), size: e.size - (first.get(name)?.size ?? 0) }))
  .filter((g) => g.count > 0 || g.size > 0).sort((a, b) => b.size - a.size).slice(0, 12);
console.log(`\nJS heap growth after walk 1 (largest first): ${grown.map((g) => `${g.name} +${g.count} (${(g.size / 1024).toFixed(0)} KB)`).join(", ") || "none"}`);

const growth = (totals[totals.length - 1] - totals[1]) / totals[1];
console.log(`\nsecond walk adds ${(growth * 100).toFixed(1)} % over the first (goal <= 5 %) ${verdict(growth <= 0.05)}`);
console.log(`total after walk 2: ${mb(totals[2])} (goal <= 400 MB) ${verdict(totals[2] <= 400 * 1024)}`);
console.log(`fresh and idle: ${mb(totals[0])} (goal <= 300 MB) ${verdict(totals[0] <= 300 * 1024)}`);
console.log(`window mapped ${((mapped - launchedAt) / 1000).toFixed(2)} s after launch; first painted page at ${(paint.firstPaint / 1000).toFixed(2)} s (goal <= 2 s) ${verdict(paint.firstPaint <= 2000)}; white frames before it: ${paint.whiteFrames}${paint.firstWhite !== null ? ` (first at ${(paint.firstWhite / 1000).toFixed(2)} s)` : ""} (goal: none) ${verdict(paint.whiteFrames === 0)}`);
console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);

await cleanUp();
