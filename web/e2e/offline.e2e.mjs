// Views whose lookups go to an outside service, in Chromium against the real application, while
// that service cannot be reached: each says so with a retry in place of "nothing found" or a
// spinner, and the retry asks again once the service is back. The radio directory and the
// podcast search are one server here that drops every connection while `down`; the managed
// yt-dlp fails its search as yt-dlp does without a network while the file "down" exists.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, launchBrowser, openMainWindowShown, waitFor } from "./harness.mjs";
import { searchIn } from "./searches.mjs";

let app;
let browser;
let page;
let service;
let down = true;
let ytDown;
const problems = [];

const station = (id, name, lat, lon) => ({
  stationuuid: id, name, url_resolved: "http://127.0.0.1:9/live", country: "Austria", bitrate: 128, codec: "MP3", favicon: "", geo_lat: lat, geo_long: lon,
});

before(async () => {
  service = createServer((req, res) => {
    if (down) {
      req.socket.destroy();
      return;
    }
    const url = new URL(req.url, "http://127.0.0.1");
    res.setHeader("Content-Type", "application/json");
    if (url.pathname === "/search") {
      res.end(JSON.stringify({ resultCount: 1, results: [{ feedUrl: "http://127.0.0.1:9/feed", collectionId: 7, collectionName: "Back Online Show", artistName: "Host" }] }));
      return;
    }
    res.end(JSON.stringify([station("back-1", "Back Online FM", 48.2, 16.37)]));
  });
  await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${service.address().port}`;

  app = new RunningApp();
  const data = path.join(app.root, "AppData", "Wavecask");
  const services = JSON.parse(readFileSync(path.join(data, "services.json"), "utf8"));
  // A build without an update host.
  writeFileSync(path.join(data, "services.json"), JSON.stringify({ ...services, radioDirectory: base, itunesSearch: base, updateAppcast: "" }));
  const bin = path.join(data, "bin");
  mkdirSync(bin, { recursive: true });
  ytDown = path.join(app.root, "yt-down");
  writeFileSync(ytDown, "");
  writeFileSync(path.join(bin, "yt-dlp"), `#!/usr/bin/env python3
import json, os, sys
if os.path.exists(${JSON.stringify(ytDown)}):
    print("ERROR: [youtube:search] x: Unable to download API page: <urlopen error [Errno -3] Temporary failure in name resolution>", file=sys.stderr)
    sys.exit(1)
print(json.dumps({"id": "backonline1", "title": "Back Online", "channel": "Chan", "duration": 60}))
`);
  chmodSync(path.join(bin, "yt-dlp"), 0o755);
  await app.start();
  browser = await launchBrowser();
  page = await openMainWindowShown(app, browser, { width: 1200, height: 760 }, problems);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  service?.close();
});

// A loaded machine can take long to start a lookup's process or answer; the deadline only bounds a hang.
const ANSWER_MS = 120_000;

const textOf = (selector) => page.locator(selector).first().textContent();

async function showsUnreachable(id, message) {
  await page.waitForSelector(`[data-id="${id}"]`, { timeout: ANSWER_MS });
  assert.equal(await textOf(`[data-id="${id}"] .unreachable-message`), message);
  assert.equal(await textOf(`[data-id="${id}-retry"]`), "Try again");
}

// One table for the views whose search answers a list: how to open the view and search, the
// notice they show while the service is down, and what appears after the retry.
const searches = [
  {
    view: "radio",
    open: () => searchIn.radio(page, "Back"),
    notice: ["station-search-unreachable", "The station directory could not be reached."],
    notShown: async () => assert.equal(await page.locator('[data-id="station-search-status"]').isVisible(), false),
    found: '[data-view="radio.search"] [data-station-id="back-1"]',
  },
  {
    view: "podcasts",
    open: () => searchIn.podcasts(page, "Back"),
    notice: ["podcast-unreachable", "The podcast search could not be reached."],
    found: '[data-id="podcast-results"] [data-id="podcast-show"]',
  },
  {
    view: "library search, YouTube section",
    open: () => searchIn.songs(page, "Back"),
    notice: ["youtube-unreachable", "YouTube could not be reached."],
    notShown: async () => assert.equal(await page.locator('[data-id="youtube-results"] .yt-state').count(), 0),
    found: '[data-yt-id="backonline1"]',
    up: () => rmSync(ytDown),
  },
  {
    view: "broadcast monitor's station search",
    open: () => searchIn.broadcastAdd(page, "Back"),
    notice: ["broadcast-add-unreachable", "The station directory could not be reached."],
    found: '[data-id="broadcast-add-list"] [data-id="back-1"]',
    done: () => page.keyboard.press("Escape"),
  },
  {
    view: "globe",
    open: () => page.click('[data-nav="globe"]'),
    notice: ["globe-unreachable", "The station directory could not be reached."],
    found: async () => waitFor("the globe's station", async () => {
      await page.fill('[data-id="globe-search"]', "Back Online");
      return (await page.locator('[data-id="globe-results"]').textContent()).includes("Back Online FM");
    }, ANSWER_MS),
  },
];

for (const s of searches) {
  test(`${s.view}: a service that cannot be reached is said so, and the retry asks again`, async () => {
    down = true;
    await s.open();
    await showsUnreachable(...s.notice);
    await s.notShown?.();
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /No stations found|No results|No stations with a location/);
    down = false;
    s.up?.();
    await page.click(`[data-id="${s.notice[0]}-retry"]`);
    if (typeof s.found === "string") await page.waitForSelector(s.found, { timeout: ANSWER_MS });
    else await s.found();
    assert.equal(await page.locator(`[data-id="${s.notice[0]}"]`).count(), 0);
    await s.done?.();
    if (await page.locator("#search-input").isVisible()) await page.fill("#search-input", "");
  });
}

test("radio home: a random station that cannot be fetched is said so, not passed over in silence", async () => {
  down = true;
  await page.click('[data-nav="radio"]');
  if (await page.locator("#search-input").inputValue()) await page.fill("#search-input", "");
  await page.click('[data-id="shuffle"]');
  await page.click('.menu [data-id="genre-any"]');
  await waitFor("the toast", async () => /The station directory could not be reached\./.test(
    await page.locator('[data-id="toast"] .toast-text').first().textContent().catch(() => "") ?? ""), 30000);
  // A failure, not a success: the warning sign, never the check.
  assert.equal(await page.locator('[data-id="toast"] svg').first().getAttribute("data-icon"), "exclamationmark.triangle.fill");
});

test("radio home: recommendations that could not be looked up say so beside the built-in station", async () => {
  down = true;
  await page.click('[data-nav="radio"]');
  if (await page.locator("#search-input").inputValue()) await page.fill("#search-input", "");
  // Asked at start, while the directory was down.
  await showsUnreachable("recommendations-unreachable", "The station directory could not be reached.");
  assert.equal(await page.locator('[data-id="recommendations"] [data-station-id="back-1"]').count(), 0);
  down = false;
  await page.click('[data-id="recommendations-unreachable-retry"]');
  await page.waitForSelector('[data-id="recommendations"] [data-station-id="back-1"]', { timeout: ANSWER_MS });
  await page.waitForSelector('[data-id="recommendations-unreachable"]', { state: "detached" });
});

test("wishlist: wishes are not shown as searched for while the stations cannot be reached", async () => {
  down = true;
  await page.click('[data-nav="wishlist"]');
  await page.selectOption('[data-id="wish-source"]', "popular");
  await page.fill('[data-id="wish-artist"]', "Milo Grant");
  await page.fill('[data-id="wish-title"]', "Paper Boats");
  await page.click('[data-id="wish-add"]');
  await showsUnreachable("wishlist-unreachable", "The stations could not be reached, so no wish is being looked for.");
  assert.equal(await textOf('[data-id="wish-state"]'), "Waiting for a connection");
  down = false;
  await page.click('[data-id="wishlist-unreachable-retry"]');
  await page.waitForSelector('[data-id="wish-watches"] [data-station-id="back-1"]', { timeout: ANSWER_MS });
  await page.waitForSelector('[data-id="wishlist-unreachable"]', { state: "detached" });
  assert.equal(await textOf('[data-id="wish-state"]'), "Searching…");
});

test("update check: a build without an update host says updates are not set up", async () => {
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('[data-id="check-updates"]');
  await page.click('[data-id="check-updates"]');
  await waitFor("the note", async () => (await page.locator('[data-id="update-note"]').count()) > 0, 15000);
  assert.equal(await textOf('[data-id="update-note"]'), "Updates are not set up in this build.");
  assert.deepEqual(problems, []);
});
