// Mediathek downloads and the Mediathek view against the real application and Debian's FFmpeg:
// every service on one fake on 127.0.0.1 that also serves generated HLS and MP4 media (slowly
// or cut short where a test says so). First through the command client, then in Chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, launchBrowser, waitFor } from "./harness.mjs";
import { switchLanguage } from "./languages.mjs";

const media = mkdtempSync(path.join(tmpdir(), "wavecask-mt-media-"));
let fake;
let base;
const log = [];
const ffmpeg = (...args) => execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args]);

function makeMedia() {
  mkdirSync(path.join(media, "hls"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
    "-t", "12", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac", "-b:a", "64k",
    "-movflags", "+faststart", path.join(media, "clip.mp4"));
  ffmpeg("-i", path.join(media, "clip.mp4"), "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
    "-hls_segment_filename", path.join(media, "hls", "seg%d.ts"), path.join(media, "hls", "index.m3u8"));
  ffmpeg("-f", "lavfi", "-i", "color=c=blue:size=900x600", "-frames:v", "1", path.join(media, "cover.jpg"));
}

const nhkVideo = (id, title, url) => ({
  id, title, description: "Autumn leaves", url: `/en/ondemand/video/${id}/`,
  video: { url, duration: 12, published_at: "2024-05-01T12:00:00Z" },
  video_program: { title: "Journeys in Japan" }, categories: [{ name: "Travel" }],
});
const mvwEntry = (id, channel) => ({ channel, topic: "Natur", title: `Wald ${id}`, id, duration: 1800, timestamp: 1717000000,
  url_video: `${base}/media/clip.mp4` });
const archiveDoc = { identifier: "nosferatu1922", title: "Nosferatu", year: "1922", date: "1922-03-04", collection: ["silent_films"],
  licenseurl: "http://creativecommons.org/publicdomain/mark/1.0/", runtime: "0:12" };

function sendFile(res, file, { slowMs = 0, cut = false } = {}) {
  if (!existsSync(file)) { res.statusCode = 404; return res.end(); }
  const body = readFileSync(file);
  res.setHeader("Content-Length", body.length);
  if (cut) { res.write(body.subarray(0, Math.floor(body.length * 0.6))); return setTimeout(() => res.destroy(), 100); }
  if (!slowMs) return res.end(body);
  setTimeout(() => { if (!res.destroyed) res.end(body); }, slowMs);
}

function answer(url, body, res) {
  const p = url.pathname;
  const json = (value) => { res.setHeader("Content-Type", "application/json"); res.end(JSON.stringify(value)); };
  if (p.startsWith("/media/")) return sendFile(res, path.join(media, p.slice(7)));
  if (p.startsWith("/slow/")) return sendFile(res, path.join(media, p.slice(6)), { slowMs: p.endsWith(".ts") ? 2500 : 0 });
  // The server goes away midway: the first answer stops at 60 %, every reconnect is dropped.
  if (p.startsWith("/cut/")) {
    if (log.filter((r) => r.path === p).length > 1) return res.destroy();
    return sendFile(res, path.join(media, p.slice(5)), { cut: true });
  }
  if (p === "/download/nosferatu1922/nosferatu.mp4") return sendFile(res, path.join(media, "clip.mp4"));
  if (p === "/services/img/nosferatu1922") return sendFile(res, path.join(media, "cover.jpg"));
  if (p.startsWith("/showsapi/v1/")) {
    return json({ items: [nhkVideo(1, "Kyoto: Autumn", `${base}/media/hls/index.m3u8`), nhkVideo(2, "Kyoto: Winter", `${base}/slow/hls/index.m3u8`),
      nhkVideo(3, "Osaka: Spring", `${base}/media/hls/index.m3u8`)], pagination: { total: 3 } });
  }
  if (p === "/advancedsearch.php") return json({ response: { numFound: 1, docs: [archiveDoc] } });
  if (p === "/metadata/nosferatu1922") {
    return json({ metadata: { ...archiveDoc, addeddate: "2010-01-01" },
      files: [{ name: "nosferatu.mp4", format: "h.264", source: "derivative" }] });
  }
  if (p === "/api/query") {
    const query = JSON.parse(body);
    const zdf = JSON.stringify(query.queries).includes('"zdf"');
    return json({ err: null, result: { results: [mvwEntry(zdf ? "z1" : "a1", zdf ? "ZDF" : "ARD"), mvwEntry(zdf ? "z2" : "a2", zdf ? "ZDF" : "ARD")], queryInfo: { totalResults: 2 } } });
  }
  if (p.startsWith("/en/ondemand/video/")) { res.setHeader("Content-Type", "text/html"); return res.end("<html></html>"); }
  res.statusCode = 404;
  res.end();
}

async function startApp(env) {
  const app = new RunningApp({ env });
  const file = path.join(app.root, "AppData", "Wavecask", "services.json");
  const services = JSON.parse(readFileSync(file, "utf8"));
  for (const key of ["mediathekViewWeb", "nhkWorldApi", "nhkWorldWeb", "internetArchive"]) services[key] = base;
  writeFileSync(file, JSON.stringify(services));
  app.ownsRoot = false;  // each test looks at the root after stopping and then removes it
  return app.start();
}

// The FFmpeg runs writing below the application's test root, by /proc.
function ffmpegChildren(app) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      if (path.basename(args[0]) === "ffmpeg" && args.some((a) => a.startsWith(app.root))) found.push(pid);
    } catch { /* gone */ }
  }
  return found;
}

const videoFolder = (app) => path.join(app.root, "Videos", "Wavecask Mediatheken");
const listing = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

before(async () => {
  makeMedia();
  fake = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      log.push({ path: url.pathname, body });
      // The broadcasters' media servers let pages of any origin read their streams.
      res.setHeader("Access-Control-Allow-Origin", "*");
      answer(url, body, res);
    });
  });
  await new Promise((resolve) => fake.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${fake.address().port}`;
});

after(() => {
  fake?.closeAllConnections?.();
  fake?.close();
  rmSync(media, { recursive: true, force: true });
});

test("through the command client: HLS copy, a tagged MP3 in the library, cancel, a cut source and quitting", async () => {
  const app = await startApp({ TZ: "UTC" });
  try {
    const watch = await app.watchEvents();
    const hits = await app.invoke("mediathek_search", { source: "nhk-en", text: "kyoto", offset: 0, size: 10 });
    const autumn = hits.items.find((i) => i.title === "Kyoto: Autumn");
    assert.ok(autumn, JSON.stringify(hits));
    const saved = await app.invoke("mediathek_download", { jobId: "nhk", item: autumn, quality: "hd", audioOnly: false });
    assert.equal(saved.filePath, path.join(videoFolder(app), "Journeys in Japan – Kyoto Autumn [NHK WORLD 2024-05-01].mp4"));
    const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-print_format", "json", "-show_streams", "-show_format", saved.filePath]));
    assert.equal(probe.streams[0].codec_name, "h264");
    assert.ok(Math.abs(Number(probe.format.duration) - 12) < 0.3);
    assert.equal(probe.format.tags.title, "Kyoto: Autumn");
    // The answer and the events travel apart (the client's socket, the event stream): the last
    // progress may arrive after the answer.
    await watch.waitFor("the download's last progress", (e) => e.event === "mediathek-progress" && e.payload.jobId === "nhk" && e.payload.progress === 1).catch(() => {});
    const progress = watch.events.filter((e) => e.event === "mediathek-progress" && e.payload.jobId === "nhk").map((e) => e.payload.progress);
    assert.ok(progress.length >= 2 && progress.at(-1) === 1, JSON.stringify(progress));

    const films = await app.invoke("mediathek_search", { source: "archive", text: "nosferatu", offset: 0, size: 10 });
    const film = films.items[0];
    const links = await app.invoke("mediathek_resolve", { item: film });
    assert.equal(links.standard ?? links.hd ?? links.low, `${base}/download/nosferatu1922/nosferatu.mp4`);
    const audio = await app.invoke("mediathek_download", { jobId: "film", item: film, quality: "standard", audioOnly: true });
    assert.equal(audio.filePath, path.join(app.root, "Music", "Wavecask", "Mediatheken", "Silent films – Nosferatu (1922) [Internet Archive 1922-03-04].mp3"));
    const tags = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-print_format", "json", "-show_streams", "-show_format", audio.filePath]));
    assert.equal(tags.format.tags.artist, "Internet Archive");
    assert.equal(tags.format.tags.album, "Silent films");
    const cover = tags.streams.find((s) => s.codec_type === "video");
    assert.equal(cover?.disposition?.attached_pic, 1);
    assert.ok(cover.width <= 560 && cover.height <= 560);
    assert.ok(log.some((r) => r.path === "/services/img/nosferatu1922"));
    const tracks = await app.invoke("library_tracks");
    assert.equal(tracks.find((t) => t.filePath === audio.filePath)?.source, "playlist-file");
    await watch.waitFor("library-changed", (e) => e.event === "library-changed" && e.payload?.total >= 1);

    // Cancel during a throttled download: nothing remains, no FFmpeg either.
    const winter = hits.items.find((i) => i.title === "Kyoto: Winter");
    const running = app.cli("mediathek_download", JSON.stringify({ jobId: "slow", item: winter, quality: "hd", audioOnly: false }));
    await waitFor("FFmpeg", () => ffmpegChildren(app).length > 0);
    await delay(500);
    await app.invoke("mediathek_cancel", { jobId: "slow" });
    const cancelled = await running;
    assert.match(cancelled.stdout + cancelled.stderr, /MT_CANCELLED/);
    assert.deepEqual(ffmpegChildren(app), []);
    assert.deepEqual(listing(videoFolder(app)), ["Journeys in Japan – Kyoto Autumn [NHK WORLD 2024-05-01].mp4"]);

    // A connection cut midway fails and leaves nothing.
    const cut = { ...autumn, id: "nhk:cut", title: "Cut", variants: [{ id: "", label: "", links: { low: null, standard: null, hd: `${base}/cut/clip.mp4`, hls: false } }] };
    const broken = await app.cli("mediathek_download", JSON.stringify({ jobId: "cut", item: cut, quality: "hd", audioOnly: false }));
    assert.match(broken.stdout + broken.stderr, /MT_FAILED/);
    assert.deepEqual(listing(videoFolder(app)), ["Journeys in Japan – Kyoto Autumn [NHK WORLD 2024-05-01].mp4"]);

    // Quitting during a download ends FFmpeg and leaves no temporary file.
    void app.cli("mediathek_download", JSON.stringify({ jobId: "quit", item: winter, quality: "hd", audioOnly: false }));
    await waitFor("FFmpeg", () => ffmpegChildren(app).length > 0);
    const pid = app.child.pid;
    watch.close();
    await app.stop();
    assert.ok(!existsSync(`/proc/${pid}`));
    assert.deepEqual(ffmpegChildren(app), []);
    assert.deepEqual(listing(videoFolder(app)), ["Journeys in Japan – Kyoto Autumn [NHK WORLD 2024-05-01].mp4"]);
  } finally {
    await app.stop();
    rmSync(app.root, { recursive: true, force: true });
  }
});

test("in Chromium, English and region US: rows, search, download, play through the HLS worker, output device and full screen, cancel, source switch", async () => {
  const app = await startApp({ TZ: "America/New_York" });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ locale: "en-US" });
    const page = await context.newPage();
    const problems = [];
    const workers = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    page.on("worker", (w) => workers.push(w.url()));
    await page.addInitScript(() => {
      globalThis.policyViolations = [];
      document.addEventListener("securitypolicyviolation", (e) => globalThis.policyViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
      // Two outputs besides the default, "usb" chosen; each element remembers where it plays.
      globalThis.outputDevices = [["default", "Default"], ["usb", "USB"], ["hdmi", "HDMI"]].map(([deviceId, label]) => ({ deviceId, label, kind: "audiooutput", groupId: "" }));
      navigator.mediaDevices.enumerateDevices = async () => globalThis.outputDevices;
      HTMLMediaElement.prototype.setSinkId = async function (id) { this.dataset.sink = id; };
      localStorage.setItem("wc.audio.sinkId", "usb");
      localStorage.setItem("wc.audio.sinkLabel", "USB");
    });
    await page.goto(await app.bootUrl());
    await page.click('[data-nav="mediathek"]');
    await page.waitForSelector('[data-view="mediathek"] .mt-row [data-item="nhk:1"]');
    assert.equal(await page.getAttribute('[data-id="mt-source"]', "data-source"), "nhk-en");

    await page.fill("#search-input", "kyoto");
    const card = '[data-view="mediathek"] .mt-grid [data-item="nhk:1"]';
    await page.waitForSelector(card);
    await page.click(`${card} [data-id="mt-download-video"]`);
    await page.click('[data-id="mt-downloads"]');
    await page.waitForSelector('[data-id="mt-downloads-popover"] [data-status="done"]', { timeout: 30000 });
    // Under its button, right edges aligned, as drawn under the page's zoom.
    const zoom = await page.evaluate(() => Number(getComputedStyle(document.documentElement).zoom));
    assert.notEqual(zoom, 1);
    const button = await page.locator('[data-id="mt-downloads"]').boundingBox();
    const popover = await page.locator('[data-id="mt-downloads-popover"]').boundingBox();
    const where = `button ${JSON.stringify(button)}, popover ${JSON.stringify(popover)}`;
    assert.ok(Math.abs(popover.x + popover.width - (button.x + button.width)) <= 1, where);
    assert.ok(Math.abs(popover.y - (button.y + button.height) - 6 * zoom) <= 1, where);
    assert.ok(existsSync(path.join(videoFolder(app), "Journeys in Japan – Kyoto Autumn [NHK WORLD 2024-05-01].mp4")));
    await page.click('[data-id="mt-downloads"]');
    // The details dialog tells the same job's end.
    await page.click(`${card} .mt-thumb`);
    await page.waitForSelector('[data-id="mt-details"] [data-status="done"]');
    await page.click('[data-id="mt-details-close"]');

    await page.click(`${card} [data-id="mt-play"]`);
    await page.waitForSelector('[data-id="mt-overlay"] video');
    await waitFor("the video's time", () => page.evaluate(() => document.querySelector('[data-id="mt-video"]').currentTime > 1.5), 20000);
    assert.ok(workers.some((u) => u.includes("/assets/hls.worker-")), JSON.stringify(workers));
    assert.deepEqual(await page.evaluate(() => globalThis.policyViolations), []);
    // The video plays on the player's chosen output and follows it when that one goes away.
    const videoSink = () => page.evaluate(() => document.querySelector('[data-id="mt-video"]').dataset.sink);
    assert.equal(await videoSink(), "usb");
    await page.evaluate(() => {
      globalThis.outputDevices = globalThis.outputDevices.filter((d) => d.deviceId !== "usb");
      navigator.mediaDevices.dispatchEvent(new Event("devicechange"));
    });
    await waitFor("the video on the default output", async () => (await videoSink()) === "");
    // Full screen of the video takes the window along, and back.
    const windowFullscreen = () => page.evaluate(() => globalThis.wavecaskBridge.invokeCommand("plugin:window|is_fullscreen"));
    assert.equal(await windowFullscreen(), false);
    await page.evaluate(() => document.querySelector('[data-id="mt-video"]').requestFullscreen());
    await waitFor("the window in full screen", windowFullscreen);
    await page.evaluate(() => document.exitFullscreen());
    await waitFor("the window out of full screen", async () => !(await windowFullscreen()));
    await delay(500);  // beyond the guard after a full-screen change
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-id="mt-overlay"]', { state: "detached" });

    // The second download is cancelled from the popover: cancelled, never done, no file.
    const winter = '[data-view="mediathek"] .mt-grid [data-item="nhk:2"]';
    await page.click(`${winter} [data-id="mt-download-video"]`);
    await page.click('[data-id="mt-downloads"]');
    await waitFor("FFmpeg", () => ffmpegChildren(app).length > 0);
    await page.click('[data-id="mt-downloads-popover"] [data-status="running"] [data-id="mt-cancel"]');
    await page.waitForSelector('[data-id="mt-downloads-popover"] [data-status="cancelled"]');
    await delay(1000);
    assert.equal(await page.locator('[data-id="mt-downloads-popover"] [data-status="done"]').count(), 1);
    assert.deepEqual(listing(videoFolder(app)), ["Journeys in Japan – Kyoto Autumn [NHK WORLD 2024-05-01].mp4"]);

    await page.keyboard.press("Escape");
    await page.fill("#search-input", "");
    await page.click('[data-id="mt-source"]');
    await page.click('[data-id="mt-source-archive"]');
    await page.waitForSelector('[data-view="mediathek"] .mt-row [data-item="archive:nosferatu1922"]');
    assert.equal(await page.getAttribute('[data-id="mt-source"]', "data-source"), "archive");
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
    rmSync(app.root, { recursive: true, force: true });
  }
});

test("in Chromium, German and region DE: the German rows, the ZDF chip's query, and the dates after a switch to English", async () => {
  const app = await startApp({ TZ: "Europe/Berlin" });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ locale: "de-DE" });
    const page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem("wc.language", "de"));
    await page.goto(await app.bootUrl());
    await page.click('[data-nav="mediathek"]');
    await page.waitForSelector('[data-view="mediathek"] .mt-row [data-item="a1"]');
    assert.equal(await page.getAttribute('[data-id="mt-source"]', "data-source"), "german");
    log.length = 0;
    await page.click('[data-chip="zdf"]');
    await page.waitForSelector('[data-view="mediathek"] .mt-grid [data-item="z1"]');
    const sent = log.filter((r) => r.path === "/api/query").map((r) => JSON.parse(r.body));
    assert.ok(sent.some((q) => q.duration_min === 900 && JSON.stringify(q.queries).includes('"zdf"')), JSON.stringify(sent));

    // The cards' dates are in the language's number format: German here, English after a switch
    // (not the browser's German).
    const meta = (id) => page.locator(`[data-view="mediathek"] .mt-card[data-item="${id}"] .mt-card-meta`).first().textContent();
    assert.equal(await meta("z1"), "Natur · 29. Mai 2024");
    await switchLanguage(page, "en");
    await page.click('[data-nav="mediathek"]');
    await page.waitForSelector('[data-view="mediathek"] .mt-row [data-item="a1"]');
    assert.equal(await meta("a1"), "Natur · May 29, 2024");
    await page.click('[data-view="mediathek"] .mt-row .mt-card[data-item="a1"] .mt-thumb');
    assert.match(await page.textContent('[data-id="mt-details"] .mt-card-meta'), / · May 29, 2024 · /);
  } finally {
    await browser.close();
    await app.stop();
    rmSync(app.root, { recursive: true, force: true });
  }
});
