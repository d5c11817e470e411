// The library views with a large library, by hand: `node bench/library_view_bench.mjs
// [--rows N]` after a build (Chromium at /usr/bin/chromium, Debian's sqlite3). N (20,000) rows
// naming files in a missing folder go into library.sqlite; a scan keeps them. Measured:
//  1. library_tracks' answer time on the page's socket next to `sqlite3 -json` dumping the
//     same rows (goal: at most 2x);
//  2. from the answer to the first painted frame of "songs", next to a plain table of every
//     row built in the same page (goal: at most 150 ms and at least 10x faster);
//  3. scrolling end to end a screen at a time: the 95th percentile of the page's work per frame
//     (goal: 16.7 ms), long tasks (goal: none over 50 ms) and the rows in the DOM (goal: at most
//     two screens);
//  4. a search keystroke to painted results (goal: 95th percentile within 100 ms; the search
//     bar waits 60 ms after the last keystroke by design);
//  5. the globe's projection of the earth texture at 480 and 1280 px (goal: 16 ms and 150 ms),
//     in Node's V8 on the same code.
// `--trace DIR` records Chromium's performance trace of the scrolling and of the search into
// DIR/scroll.json and DIR/search.json (open them in the browser's performance panel) and prints
// where the page's main thread spent its time, the compositing layers and the long tasks.
// `--skip answer,paint,scroll,search,globe` leaves out those measurements.
// Beside the times, the CPU time of the page's main thread per scrolled screen and per search
// (Chromium's own count) tells the page's work apart from a loaded machine's waiting.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, openMainWindow, sourceDir, waitFor } from "../web/e2e/harness.mjs";
import { ClientSocket } from "../web/e2e/client-socket.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rows = Number(option("--rows")) || 20000;
const ms = (v) => `${v.toFixed(1)} ms`;
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const verdict = (ok) => (ok ? "ok" : "MISSED");
const traceDir = option("--trace");
const skipped = new Set((option("--skip") ?? "").split(","));

// Runs `work` under Chromium's tracing when --trace is given, then saves the trace and prints
// the main thread's time by event, the raster time, the layer count and the long tasks.
async function traced(browser, page, name, work) {
  if (!traceDir) return work();
  const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "blink", "cc", "toplevel", "v8.execute"];
  const cdp = await page.context().newCDPSession(page);
  let layers = 0;
  cdp.on("LayerTree.layerTreeDidChange", (e) => (layers = Math.max(layers, (e.layers ?? []).filter((l) => l.drawsContent).length)));
  await cdp.send("LayerTree.enable");
  await browser.startTracing(page, { categories });
  const result = await work();
  const buffer = await browser.stopTracing();
  await cdp.send("LayerTree.disable");
  await cdp.detach();
  mkdirSync(traceDir, { recursive: true });
  writeFileSync(path.join(traceDir, `${name}.json`), buffer);
  const events = JSON.parse(buffer.toString()).traceEvents ?? [];
  const threads = new Map(events.filter((e) => e.ph === "M" && e.name === "thread_name").map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const byName = new Map();
  let raster = 0;
  const longTasks = [];
  for (const e of events) {
    if (e.ph !== "X" || typeof e.dur !== "number") continue;
    const thread = threads.get(`${e.pid}:${e.tid}`) ?? "";
    if (e.name === "RasterTask") raster += e.dur;
    if (thread !== "CrRendererMain") continue;
    const entry = byName.get(e.name) ?? { total: 0, count: 0 };
    entry.total += e.dur;
    entry.count += 1;
    byName.set(e.name, entry);
    if (e.name === "RunTask" && e.dur > 50000) longTasks.push(e);
  }
  const shown = ["RunTask", "FunctionCall", "UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "UpdateLayer", "Commit", "ScrollLayer", "HitTest", "GCEvent", "MinorGC", "MajorGC"];
  const line = shown.filter((n) => byName.has(n)).map((n) => `${n} ${(byName.get(n).total / 1000).toFixed(0)} ms/${byName.get(n).count}`).join(", ");
  console.log(`  trace ${name}: main thread ${line}; raster ${(raster / 1000).toFixed(0)} ms; layers drawing content: at most ${layers}`);
  for (const task of longTasks.sort((a, b) => b.dur - a.dur).slice(0, 5)) {
    const inside = new Map();
    for (const e of events) {
      if (e.ph !== "X" || e.pid !== task.pid || e.tid !== task.tid || e === task || e.ts < task.ts || e.ts + e.dur > task.ts + task.dur) continue;
      inside.set(e.name, (inside.get(e.name) ?? 0) + e.dur);
    }
    const top = [...inside].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([n, d]) => `${n} ${(d / 1000).toFixed(1)}`).join(", ");
    console.log(`    long task ${(task.dur / 1000).toFixed(1)} ms: ${top}`);
  }
  return result;
}

const app = await new RunningApp().start();
const db = path.join(app.root, "AppData", "Wavecask", "library.sqlite");
await waitFor("the library file", async () => (await app.invoke("library_tracks")) !== null);

// Rows in one transaction, through Debian's sqlite3.
const words = ["Blue", "Night", "River", "Golden", "Echo", "Paper", "Silent", "Neon", "Summer", "Glass"];
let sql = "BEGIN;\n";
for (let i = 0; i < rows; i++) {
  const title = `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`.replace(/'/g, "''");
  sql += `INSERT INTO tracks (title, artist, album, duration, date_added, genre, source, file_path) VALUES ('${title}', 'Artist ${i % 500}', 'Album ${i % 1500}', ${120 + (i % 240)}, ${1700000000 + i}, '', 'library', '/nonexistent-wavecask-bench/${i}.mp3');\n`;
}
sql += "COMMIT;\n";
execFileSync("sqlite3", [db], { input: sql });
// The command client's output buffer is small for 20,000 rows: the page's socket reads them.
const socket = await ClientSocket.open(app.sessionFile);
await socket.invoke("library_scan");
const listed = await socket.invoke("library_tracks");
const kept = listed.value.length;
console.log(`rows: ${kept} of ${rows} after a scan`);

// 1. Answer time of library_tracks next to the sqlite3 program, taken in turn so that both
// meet the same load on a shared machine.
const answers = [];
const dumps = [];
const query = "SELECT id, title, artist, album, duration, date_added, is_favorite, genre, play_count, source, station, file_path FROM tracks ORDER BY date_added DESC, id DESC";
for (let i = 0; i < (skipped.has("answer") ? 0 : 9); i++) {
  let t = performance.now();
  await socket.invoke("library_tracks");
  answers.push(performance.now() - t);
  t = performance.now();
  execFileSync("sqlite3", ["-json", db, query], { maxBuffer: 1 << 28 });
  dumps.push(performance.now() - t);
}
socket.close();
if (!skipped.has("answer")) console.log(`library_tracks: median ${ms(median(answers))}; sqlite3 -json: median ${ms(median(dumps))}; ratio ${(median(answers) / median(dumps)).toFixed(2)} (goal <= 2) ${verdict(median(answers) <= 2 * median(dumps))}`);

// 2. Answer to first painted frame, next to a plain table of all rows.
const browser = await launchBrowser();
const problems = [];
const page = await openMainWindow(app, browser, { width: 1280, height: 800 }, problems);
const metrics = await page.context().newCDPSession(page);
await metrics.send("Performance.enable", { timeDomain: "threadTicks" });
const threadMs = async () => (await metrics.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime").value * 1000;
await page.waitForSelector('[data-view="songs"] .vtable-row', { timeout: 60000 });
const paints = [];
for (let i = 0; i < (skipped.has("paint") ? 0 : 5); i++) paints.push(await page.evaluate(() => globalThis.wavecaskLibrary.timedReload()));
const plain = skipped.has("paint") ? 0 : await page.evaluate(async () => {
  const tracks = await globalThis.wavecaskBridge.invokeCommand("library_tracks", {});
  const start = performance.now();
  const table = document.createElement("table");
  for (const t of tracks) {
    const tr = table.insertRow();
    for (const v of [t.title, String(t.duration), t.artist, t.album]) tr.insertCell().textContent = v;
  }
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:99;background:#000";
  host.appendChild(table);
  document.body.appendChild(host);
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const elapsed = performance.now() - start;
  host.remove();
  return elapsed;
});
const paint = median(paints.map((p) => p.paintMs));
if (!skipped.has("paint")) console.log(`songs painted: median ${ms(paint)} after the answer (goal <= 150 ms) ${verdict(paint <= 150)}; rows in the DOM ${paints[0].rowsInDom}; plain table of ${kept}: ${ms(plain)}; ${(plain / paint).toFixed(1)}x (goal >= 10x) ${verdict(plain / paint >= 10)}`);

// 3. Scrolling a screen at a time, end to end. A frame's time is the page's own work for it:
// from the scroll, made at the start of the frame, to the end of that frame's rendering on the
// page's thread (scroll handling, row binding, style, layout, paint), which a message posted
// during the frame marks: it runs only once the frame's rendering is done. The time between
// frames is shown as well; headless Chromium draws in software on other threads and holds back
// the next frame while they are busy, so that time tells the machine's load as much as the page.
// The plain table above leaves a hundred thousand dead elements behind: they are collected now,
// so that the scrolling meets the page's own garbage only.
await metrics.send("HeapProfiler.collectGarbage");
let cpu = await threadMs();
const scroll = skipped.has("scroll") ? null : await traced(browser, page, "scroll", () => page.evaluate(async () => {
  const longTasks = [];
  const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push(e.duration); });
  try { observer.observe({ type: "longtask", buffered: false }); } catch { /* not offered */ }
  const body = document.querySelector('[data-view="songs"] .vtable-body');
  const frames = [];
  const intervals = [];
  let maxRows = 0;
  const afterRendering = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  });
  let last = await new Promise((r) => requestAnimationFrame(r));
  while (body.scrollTop + body.clientHeight < body.scrollHeight - 1) {
    const start = performance.now();
    body.scrollTop += body.clientHeight;
    frames.push((await afterRendering()) - start);
    const now = await new Promise((r) => requestAnimationFrame(r));
    intervals.push(now - last);
    last = now;
    maxRows = Math.max(maxRows, body.querySelectorAll(".vtable-row").length);
  }
  await new Promise((r) => setTimeout(r, 100));
  observer.disconnect();
  const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height")) || 20;
  return { frames, intervals, longTasks, maxRows, screenRows: Math.ceil(body.clientHeight / rowHeight) };
}));
const scrollCpu = (await threadMs()) - cpu;
if (scroll) {
  const frameP95 = p95(scroll.frames);
  const longest = Math.max(0, ...scroll.longTasks);
  console.log(`scrolling ${scroll.frames.length} screens: p95 frame ${ms(frameP95)} (goal <= 16.7 ms) ${verdict(frameP95 <= 16.7)}, median ${ms(median(scroll.frames))}; longest long task ${ms(longest)} (goal <= 50 ms) ${verdict(longest <= 50)}; at most ${scroll.maxRows} rows in the DOM for screens of ${scroll.screenRows} (goal <= ${2 * scroll.screenRows}) ${verdict(scroll.maxRows <= 2 * scroll.screenRows)}; between frames: median ${ms(median(scroll.intervals))}, p95 ${ms(p95(scroll.intervals))}; main thread CPU ${ms(scrollCpu / scroll.frames.length)} per screen`);
}

// 4. Search keystroke to painted results.
cpu = await threadMs();
const searches = skipped.has("search") ? null : await traced(browser, page, "search", () => page.evaluate(async () => {
  const input = document.getElementById("search-input");
  const times = [];
  const queries = ["blue", "night 1", "river", "golden 7", "echo", "paper 3", "silent", "neon 9", "summer", "glass 4", "artist 42", "album 77"];
  for (const q of queries) {
    input.value = "";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 120));
    const start = performance.now();
    input.value = q;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const first = document.querySelector('[data-view="songs.search"] .vtable-row .row-title, [data-view="songs.search"] .vtable-row .col-artist');
      const view = document.querySelector('[data-view="songs.search"]');
      if (view && first) break;
      if (performance.now() - start > 2000) break;
    }
    times.push(performance.now() - start);
  }
  input.value = "";
  input.dispatchEvent(new Event("input", { bubbles: true }));
  return times;
}));
const searchCpu = (await threadMs()) - cpu;
if (searches) console.log(`search keystroke to painted results: p95 ${ms(p95(searches))} (goal <= 100 ms) ${verdict(p95(searches) <= 100)}, median ${ms(median(searches))}; each: ${searches.map((t) => t.toFixed(0)).join(" ")} ms; main thread CPU ${ms(searchCpu / searches.length)} per search with its clearing`);
await browser.close();
await app.stop();

// 5. The globe's projection, bundled from the page's own module.
const esbuild = skipped.has("globe") ? null : await import(path.join(sourceDir, "web/node_modules/esbuild/lib/main.js"));
const out = mkdtempSync(path.join(tmpdir(), "wavecask-bench-"));
if (esbuild) try {
  await esbuild.build({ entryPoints: [path.join(sourceDir, "web/main/globe/projection.ts")], outfile: path.join(out, "projection.mjs"), bundle: true, format: "esm", platform: "node", logLevel: "warning" });
  const { projectTexture } = await import(path.join(out, "projection.mjs"));
  const texture = { width: 4096, height: 2048, data: new Uint8ClampedArray(4096 * 2048 * 4).map((_, i) => (i * 31) & 255) };
  for (const [side, goal] of [[480, 16], [1280, 150]]) {
    const image = new Uint8ClampedArray(side * side * 4);
    projectTexture(texture, side, { lat: 30, lon: 10, zoom: 1 }, image); // tables and warm-up
    const times = [];
    for (let i = 0; i < 9; i++) {
      const t = performance.now();
      projectTexture(texture, side, { lat: 30 + i, lon: 10 + i * 3, zoom: 1 }, image);
      times.push(performance.now() - t);
    }
    console.log(`globe projection at ${side} px: median ${ms(median(times))} (goal <= ${goal} ms) ${verdict(median(times) <= goal)}`);
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
if (problems.length) console.log("page problems:", problems);
