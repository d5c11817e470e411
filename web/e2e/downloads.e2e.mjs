// Downloads through Debian's yt-dlp against a media server on 127.0.0.1 that stands in for
// YouTube (byte ranges, throttling, a request log): an audio link into the library, a video
// resumed after the application was killed, and the downloader view in Chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, writeFileSync, existsSync, readdirSync, rmSync, mkdirSync, chmodSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, textFieldLook, waitFor } from "./harness.mjs";
import { describeLinkWith } from "./ytdlp.mjs";

let media;       // folder of the generated files
let server;
let port;
// How long a download or conversion may take to finish: seconds on a quiet machine, more than a
// minute where every core is busy (yt-dlp and FFmpeg start slowly there).
const WORK = 180000;
const files = {};     // name -> bytes
const rates = {};     // name -> bytes per second (absent: at once)
const requests = [];  // { name, range, open }
let openNow = {};     // name -> requests being answered
// Names whose answer stops half way until released: a byte a tick keeps the client's read alive,
// so a test sees a download still running however slow the machine is.
const held = new Set();

function makeMedia() {
  media = mkdtempSync(path.join(tmpdir(), "wavecask-dl-media-"));
  const ff = (...args) => execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...args]);
  ff("-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-ar", "44100", path.join(media, "tone.wav"));
  ff("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", "sine=frequency=330",
    "-t", "12", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "150k", "-c:a", "aac", "-b:a", "64k",
    "-movflags", "+faststart", path.join(media, "clip.mp4"));
  ff("-f", "lavfi", "-i", "sine=frequency=220:duration=600", "-ac", "2", "-ar", "44100", path.join(media, "long.wav"));
  ff("-f", "lavfi", "-i", "color=c=blue:size=60x60", "-frames:v", "1", path.join(media, "cover.png"));
  files.cover = readFileSync(path.join(media, "cover.png"));
  files.long = readFileSync(path.join(media, "long.wav"));
  files.song = readFileSync(path.join(media, "tone.wav"));
  files.songsearch1 = files.song;
  files.film = readFileSync(path.join(media, "clip.mp4"));
  files.slow = files.film;
  files.paste = files.film;
  files.crawl = files.film;
  rates.film = 50 * 1024;
  rates.paste = 60 * 1024;
  rates.crawl = 8 * 1024;
  for (const name of ["row1", "row2", "row3"]) {
    files[name] = files.film;
    rates[name] = 20 * 1024;
  }
}

function startServer() {
  server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    // The catalogue search: a hit without an album whose picture is served beside it.
    if (url.pathname === "/search") {
      const results = [{ trackName: "Song", artistName: "Artist", artworkUrl100: `http://127.0.0.1:${port}/art/cover100x100bb.jpg` }];
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ resultCount: 1, results }));
      return;
    }
    if (url.pathname.startsWith("/art/")) {
      res.writeHead(200, { "Content-Type": "image/png" }).end(files.cover);
      return;
    }
    let name = url.pathname.split("/").pop().replace(/\.\w+$/, "");
    if (name === "watch") name = url.searchParams.get("v");
    const body = files[name];
    const range = req.headers.range ?? null;
    requests.push({ name, range });
    // "status429" and the like: the site answers with that status.
    const status = /^status(\d{3})$/.exec(name);
    if (status) {
      res.writeHead(Number(status[1])).end();
      return;
    }
    // "cut": the connection drops half way through the file, however often it is asked again.
    if (name === "cut") {
      const half = files.song.length >> 1;
      const from = Math.min(Number(/^bytes=(\d+)-/.exec(range ?? "")?.[1] ?? 0), half);
      res.writeHead(from ? 206 : 200, { "Content-Type": "audio/wav", "Accept-Ranges": "bytes", "Content-Length": String(files.song.length - from),
        ...(from ? { "Content-Range": `bytes ${from}-${files.song.length - 1}/${files.song.length}` } : {}) });
      res.write(files.song.subarray(from, half), () => res.destroy());
      return;
    }
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    let start = 0;
    const match = /^bytes=(\d+)-/.exec(range ?? "");
    if (match) start = Math.min(Number(match[1]), body.length);
    const type = name.startsWith("song") || name === "long" ? "audio/wav" : "video/mp4";
    const headers = { "Content-Type": type, "Accept-Ranges": "bytes", "Content-Length": String(body.length - start) };
    if (match) headers["Content-Range"] = `bytes ${start}-${body.length - 1}/${body.length}`;
    res.writeHead(match ? 206 : 200, headers);
    if (req.method === "HEAD") return res.end();
    openNow[name] = (openNow[name] ?? 0) + 1;
    requests[requests.length - 1].open = openNow[name];
    const done = () => { openNow[name] -= 1; };
    res.on("close", done);
    const rate = rates[name];
    if (!rate) return res.end(body.subarray(start));
    let at = start;
    const step = Math.max(1, Math.floor(rate / 10));
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      const holding = held.has(name) && at >= body.length / 2;
      const next = Math.min(body.length, at + (holding ? 1 : step));
      res.write(body.subarray(at, next));
      at = next;
      if (at >= body.length) {
        clearInterval(timer);
        res.end();
      }
    }, 100);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

const link = (name) =>
  `http://127.0.0.1:${port}/v/${name}.${name === "song" || name === "long" ? "wav" : "mp4"}?v=${(name + "xxxxxxxxxxx").slice(0, 11)}`;

// The application below `root` with YouTube's domain mapped onto the media server.
function appFor(root, extra = {}) {
  const app = new RunningApp({ root });
  const services = path.join(app.root, "AppData", "Wavecask", "services.json");
  const value = { ...JSON.parse(readFileSync(services, "utf8")), ...extra };
  value.downloadSites = { youtubeDomain: `127.0.0.1:${port}` };
  writeFileSync(services, JSON.stringify(value));
  return app;
}

// Processes whose environment carries the download item's marker (yt-dlp and its FFmpeg).
function marked(id) {
  return readdirSync("/proc").filter((n) => /^\d+$/.test(n)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`WAVECASK_DL_ITEM=${id}`);
    } catch {
      return false; // gone, or not ours
    }
  }).map(Number);
}

function markedCount(id) {
  return marked(id).length;
}

// The main page on the downloader's queue; page errors land in `problems`.
async function openDownloader(browser, app, problems = []) {
  const page = await (await browser.newContext()).newPage();
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl("main"));
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
  await page.click('[data-nav="downloader"]');
  return page;
}

before(async () => {
  makeMedia();
  port = await startServer();
});

after(() => {
  server?.close();
  if (media) rmSync(media, { recursive: true, force: true });
});

test("an audio link quick-added through the command client ends as a library track", async () => {
  const app = await appFor().start();
  const events = await app.watchEvents();
  try {
    const added = await app.invoke("dl_quick_add", { url: link("song"), preset: { kind: "audio", format: "mp3" } });
    assert.equal(added, 1);
    const progress = (phase) => events.waitFor(`phase ${phase}`,
      (e) => e.event === "dl-progress" && e.payload.phase === phase, WORK);
    await events.waitFor("active", (e) => e.event === "dl-items" && e.payload.items[0]?.state === "active", 30000);
    await progress("download");
    await progress("processing");
    const done = await events.waitFor("done", (e) => e.event === "dl-items" && e.payload.items[0]?.state === "done", WORK);
    const item = done.payload.items[0];
    assert.match(item.filePath, /song\.mp3$/);
    await events.waitFor("library-changed", (e) => e.event === "library-changed", 30000);
    const tracks = await app.invoke("library_tracks");
    const track = tracks.find((t) => t.filePath === item.filePath);
    assert.ok(track, JSON.stringify(tracks));
    assert.equal(track.album, "YouTube");
  } finally {
    events.close();
    await app.stop();
  }
});

test("a video download killed mid-way resumes with a range request after a restart", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  try {
    let app = await appFor(root).start();
    held.add("film");  // still running when killed
    assert.equal(await app.invoke("dl_quick_add", { url: link("film"), preset: { kind: "video", format: "mp4", height: 720 } }), 1);
    await waitFor("bytes on the way", async () => {
      const state = await app.invoke("dl_state");
      return state.items[0]?.bytes > 60 * 1024;
    }, WORK);
    app.child.kill("SIGKILL");
    await app.exited;
    const saved = JSON.parse(readFileSync(path.join(root, "AppData", "Wavecask", "downloader.json"), "utf8"));
    assert.equal(saved.items.length, 1);
    assert.equal(saved.items[0].state, "active");
    await waitFor("yt-dlp ended with the application", () => markedCount(saved.items[0].id) === 0, 30000);
    held.delete("film");

    const before = requests.length;
    rmSync(app.sessionFile, { force: true });  // left behind by the killed run
    app = await appFor(root).start();
    try {
      try {
        await waitFor("done after the restart", async () => {
          const state = await app.invoke("dl_state");
          return state.items[0]?.state === "done" ? state.items[0] : null;
        }, 300000);  // a guard against a hang: slow on a busy machine
      } catch (error) {
        throw new Error(`${error.message}: ${JSON.stringify(await app.invoke("dl_state"))}\n${app.output.slice(-3000)}`);
      }
      const state = await app.invoke("dl_state");
      const file = state.items[0].filePath;
      assert.ok(readFileSync(file).equals(files.film), "byte-identical");
      const later = requests.slice(before).filter((r) => r.name === "film");
      assert.ok(later.some((r) => r.range && !r.range.startsWith("bytes=0-")), JSON.stringify(later));
      assert.ok(requests.filter((r) => r.name === "film").every((r) => (r.open ?? 1) <= 1), "one yt-dlp at a time");
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("the downloader view: a pasted link, pause and resume, completed, and a repeated add", async () => {
  const app = await appFor().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    const page = await openDownloader(browser, app, problems);
    await page.waitForSelector('[data-view="downloader"] [data-id="dl-url"]');
    const look = await textFieldLook(page, '[data-id="dl-url"]');
    assert.equal(look.field, look.shared);
    held.add("paste");  // still running when paused
    await page.fill('[data-id="dl-url"]', link("paste"));
    await page.press('[data-id="dl-url"]', "Enter");
    const row = page.locator(".dl-row").first();
    await row.waitFor({ timeout: 30000 });
    await page.waitForSelector('.dl-row[data-phase="download"]', { timeout: WORK });
    await row.locator('[data-action="pause"]').click();
    await page.waitForSelector('.dl-row[data-state="paused"]', { timeout: 30000 });
    held.delete("paste");
    await row.locator('[data-action="resume"]').click();
    await page.waitForSelector('.dl-row[data-state="done"]', { timeout: WORK });

    await page.fill('[data-id="dl-url"]', link("paste"));
    await page.click('[data-id="dl-load"]');
    await page.waitForSelector('[data-id="toast"]', { timeout: 30000 });
    assert.equal(await page.locator('[data-id="toast"] .toast-text').textContent(), "This link is already in the list.");

    await page.click('[data-nav="downloader"]');
    const state = await app.invoke("dl_state");
    assert.equal(state.items.length, 1);
    assert.ok(readFileSync(state.items[0].filePath).equals(files.paste));
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("the downloader view: after pause all, a row's resume starts that row alone", async () => {
  const app = await appFor().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    await app.invoke("dl_set_options", { concurrency: 2, limitMbps: 0 });
    for (const name of ["row1", "row2", "row3"]) {
      held.add(name);
      assert.equal(await app.invoke("dl_quick_add", { url: link(name), preset: { kind: "video", format: "mp4", height: 720 } }), 1);
    }
    const page = await openDownloader(browser, app, problems);
    await waitFor("two running", async () => (await page.locator('.dl-row[data-state="active"]').count()) === 2, WORK);
    await page.click('[data-id="dl-pause-all"]');
    await waitFor("all paused", async () => (await page.locator('.dl-row[data-state="paused"]').count()) === 3, WORK);
    const ids = (await app.invoke("dl_state")).items.map((i) => i.id);
    held.delete("row3");
    await page.locator(`[data-dl-id="${ids[2]}"] [data-action="resume"]`).click();
    await page.waitForSelector(`[data-dl-id="${ids[2]}"][data-state="done"]`, { timeout: WORK });
    const states = (await app.invoke("dl_state")).items.map((i) => i.state);
    assert.deepEqual(states, ["paused", "paused", "done"]);
    assert.equal(await page.locator('.dl-row[data-state="paused"]').count(), 2);
    assert.equal(await page.textContent('[data-id="dl-pause-all"]'), "Resume all");
    assert.deepEqual(problems, []);
  } finally {
    held.delete("row1");
    held.delete("row2");
    await browser.close();
    await app.stop();
  }
});

// A managed yt-dlp that describes any link at once and "downloads" by writing progress lines as
// fast as it can, until it is stopped.
const FLOODING_YTDLP = `
if "-J" in sys.argv:
    print(json.dumps({"id": "floodxxxxxx", "title": "Flood " + sys.argv[-1][-4:], "duration": 600, "filesize": 500000000}))
    sys.exit(0)
if "--progress-template" in sys.argv:
    done = 0
    while True:
        done += 4096
        print("WCP %d|500000000|NA|2000000|240" % done, flush=True)
        time.sleep(0.005)
`;

test("the downloader view: every click on Pause all and Resume all counts while downloads report progress many times a second; rows whose state stays keep their buttons", async () => {
  const app = withYtdlp(appFor(), FLOODING_YTDLP);
  await app.start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    await app.invoke("dl_set_options", { concurrency: 3, limitMbps: 0 });
    for (const name of ["flood1", "flood2", "flood3", "flood4"])
      assert.equal(await app.invoke("dl_quick_add", { url: link(name), preset: { kind: "video", format: "mp4", height: 720 } }), 1);
    const page = await (await browser.newContext()).newPage();
    page.on("pageerror", (e) => problems.push(String(e)));
    let reports = 0;
    page.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => {
      if (String(payload).includes("dl-progress")) reports += 1;
    }));
    await page.goto(await app.bootUrl("main"));
    if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
    await page.click('[data-nav="downloader"]');
    const reporting = async (what) => {
      await waitFor(`three downloads reporting (${what})`, async () => (await page.locator('.dl-row[data-state="active"][data-phase="download"]').count()) === 3, WORK);
      const from = reports;
      await waitFor(`progress reports (${what})`, () => reports >= from + 20, WORK);
    };
    const states = async () => (await app.invoke("dl_state")).items.map((i) => i.state);
    const button = page.locator('[data-id="dl-pause-all"]');
    await reporting("at first");
    // What is written into the button from here on: its element stays, its text only changes.
    await button.evaluate((element) => {
      element.dataset.kept = "yes";
      window.pauseAllWrites = [];
      new MutationObserver(() => window.pauseAllWrites.push(element.textContent)).observe(element, { childList: true, characterData: true, subtree: true });
    });
    for (let round = 1; round <= 4; round++) {
      assert.equal(await button.textContent(), "Pause all");
      await button.click();
      await waitFor(`all paused (round ${round})`, async () => (await states()).every((s) => s === "paused"), 60000);
      await waitFor(`"Resume all" (round ${round})`, async () => (await button.textContent()) === "Resume all", 60000);
      await button.click();
      await waitFor(`none paused (round ${round})`, async () => !(await states()).includes("paused"), 60000);
      await reporting(`round ${round}`);
    }
    assert.equal(await button.getAttribute("data-kept"), "yes");
    const writes = await page.evaluate(() => window.pauseAllWrites);
    assert.ok(writes.every((label, i) => i === 0 || label !== writes[i - 1]), JSON.stringify(writes));

    // A row's pause changes that row and starts the waiting one; the other rows' buttons stay.
    const rows = page.locator('.dl-row[data-state="active"]');
    const stay = [await rows.nth(1).getAttribute("data-dl-id"), await rows.nth(2).getAttribute("data-dl-id")];
    for (const id of stay) await page.locator(`[data-dl-id="${id}"] [data-action="pause"]`).evaluate((element) => (element.dataset.kept = "yes"));
    await rows.first().locator('[data-action="pause"]').click();
    await waitFor("the waiting one running", async () => (await states()).filter((s) => s === "active").length === 3, 60000);
    await waitFor("the page's rows", async () => (await page.locator('.dl-row[data-state="paused"]').count()) === 1 && (await rows.count()) === 3, 60000);
    for (const id of stay) assert.equal(await page.locator(`[data-dl-id="${id}"] [data-action="pause"]`).getAttribute("data-kept"), "yes", id);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("the downloader view: a known failure in a few words with yt-dlp's line behind its details; rows act as the queue needs", async () => {
  const app = await appFor().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    await app.invoke("dl_set_options", { concurrency: 1, limitMbps: 0 });
    // The site refuses; the network cuts the transfer off half way.
    const failures = [
      { name: "status429", code: "rateLimited", sub: "The site is getting too many requests. Try again later.", line: /^\[generic\] .*HTTP Error 429: Too Many Requests/ },
      { name: "cut", code: "network", sub: "The site couldn’t be reached. Check your connection.", line: /^(\[download\] Got error: .*Giving up after|Did not get any data blocks)/ },
    ];
    let page = null;
    let failed = null;
    const failedIds = [];
    for (const want of failures) {
      assert.equal(await app.invoke("dl_quick_add", { url: link(want.name), preset: { kind: "audio", format: "wav" } }), 1);
      failed = await waitFor(`${want.name} failed`, async () => (await app.invoke("dl_state")).items.find((i) => i.url.includes(want.name) && i.state === "failed"), WORK);
      assert.ok(failed.error.startsWith(`SITE_ERR:${want.code}: `), failed.error);
      failedIds.push(failed.id);

      page ??= await openDownloader(browser, app, problems);
      const failedRow = page.locator(`[data-dl-id="${failed.id}"]`);
      await failedRow.waitFor({ timeout: 30000 });
      assert.equal(await failedRow.locator('[data-cell="sub"]').textContent(), want.sub);
      assert.equal(await failedRow.locator('[data-cell="progress"]').textContent(), "Failed");
      const details = failedRow.locator('[data-cell="details"]');
      assert.equal(await details.locator(".dl-error-line").isVisible(), false);
      await details.locator("summary").click();
      assert.match(await details.locator(".dl-error-line").textContent(), want.line);
    }
    const failedRow = page.locator(`[data-dl-id="${failed.id}"]`);

    // Removed from the queue, a failure only leaves it: it stays under "failed".
    assert.equal(await failedRow.locator('[data-action="remove"]').textContent(), "Remove");
    await failedRow.locator('[data-action="remove"]').click();
    await failedRow.waitFor({ state: "detached", timeout: 30000 });
    assert.equal((await app.invoke("dl_state")).items.find((i) => i.id === failed.id)?.inQueue, false);
    await page.click('[data-nav="downloader:failed"]');
    await page.locator(`[data-dl-id="${failed.id}"]`).waitFor({ timeout: 30000 });
    await page.click('[data-nav="downloader"]');

    // One at a time: a slow download runs, the next waits; its resume starts it at once.
    held.add("crawl");  // running until cancelled below
    assert.equal(await app.invoke("dl_quick_add", { url: link("crawl"), preset: { kind: "video", format: "mp4", height: 720 } }), 1);
    const crawl = await waitFor("the slow one running", async () => (await app.invoke("dl_state")).items.find((i) => i.state === "active"), 30000);
    assert.equal(await app.invoke("dl_quick_add", { url: link("song"), preset: { kind: "audio", format: "wav" } }), 1);
    const song = (await app.invoke("dl_state")).items.find((i) => i.url.includes("song"));
    const songRow = page.locator(`[data-dl-id="${song.id}"]`);
    await page.waitForSelector(`[data-dl-id="${song.id}"][data-state="waiting"]`, { timeout: 30000 });
    assert.equal(await songRow.locator('[data-action="resume"]').textContent(), "Resume");
    assert.equal(await songRow.locator('[data-action="remove"]').textContent(), "Cancel download");
    await songRow.locator('[data-action="resume"]').click();
    await page.waitForSelector(`[data-dl-id="${song.id}"][data-state="done"]`, { timeout: WORK });
    assert.equal((await app.invoke("dl_state")).items.find((i) => i.id === crawl.id).state, "active", "past the limit");

    // A finished download leaves the queue but keeps its place under "completed".
    assert.equal(await songRow.locator('[data-action="remove"]').textContent(), "Remove");
    await songRow.locator('[data-action="remove"]').click();
    await songRow.waitFor({ state: "detached", timeout: 30000 });
    await page.click('[data-nav="downloader:completed"]');
    await page.locator(`[data-dl-id="${song.id}"]`).waitFor({ timeout: 30000 });
    await page.click('[data-nav="downloader"]');

    // Paused, the slow one offers resume and cancel; cancelling removes it.
    const crawlRow = page.locator(`[data-dl-id="${crawl.id}"]`);
    await crawlRow.locator('[data-action="pause"]').click();
    await page.waitForSelector(`[data-dl-id="${crawl.id}"][data-state="paused"]`, { timeout: 30000 });
    assert.equal(await crawlRow.locator('[data-action="remove"]').textContent(), "Cancel download");
    await crawlRow.locator('[data-action="resume"]').click();
    await page.waitForSelector(`[data-dl-id="${crawl.id}"][data-state="active"]`, { timeout: 30000 });
    await crawlRow.locator('[data-action="remove"]').click();
    await crawlRow.waitFor({ state: "detached", timeout: 30000 });
    const left = (await app.invoke("dl_state")).items;
    assert.deepEqual(left.map((i) => [i.id, i.state, i.inQueue]).sort(), [[failedIds[0], "failed", true], [failed.id, "failed", false], [song.id, "done", false]].sort());
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});

// A release service whose asset is a wrapper that logs each run and hands over to Debian's
// yt-dlp; `sums` may list a wrong checksum.
async function releaseService(log, wrongSum) {
  let body = `#!/bin/sh\necho "$@" >> '${log}'\nexec /usr/bin/yt-dlp "$@"\n`;
  while (body.length < 1_100_000) body += "# padding padding padding padding padding padding padding padding\n";
  const sum = wrongSum ? "0".repeat(64) : createHash("sha256").update(body).digest("hex");
  const served = [];
  const release = createServer((req, res) => {
    served.push(req.url);
    if (req.url === "/repos/yt-dlp/yt-dlp/releases/latest") return res.end(JSON.stringify({ tag_name: "2099.01.02" }));
    if (req.url === "/yt-dlp/yt-dlp/releases/download/2099.01.02/SHA2-256SUMS") return res.end(`${sum}  yt-dlp\n`);
    if (req.url === "/yt-dlp/yt-dlp/releases/download/2099.01.02/yt-dlp") return res.end(body);
    res.writeHead(404).end();
  });
  const releasePort = await new Promise((resolve) => release.listen(0, "127.0.0.1", () => resolve(release.address().port)));
  const base = `http://127.0.0.1:${releasePort}`;
  return { release, served, services: { githubApi: base, githubWeb: base } };
}

test("the start-up check installs a verified yt-dlp that the next download uses; a wrong checksum never runs", async () => {
  for (const wrong of [false, true]) {
    const scratch = mkdtempSync(path.join(tmpdir(), "wavecask-release-"));
    const log = path.join(scratch, "runs.log");
    const { release, served, services } = await releaseService(log, wrong);
    const app = await appFor(undefined, services).start();
    try {
      const managed = path.join(app.root, "AppData", "Wavecask", "bin", "yt-dlp");
      if (wrong) {
        await waitFor("the asset refused", () => app.output.includes("checksum mismatch"), WORK);
        assert.equal(existsSync(managed), false);
        assert.equal(existsSync(log), false, "the unverified asset ran");
        continue;
      }
      // The copy is renamed into place first, its record written just after.
      const record = path.join(app.root, "AppData", "Wavecask", "ytdlp.json");
      await waitFor("the managed yt-dlp and its record", () => existsSync(managed) && existsSync(record), WORK);
      const state = JSON.parse(readFileSync(record, "utf8"));
      assert.equal(state.installedVersion, "2099.01.02");
      assert.equal(await app.invoke("dl_quick_add", { url: link("song"), preset: { kind: "audio", format: "wav" } }), 1);
      await waitFor("done", async () => (await app.invoke("dl_state")).items[0]?.state === "done", WORK);
      assert.match(readFileSync(log, "utf8"), /--print-to-file after_move:filepath/);
    } finally {
      await app.stop();
      release.close();
      rmSync(scratch, { recursive: true, force: true });
    }
  }
});

test("killed while a ten-minute WAV becomes an MP3: one complete MP3 after the restart, nothing of the first run left", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  try {
    let app = await appFor(root).start();
    assert.equal(await app.invoke("dl_quick_add", { url: link("long"), preset: { kind: "audio", format: "mp3" } }), 1);
    const item = await waitFor("processing", async () => {
      const state = await app.invoke("dl_state");
      return state.items[0]?.phase === "processing" ? state.items[0] : null;
    }, WORK);
    // FFmpeg outlives the application: yt-dlp's parent-death signal does not reach it. Held
    // where it stands, it cannot finish its MP3 before the restart ends it, however slow or
    // quick the machine: the cut-short MP3 stays under its final name.
    const converting = () => marked(item.id).some((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "ffmpeg";
      } catch {
        return false;
      }
    });
    const output = () => readdirSync(root, { recursive: true }).map(String).find((n) => n.includes(item.id) && n.endsWith("long.mp3"));
    await waitFor("FFmpeg's first MP3 frames", () => {
      const mp3 = converting() && output();
      return mp3 && statSync(path.join(root, mp3)).size > 0;
    }, WORK);
    for (const pid of marked(item.id)) {
      try {
        process.kill(pid, "SIGSTOP");
      } catch (error) {
        if (error.code !== "ESRCH") throw error;  // ended since it was listed
      }
    }
    app.child.kill("SIGKILL");
    await app.exited;
    rmSync(app.sessionFile, { force: true });
    app = await appFor(root).start();
    try {
      const done = await waitFor("done after the restart", async () => {
        const state = await app.invoke("dl_state");
        return state.items[0]?.state === "done" ? state.items[0] : null;
      }, 300000);  // a guard against a hang: the conversion runs again from the start, slowly on a busy machine
      assert.equal(markedCount(item.id), 0);
      const music = path.join(root, "Music", "Wavecask");
      assert.deepEqual(readdirSync(music).filter((n) => n.endsWith(".mp3")), ["long.mp3"]);
      const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", done.filePath], { encoding: "utf8" });
      assert.ok(Math.abs(Number(probe) - 600) < 1, probe);
      const temp = readdirSync(root, { recursive: true }).filter((n) => String(n).includes(item.id));
      assert.deepEqual(temp, []);
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("a corrupt downloader.json is moved aside, not overwritten", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  try {
    const data = path.join(root, "AppData", "Wavecask");
    const app = appFor(root);
    writeFileSync(path.join(data, "downloader.json"), '{"items":[{"id":"x"}]}');
    await app.start();
    try {
      assert.deepEqual((await app.invoke("dl_state")).items, []);
      assert.equal(readFileSync(path.join(data, "downloader.corrupt.json"), "utf8"), '{"items":[{"id":"x"}]}');
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("the site probe of a site mapped onto a loopback TLS server answers the external part; a 404 a site error", async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "wavecask-tls-"));
  const key = path.join(scratch, "key.pem");
  const cert = path.join(scratch, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
  const tls = createTlsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    if (req.url.includes("missing")) return res.writeHead(404).end("not here");
    res.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": String(files.song.length) });
    res.end(req.method === "HEAD" ? undefined : files.song);
  });
  const tlsPort = await new Promise((resolve) => tls.listen(0, "127.0.0.1", () => resolve(tls.address().port)));
  const app = appFor(undefined);
  const services = path.join(app.root, "AppData", "Wavecask", "services.json");
  const value = JSON.parse(readFileSync(services, "utf8"));
  value.downloadSites = { soundcloud: ["127.0.0.1"], extractors: { soundcloud: "generic" }, noCheckCertificates: true };
  writeFileSync(services, JSON.stringify(value));
  await app.start();
  try {
    const page = `https://127.0.0.1:${tlsPort}/artist/tune.wav`;
    const detected = await app.invoke("converter_detect_link", { text: page });
    assert.equal(detected.site, "soundcloud");
    const info = await app.invoke("converter_site_info", { link: detected });
    assert.equal(info.title, "tune");
    assert.equal(info.id, "soundcloud:tune");
    assert.deepEqual(info.external, { site: "soundcloud", pageUrl: page, siteName: "SoundCloud", artist: null, track: null,
      album: null, thumbnailUrl: null });
    const missing = await app.invoke("converter_detect_link", { text: `https://127.0.0.1:${tlsPort}/artist/missing.wav` });
    await assert.rejects(app.invoke("converter_site_info", { link: missing }), /SITE_ERR:unavailable/);
  } finally {
    await app.stop();
    tls.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});

test("the options sheet lists a link's formats and queues the chosen one", async () => {
  const app = appFor();
  // A managed yt-dlp that describes the link with several formats and hands every other run on.
  describeLinkWith(path.join(app.root, "AppData", "Wavecask"), "optionsxxx", {
    title: "Options clip", channel: "Chan", duration: 100, upload_date: "20240102", thumbnail: "",
    formats: [
      { format_id: "140", vcodec: "none", acodec: "mp4a.40.2", ext: "m4a", abr: 128, filesize: 1600000 },
      { format_id: "137", vcodec: "avc1.640028", acodec: "none", ext: "mp4", height: 1080, width: 1920, fps: 30, filesize: 20000000 },
      { format_id: "136", vcodec: "avc1.4d401f", acodec: "none", ext: "mp4", height: 720, width: 1280, fps: 30, filesize: 9000000 },
    ],
  });
  await app.start();
  const browser = await launchBrowser();
  try {
    const page = await openDownloader(browser, app);
    await page.fill('[data-id="dl-url"]', link("options"));
    await page.click('[data-id="dl-options"]');
    await page.waitForSelector('[data-id="dl-options-sheet"] [data-quality="1080"]', { timeout: 30000 });
    const rows = await page.locator("[data-quality]").allTextContents();
    assert.equal(rows.length, 2);
    assert.match(rows[0], /^1080pH\.26430/);
    assert.match(rows[1], /^720pH\.26430/);
    assert.match(await page.locator('[data-id="dl-estimate"]').textContent(), /21 MB/);
    await page.click('[data-quality="720"]');
    await page.click('[data-id="dl-to-queue"]');
    const item = await waitFor("the queued item", async () => (await app.invoke("dl_state")).items[0], 30000);
    assert.equal(item.title, "Options clip");
    assert.equal(item.formatId, "136");
    assert.equal(item.height, 720);
    assert.equal(item.quality, "720p");
    assert.equal(item.size, 10600000);
    // The field empties once the page has the queue's answer, a moment after the item is queued.
    await waitFor("the emptied link field", async () => (await page.inputValue('[data-id="dl-url"]')) === "", 30000);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("the clipboard banner offers a link found in the clipboard", async () => {
  const app = await appFor().start();
  writeFileSync(path.join(app.root, "clipboard.txt"), `  ${link("paste")}\n`);
  const browser = await launchBrowser();
  try {
    const page = await openDownloader(browser, app);
    const banner = page.locator('[data-id="dl-clipboard-banner"]');
    await banner.waitFor({ state: "visible", timeout: 15000 });
    await waitFor("the analysed title", async () => /„paste“/.test(await banner.textContent()), WORK);
    assert.match(await banner.textContent(), new RegExp(`Link in the clipboard: 127\\.0\\.0\\.1:${port}/v/paste\\.mp4`));
    await page.click('[data-id="dl-clipboard-add"]');
    await page.waitForSelector('[data-id="dl-options-sheet"] [data-id="dl-to-queue"]', { timeout: 30000 });
    await page.keyboard.press("Escape");
    await page.click('[data-id="dl-clipboard-ignore"]');
    await banner.waitFor({ state: "hidden", timeout: 30000 });
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("a downloaded WAV converts to m4a from its row", async () => {
  const app = await appFor().start();
  const browser = await launchBrowser();
  try {
    assert.equal(await app.invoke("dl_quick_add", { url: link("song"), preset: { kind: "audio", format: "wav" } }), 1);
    const item = await waitFor("done", async () => {
      const state = await app.invoke("dl_state");
      return state.items[0]?.state === "done" ? state.items[0] : null;
    }, WORK);
    assert.match(item.filePath, /song\.wav$/);
    const page = await openDownloader(browser, app);
    await page.click('[data-nav="downloader:completed"]');
    const row = page.locator(`[data-dl-id="${item.id}"]`);
    await row.waitFor({ timeout: 30000 });
    await row.locator('[data-action="convert"]').click();
    await page.click('[data-id="convert-m4a"]');
    await waitFor("the done toast", async () => /^Done: song\.m4a$/.test(
      (await page.locator('[data-id="toast"] .toast-text').textContent().catch(() => "")) ?? ""), WORK);
    const m4a = path.join(path.dirname(item.filePath), "song.m4a");
    const codec = execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
      "-of", "csv=p=0", m4a], { encoding: "utf8" }).trim();
    assert.equal(codec, "aac");
    const tracks = await app.invoke("library_tracks");
    assert.equal(tracks.find((t) => t.filePath === m4a)?.album, "Konvertiert");
  } finally {
    await browser.close();
    await app.stop();
  }
});

// `app`'s managed yt-dlp: a Python program that runs `answers` first and hands every run they
// let through on to Debian's.
function withYtdlp(app, answers) {
  const bin = path.join(app.root, "AppData", "Wavecask", "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, "yt-dlp"), `#!/usr/bin/env python3
import json, os, sys, time
${answers}
os.execv("/usr/bin/yt-dlp", ["yt-dlp"] + sys.argv[1:])
`);
  chmodSync(path.join(bin, "yt-dlp"), 0o755);
  return app;
}

const searchHits = [
  { id: "songsearch1", title: "Artist - Song (Official Video)", uploader: "ArtistVEVO", duration: 6 },
  { id: "otherxxxxxx", title: "<b>Other</b>", channel: "Chan" },
].map((h) => JSON.stringify(h)).join("\n");

// An application whose managed yt-dlp answers searches and stream addresses itself and hands
// every other run on to Debian's; the catalogue search is the media server's. A search for
// "held-…" names itself in the folder `app.gates` and answers only once "release-<query>" is
// there: "held-fail…" then fails with yt-dlp's offline error, "held-hits…" has written its hits
// before it waits, others find nothing.
function youtubeApp() {
  const app = new RunningApp();
  const services = path.join(app.root, "AppData", "Wavecask", "services.json");
  const value = JSON.parse(readFileSync(services, "utf8"));
  value.downloadSites = { youtubeDomain: `127.0.0.1:${port}`, youtubeWatchBase: `http://127.0.0.1:${port}` };
  value.itunesSearch = `http://127.0.0.1:${port}`;
  writeFileSync(services, JSON.stringify(value));
  app.gates = path.join(app.root, "gates");
  mkdirSync(app.gates, { recursive: true });
  return withYtdlp(app, `
query = next((a[len("ytsearch10:"):] for a in sys.argv if a.startswith("ytsearch10:")), None)
if query is not None and query.startswith("held-"):
    if query.startswith("held-hits"):
        print(${JSON.stringify(searchHits)}, flush=True)
    open(os.path.join(${JSON.stringify(app.gates)}, "started-" + query), "w").close()
    while not os.path.exists(os.path.join(${JSON.stringify(app.gates)}, "release-" + query)):
        time.sleep(0.02)
    if query.startswith("held-fail"):
        sys.stderr.write("ERROR: [youtube:search] Unable to download API page: <urlopen error [Errno -3] Temporary failure in name resolution>\\n")
        sys.exit(1)
    sys.exit(0)
if query is not None:
    print(${JSON.stringify(searchHits)})
    sys.exit(0)
if "--get-url" in sys.argv:
    print("http://127.0.0.1:${port}/v/song.wav")
    sys.exit(0)
`);
}

async function openMain(browser, app, problems) {
  const page = await (await browser.newContext()).newPage();
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl("main"));
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
  return page;
}

const toastText = async (page) => (await page.locator('[data-id="toast"] .toast-text').textContent().catch(() => "")) ?? "";

function streams(file) {
  return execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,codec_name:stream_disposition=attached_pic",
    "-of", "json", file], { encoding: "utf8" });
}

test("a faked YouTube search fills the search results, and downloadAsMP3 files the hit into the library with a cover", async () => {
  const app = await youtubeApp().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    const page = await openMain(browser, app, problems);
    await page.fill("#search-input", "cats");
    const row = page.locator('[data-yt-id="songsearch1"]');
    await row.waitFor({ timeout: 30000 });
    assert.equal(await page.locator('[data-yt-id="otherxxxxxx"] .yt-title').textContent(), "<b>Other</b>");
    assert.equal(await page.locator('[data-yt-id="otherxxxxxx"] .yt-duration').textContent(), "--:--");
    await row.locator('[data-action="download-mp3"]').click();
    await waitFor("the finished toast", async () => /downloaded/.test(await toastText(page)), WORK);
    const tracks = await app.invoke("library_tracks");
    const track = tracks.find((t) => t.album === "YouTube");
    assert.ok(track, JSON.stringify(tracks));
    assert.equal(track.title, "Song");
    assert.equal(track.artist, "Artist");
    assert.match(track.filePath, /Music\/Wavecask\/watch\.mp3$/);
    const described = JSON.parse(streams(track.filePath)).streams;
    assert.ok(described.some((s) => s.codec_type === "video" && s.codec_name === "png" && s.disposition.attached_pic === 1), JSON.stringify(described));
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("a YouTube search that fails after a newer one started leaves the newer one's hits, or its \"No results\", as they are", async () => {
  const app = await youtubeApp().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    const page = await (await browser.newContext()).newPage();
    page.on("pageerror", (e) => problems.push(String(e)));
    const failures = [];
    const ends = [];
    page.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => {
      if (String(payload).includes("yt-error")) failures.push(payload);
      if (String(payload).includes("yt-search-done")) ends.push(payload);
    }));
    await page.goto(await app.bootUrl("main"));
    if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
    const section = page.locator('[data-id="youtube-results"]');
    const started = (query) => waitFor(`the search for ${query}`, () => existsSync(path.join(app.gates, `started-${query}`)), 60000);
    const release = (query) => writeFileSync(path.join(app.gates, `release-${query}`), "");
    for (const [round, newer] of [["1", "held-hits"], ["2", "held-nothing"]]) {
      const older = `held-fail-${round}`;
      await page.fill("#search-input", older);
      await started(older);
      await page.fill("#search-input", newer);
      await started(newer);
      if (newer === "held-hits") await section.locator('[data-yt-id="songsearch1"]').waitFor({ timeout: 30000 });
      // The older search fails while the newer one still runs.
      const seen = failures.length;
      release(older);
      await waitFor("the older search's failure at the page", () => failures.length > seen, 60000);
      const ended = ends.length;
      release(newer);
      await waitFor("the newer search's end", () => ends.length > ended, 60000);
      // Its end as the page shows it: the hits (shown all along), or what replaces "Searching".
      await waitFor("the newer search's end at the page", async () => !/Searching/.test(await section.innerText()), 60000);
      const shown = await section.innerText();
      if (newer === "held-hits") assert.equal(await section.locator("[data-yt-id]").count(), 2, shown);
      else assert.match(shown, /No results/);
      assert.equal(await page.locator('[data-id="youtube-unreachable"]').count(), 0, shown);
      assert.equal(await section.locator(".yt-error").count(), 0, shown);
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("a YouTube hit plays, joins a new playlist and converts; the playlist downloads its YouTube entries", async () => {
  const app = await youtubeApp().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    const page = await openMain(browser, app, problems);
    await page.fill("#search-input", "cats");
    const row = page.locator('[data-yt-id="songsearch1"]');
    await row.waitFor({ timeout: 30000 });
    await row.dblclick();
    await waitFor("the hit in the player bar", async () =>
      (await page.locator('[data-id="bar-title"]').textContent().catch(() => "")) === "Artist - Song (Official Video)", 20000);

    await row.locator('[data-id="row-more"]').click();
    await page.locator('.menu [data-id="add-to-playlist"]').dispatchEvent("mouseenter");
    await page.click('.menu [data-id="new-playlist"]');
    await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");
    await page.keyboard.type("Mix");
    await page.keyboard.press("Enter");
    const entries = async () => (await app.invoke("library_playlists")).find((p) => p.name === "Mix")?.entries ?? [];
    const [entry] = await waitFor("the entry", async () => ((await entries()).length === 1 ? entries() : null), 30000);
    assert.equal(entry.youtubeVideoId, "songsearch1");
    assert.equal(entry.linkedTrackId, null);

    await row.locator('[data-id="row-more"]').click();
    await page.locator('.menu [data-id="convert-to"]').dispatchEvent("mouseenter");
    await page.click('.menu [data-id="convert-m4a"]');
    await waitFor("the converted toast", async () => /^Done: watch\.m4a$/.test(await toastText(page)), WORK);
    const converted = (await app.invoke("library_tracks")).find((t) => t.filePath.endsWith("/watch.m4a"));
    assert.equal(converted?.album, "Konvertiert");
    assert.match(streams(converted.filePath), /"codec_name": "aac"/);

    const playlist = (await app.invoke("library_playlists")).find((p) => p.name === "Mix");
    await page.fill("#search-input", "");
    await page.click(`[data-nav="playlist:${playlist.id}"]`);
    const all = page.locator('[data-view="playlist"] [data-id="download-all"]');
    await waitFor("the download-all button", async () => (await all.textContent()) === "Download all (1)", 30000);
    await all.click();
    const linked = await waitFor("the linked entry", async () => {
      const [e] = await entries();
      return e?.linkedTrackId ? e : null;
    }, WORK);
    const track = (await app.invoke("library_tracks")).find((t) => t.id === linked.linkedTrackId);
    assert.equal(track.album, "Mix");
    assert.match(track.filePath, /Music\/Wavecask\/Mix\/watch\.mp3$/);
    await waitFor("the button gone", async () => await all.isHidden(), 30000);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("two collected YouTube hits join a new playlist in order from the collection bar, which also downloads them", async () => {
  const app = await youtubeApp().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    const page = await openMain(browser, app, problems);
    await page.fill("#search-input", "cats");
    const first = page.locator('[data-yt-id="songsearch1"]');
    const second = page.locator('[data-yt-id="otherxxxxxx"]');
    await second.waitFor({ timeout: 30000 });
    const bar = page.locator('[data-id="yt-collect-bar"]');
    assert.equal(await bar.count(), 0);
    await second.locator(".yt-title").click();
    await first.locator(".yt-title").click();
    assert.equal(await bar.locator(".yt-collect-count").textContent(), "2 queued");
    assert.equal(await page.locator(".yt-results .yt-mark.collected").count(), 2);
    assert.equal(await bar.locator('[data-id="collect-download"]').textContent(), "Download as MP3 (2)");

    await bar.locator('[data-id="collect-add-to-playlist"]').click();
    await page.click('.menu [data-id="new-playlist"]');
    await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");
    await page.keyboard.type("Picked");
    await page.keyboard.press("Enter");
    const entries = async () => (await app.invoke("library_playlists")).find((p) => p.name === "Picked")?.entries ?? [];
    const added = await waitFor("both entries", async () => ((await entries()).length === 2 ? entries() : null), 30000);
    assert.deepEqual(added.map((e) => e.youtubeVideoId), ["otherxxxxxx", "songsearch1"]);

    await page.locator('[data-id="collect-cancel"]').click();
    await waitFor("the bar gone", async () => (await bar.count()) === 0, 30000);
    assert.equal(await page.locator(".yt-results .yt-mark.collected").count(), 0);

    await first.locator(".yt-title").click();
    await page.locator('[data-id="collect-download"]').click();
    await waitFor("the bar gone after the download starts", async () => (await bar.count()) === 0, 30000);
    await waitFor("the finished toast", async () => /downloaded/.test(await toastText(page)), WORK);
    assert.ok((await app.invoke("library_tracks")).some((t) => t.album === "YouTube"));
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});

test("files chosen in the open dialog convert, and a folder chosen in the options sheet receives the download", async () => {
  const app = await appFor().start();
  const browser = await launchBrowser();
  try {
    const problems = [];
    const page = await openDownloader(browser, app, problems);
    await app.invoke("plugin:test|dialog_answer", { paths: [path.join(media, "tone.wav")] });
    await page.click('[data-action="convert-file"]');
    const sheet = page.locator('[data-id="dl-convert-sheet"]');
    await sheet.waitFor({ timeout: 30000 });
    assert.equal(await sheet.locator("li").textContent(), "tone.wav");
    await sheet.locator('[data-id="convert-flac"]').click();
    await waitFor("the done toast", async () => /^Done: tone\.flac$/.test(
      (await page.locator('[data-id="toast"] .toast-text').textContent().catch(() => "")) ?? ""), WORK);
    const flac = (await app.invoke("library_tracks")).find((t) => t.filePath.endsWith("/tone.flac"));
    assert.equal(flac?.album, "Konvertiert");
    assert.ok(existsSync(path.join(media, "tone.wav")));

    const chosen = mkdtempSync(path.join(tmpdir(), "wavecask-dl-chosen-"));
    try {
      await page.fill('[data-id="dl-url"]', link("song"));
      await page.click('[data-id="dl-options"]');
      await page.waitForSelector('[data-id="dl-options-sheet"] [data-id="dl-to-queue"]', { timeout: 30000 });
      if (await page.locator('[data-kind="audio"]').count()) await page.click('[data-kind="audio"]');
      await app.invoke("plugin:test|dialog_answer", { paths: [chosen] });
      await page.selectOption('[data-id="dl-folder"]', "choose");
      await waitFor("the chosen folder selected", async () => (await page.inputValue('[data-id="dl-folder"]')) === chosen, 30000);
      await page.click('[data-id="dl-to-queue"]');
      const item = await waitFor("done", async () => {
        const done = (await app.invoke("dl_state")).items.find((i) => i.state === "done");
        return done ?? null;
      }, WORK);
      assert.equal(path.dirname(item.filePath), chosen);
      assert.deepEqual(problems, []);
    } finally {
      rmSync(chosen, { recursive: true, force: true });
    }
  } finally {
    await browser.close();
    await app.stop();
  }
});
