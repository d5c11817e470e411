// Podcasts in the running application: the search, recent shows across a restart, a feed served
// by a general-purpose file server, an episode downloaded slowly into the library with its cover,
// the artwork cache, and the view in Chromium (typing, paging, download ring, failure sheet).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, textFieldLook, waitFor } from "./harness.mjs";

let app;
let fake;
let fileServer;
let base;
let feedBase;
let browser;
const slowPause = 60;
// The view's pause after the last key before it searches (SEARCH_DELAY_MS).
const searchPause = 300;
// While set, the slow episode stops after its first piece until this promise settles.
let held = null;
const log = [];
const work = mkdtempSync(path.join(tmpdir(), "wavecask-podcasts-"));

function makeMedia() {
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-b:a", "64k", path.join(work, "episode.mp3")]);
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=700x700", "-frames:v", "1", path.join(work, "cover.png")]);
}

function feedText(count) {
  const items = [];
  for (let i = 1; i <= count; i++) {
    const audio = i === 2 ? `${base}/missing.mp3` : i === 1 ? `${base}/slow/episode.mp3` : `media/e${i}.mp3`;
    items.push(`<item><title>Episode ${i}</title><guid>${i % 50 === 0 ? "same" : `g${i}`}</guid>` +
      `<enclosure url="${audio}" type="audio/mpeg" length="1"/>` +
      `<pubDate>${new Date(Date.UTC(2024, 0, 1) + i * 86400000).toUTCString()}</pubDate>` +
      `<itunes:duration>${i === 1 ? "" : `0:${10 + (i % 40)}:05`}</itunes:duration></item>`);
  }
  return `<?xml version="1.0" encoding="UTF-8"?><rss xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>` +
    `<title>Rock &amp; Roll Hour</title><itunes:author>DJ</itunes:author><itunes:image href="${base}/cover.png"/>` +
    items.join("") + "</channel></rss>";
}

before(async () => {
  fake = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    log.push({ path: url.pathname, query: url.search.slice(1) });
    if (url.pathname === "/search") {
      res.setHeader("Content-Type", "application/json");
      return res.end(JSON.stringify({ results: [
        { collectionId: 7, collectionName: "Rock & Roll Hour", artistName: "DJ", feedUrl: `${feedBase}/feed.xml`, artworkUrl600: `${base}/cover.png` },
        { collectionId: 8, collectionName: "Second Show", artistName: "Other", feedUrl: `${feedBase}/other.xml` },
      ] }));
    }
    if (url.pathname === "/cover.png") {
      res.setHeader("Content-Type", "image/png");
      return res.end(readFileSync(path.join(work, "cover.png")));
    }
    if (url.pathname === "/slow/episode.mp3") {
      const bytes = readFileSync(path.join(work, "episode.mp3"));
      res.setHeader("Content-Type", "audio/mpeg");
      res.setHeader("Content-Length", String(bytes.length));
      let at = 0;
      const step = Math.ceil(bytes.length / 8);
      const pump = () => {
        if (at >= bytes.length) return res.end();
        res.write(bytes.subarray(at, at + step));
        at += step;
        void (held ?? Promise.resolve()).then(() => setTimeout(pump, slowPause));
      };
      return pump();
    }
    res.statusCode = 404;
    res.end("missing");
  });
  await new Promise((resolve) => fake.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${fake.address().port}`;

  // The feed comes from a general-purpose file server.
  fileServer = spawn("python3", ["-u", "-m", "http.server", "--bind", "127.0.0.1", "0"], { cwd: work, stdio: ["ignore", "pipe", "pipe"] });
  let banner = "";
  fileServer.stdout.on("data", (d) => (banner += d));
  // Python's start takes a fraction of a second alone and many seconds beside a busy suite.
  const port = await waitFor("the file server", () => /port (\d+)/.exec(banner)?.[1] ?? (fileServer.exitCode !== null && "ended"), 60000);
  if (port === "ended") throw new Error("the file server ended at start");
  feedBase = `http://127.0.0.1:${port}`;
  makeMedia();
  writeFileSync(path.join(work, "feed.xml"), feedText(250));
  writeFileSync(path.join(work, "other.xml"), "<rss><channel><title>Empty</title></channel></rss>");

  app = new RunningApp();
  writeFileSync(path.join(app.root, "AppData", "Wavecask", "services.json"), JSON.stringify({ itunesSearch: base }));
  await app.start();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  fileServer?.kill();
  fake?.closeAllConnections?.();
  fake?.close();
  rmSync(work, { recursive: true, force: true });
});

test("search, recent shows across a restart, and a 250-episode feed", async () => {
  const shows = await app.invoke("podcast_search", { query: "rock & roll" });
  assert.equal(log.find((r) => r.path === "/search").query, "media=podcast&entity=podcast&limit=40&term=rock+%26+roll");
  assert.deepEqual(shows[0], { id: "7", name: "Rock & Roll Hour", author: "DJ", feedUrl: `${feedBase}/feed.xml`, artworkUrl: `${base}/cover.png` });

  await app.invoke("podcast_remember", { show: shows[0] });
  app.ownsRoot = false;
  await app.stop();
  const root = app.root;
  app = new RunningApp({ root });
  writeFileSync(path.join(root, "AppData", "Wavecask", "services.json"), JSON.stringify({ itunesSearch: base }));
  app.ownsRoot = true;
  await app.start();
  assert.deepEqual(await app.invoke("podcast_recents"), [shows[0]]);

  const feed = await app.invoke("podcast_feed", { feedUrl: `${feedBase}/feed.xml` });
  assert.equal(feed.show.name, "Rock & Roll Hour");
  assert.equal(feed.episodes.length, 250);
  assert.equal(new Set(feed.episodes.map((e) => e.id)).size, 250);
  assert.ok(feed.episodes.every((e) => Number.isInteger(e.pubDate)));
  assert.equal(feed.episodes[2].audioUrl, `${feedBase}/media/e3.mp3`);
  assert.equal(feed.episodes[2].duration, 13 * 60 + 5);
  assert.equal(feed.episodes[99].id, "same#2");
});

test("an episode downloads slowly into the library with progress and its cover", async () => {
  const watch = await app.watchEvents();
  try {
    const { episodes, show } = await app.invoke("podcast_feed", { feedUrl: `${feedBase}/feed.xml` });
    const episode = episodes[0];
    const track = await app.invoke("podcast_download", { episode, show });
    // The last progress may arrive after the answer (they travel apart).
    await watch.waitFor("the download's last progress", (e) => e.event === "podcast-progress" && e.payload.progress === 1).catch(() => {});
    const progress = watch.events.filter((e) => e.event === "podcast-progress").map((e) => e.payload.progress);
    assert.ok(progress.length >= 2, JSON.stringify(progress));
    assert.equal(progress.at(-1), 1);
    assert.deepEqual([...progress].sort((a, b) => a - b), progress);
    assert.equal(path.basename(track.filePath), "Rock & Roll Hour – Episode 1.mp3");
    assert.ok(existsSync(track.filePath));
    assert.equal(track.source, "library");
    assert.ok(track.duration > 1.5 && track.duration < 2.5, String(track.duration));
    const rows = await app.invoke("library_tracks");
    assert.ok(rows.some((r) => r.id === track.id && r.filePath === track.filePath));
    await watch.waitFor("library-changed", (e) => e.event === "library-changed");
    const cover = await app.invoke("artwork_for", { title: episode.title, artist: show.name, filePath: null });
    assert.ok(cover && existsSync(cover), String(cover));
  } finally {
    watch.close();
  }
});

test("podcast_artwork asked twice answers one path after one request", async () => {
  const before = log.filter((r) => r.path === "/cover.png").length;
  const [a, b] = await Promise.all([
    app.invoke("podcast_artwork", { url: `${base}/cover.png`, px: 300 }),
    app.invoke("podcast_artwork", { url: `${base}/cover.png`, px: 300 }),
  ]);
  assert.equal(a, b);
  assert.ok(a.endsWith("_384.jpg"), a);
  assert.equal(log.filter((r) => r.path === "/cover.png").length - before, 1);
});

test("the view: results while typing, pages of episodes, a download's ring and toast, a failure sheet", async () => {
  browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  await page.goto(await app.bootUrl("main"));
  await page.waitForSelector("#sidebar [data-nav]", { timeout: 60000 });
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
  await page.click('[data-nav="podcasts"]');
  await page.waitForSelector('[data-view="podcasts"] [data-id="podcast-recents"]');

  // The page's own record of the field: each input event's value and time, and each value
  // again once a timer set after the view's, with no shorter delay, has run: the view's pause
  // for that value is over by then, however slowly the page runs.
  await page.evaluate((settle) => {
    globalThis.typed = [];
    globalThis.settled = [];
    document.querySelector("#search-input").addEventListener("input", ({ target: { value } }) => {
      globalThis.typed.push({ value, at: performance.now() });
      setTimeout(() => globalThis.settled.push(value), settle);
    });
  }, 2 * searchPause);
  const terms = () => log.filter((r) => r.path === "/search").map((r) => new URLSearchParams(r.query).get("term"));
  const termsBefore = terms().length;
  await page.fill("#search-input", "r");
  await waitFor("the pause after one character", () => page.evaluate(() => globalThis.settled.includes("r")), 60000);
  await page.type("#search-input", "oc");
  await waitFor("the search for the whole text", () => terms().includes("roc"), 60000);
  await page.waitForSelector('[data-id="podcast-results"] [data-id="podcast-show"]');
  const sent = terms().slice(termsBefore);
  assert.deepEqual(sent.filter((t) => t !== "ro"), ["roc"], "one character sends nothing; the whole text once");
  // Typed within the view's pause, as the page saw it, the first two characters send nothing
  // either; a machine too busy to type that fast may search them on their own.
  const [, ro, roc] = await page.evaluate(() => globalThis.typed);
  assert.deepEqual([ro.value, roc.value], ["ro", "roc"]);
  if (roc.at - ro.at < searchPause - 50) assert.deepEqual(sent, ["roc"], `keys ${Math.round(roc.at - ro.at)} ms apart`);
  await page.waitForSelector('[data-id="podcast-results"] img[data-id="podcast-artwork"]');
  assert.match(await page.getAttribute('[data-id="podcast-results"] img[data-id="podcast-artwork"]', "src"), /\/asset\//);

  await page.click('[data-id="podcast-results"] [data-id="podcast-show"] >> nth=0');
  await page.waitForSelector('[data-id="podcast-episodes"]');
  const rows = () => page.locator('[data-id="podcast-episode"]').count();
  assert.equal(await rows(), 100);
  for (const expected of [200, 250]) {
    await page.locator('[data-id="podcast-episode"]').last().scrollIntoViewIfNeeded();
    await waitFor(`${expected} rows`, async () => (await rows()) === expected);
  }

  await page.evaluate(() => {
    globalThis.progressSeen = [];
    globalThis.wavecaskBridge.listenEvent("podcast-progress", (p) => globalThis.progressSeen.push(p));
  });
  // The episode stays part way until its ring has been seen, however slow the page.
  let release;
  held = new Promise((resolve) => (release = resolve));
  await page.locator('[data-episode="g1"]').scrollIntoViewIfNeeded();
  await page.click('[data-episode="g1"] [data-id="podcast-download"]');
  await page.waitForSelector('[data-episode="g1"] [data-id="podcast-download-spinner"], [data-episode="g1"] [data-id="podcast-download-ring"]');
  await waitFor("progress", () => page.evaluate(() => globalThis.progressSeen.length > 0));
  await page.waitForSelector('[data-episode="g1"] [data-id="podcast-download-ring"]');
  held = null;
  release();
  // Other toasts may come and go meanwhile; the download's own names the episode.
  await page.locator('[data-id="toast"]', { hasText: "Episode 1" }).first().waitFor();

  await page.click('[data-episode="g2"] [data-id="podcast-download"]');
  await page.waitForSelector('[data-id="podcast-download-failed"]');
  assert.equal(await page.textContent('[data-id="podcast-download-error"]'), "The server answered with error 404.");
  await page.click('[data-id="sheet-ok"]');

  await page.click('[data-id="podcast-back"]');
  const look = await textFieldLook(page, '[data-id="podcast-feed-input"]');
  assert.equal(look.field, look.shared);
  await page.fill('[data-id="podcast-feed-input"]', "feed.xml");
  await page.press('[data-id="podcast-feed-input"]', "Enter");
  await page.waitForSelector('[data-id="podcast-error"]');
});
