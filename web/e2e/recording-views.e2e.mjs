// The recording panel, the end-time dialog and the recording options in Chromium against the
// real application, a fake directory whose one station is a mount of Debian's icecast2 (fed
// with tagged one-minute songs at four times real speed), and a name written as markup.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { RunningApp, dataJson, launchBrowser, openMainWindow, startWithDirectory, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs, streamTitle } from "./icecast.mjs";

const HOSTILE = "<img src=x onerror=alert(1)>";
const STATION_ID = "harness-1";
let app;
let browser;
let page;
let directory;
let icecast;
let feed;
let songs;
const problems = [];

before(async () => {
  icecast = await new IcecastServer().start();
  songs = makeSongs(icecast.folder);
  feed = await icecast.feed("/live", songs).announced();
  directory = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const list = url.searchParams.get("name") === "Harness"
      ? [{ stationuuid: STATION_ID, name: HOSTILE, url_resolved: icecast.url("/live"), country: "Iceland", bitrate: 128, codec: "MP3", favicon: "", geo_lat: null, geo_long: null }]
      : [];
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify(list));
  });
  await new Promise((resolve) => directory.listen(0, "127.0.0.1", resolve));
  app = await startWithDirectory(new RunningApp(), directory);
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1280, height: 760 }, problems);
  // Every toast that appears, however short its life.
  await page.evaluate(() => {
    globalThis.__toasts = [];
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) if (n.nodeType === 1 && n.matches('[data-id="toast"]')) globalThis.__toasts.push(n.textContent);
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.click('[data-nav="radio"]');
  await page.fill("#search-input", "Harness");
  await page.waitForSelector(`[data-view="radio.search"] [data-station-id="${STATION_ID}"]`);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await feed?.stop();
  await icecast?.stop();
  directory?.close();
});

const sessions = () => app.invoke("recording_sessions");
const settingsFile = () => dataJson(app, "settings.json") ?? {};

test("a double-click on a search row starts a session; the panel shows it with the Icecast title, literally named", async () => {
  await page.locator(`[data-view="radio.search"] [data-station-id="${STATION_ID}"] .col-country`).dblclick();
  await waitFor("the session", async () => (await sessions()).some((s) => s.station.id === STATION_ID));
  const titles = songs.map(streamTitle);
  await waitFor("the title in the panel", async () => {
    const shown = await page.locator('[data-id="panel-current"]').textContent().catch(() => "");
    return titles.includes(shown);
  }, 30000);
  assert.equal(await page.textContent(`.recording-panel [data-station-id="${STATION_ID}"] .row-title`), HOSTILE);
  assert.equal(await page.locator('.recording-panel img[src="x"]').count(), 0);
});

test("\"+15 min\" in the end-time dialog sets endsAt", async () => {
  await page.click('[data-id="panel-end"]');
  await page.fill('[data-id="end-time-field"]', "");
  await page.click('[data-id="end-plus-15"]');
  await page.click('[data-id="end-set"]');
  const session = await waitFor("the end", async () => (await sessions()).find((s) => s.station.id === STATION_ID && s.endsAt));
  const expected = Date.now() / 1000 + 15 * 60;
  assert.ok(Math.abs(session.endsAt - expected) < 90, `endsAt ${session.endsAt}, about ${expected}`);
  await waitFor("the end in the panel", async () => /^\d\d:\d\d$/.test(await page.textContent('[data-id="panel-end"]')));
});

test("lowering the minimum duration writes the station's entry with all values", async () => {
  await page.click('[data-id="panel-options"]');
  await page.fill('[data-id="option-minDurationSec"]', "30");
  await page.press('[data-id="option-minDurationSec"]', "Tab");
  const entry = await waitFor("the station's entry", async () => settingsFile().engineStations?.[STATION_ID]);
  assert.equal(entry.minDurationSec, 30);
  assert.deepEqual(Object.keys(entry).sort(), ["allowInvalidCerts", "bbcTitles", "continuous", "ignoreTitles", "leadInSec", "leadOutSec", "lossless", "minDurationSec", "skipJingles", "songsNeedSeparator"]);
  assert.equal(await page.textContent('[data-id="options-status"]'), "This station uses its own options.");
  await page.click('[data-id="options-done"]');
});

test("a finished song shows the saved toast and a library row of source radio; stop offers to record again", async () => {
  const row = await waitFor("a radio row", async () => (await app.invoke("library_tracks")).find((t) => t.source === "radio"), 90000);
  await waitFor("the saved toast", async () => (await page.evaluate(() => globalThis.__toasts)).includes(row.title));
  await page.click('[data-id="panel-stop"]');
  await waitFor("the end of the session", async () => (await sessions()).length === 0, 60000);
  await page.waitForSelector('[data-id="panel-continue"]', { timeout: 15000 });
});

test("a row's play button plays the mount; Ctrl+D stars the playing station", async () => {
  const row = page.locator(`[data-view="radio.search"] [data-station-id="${STATION_ID}"]`);
  await row.locator('[data-id="row-play"]').click();
  await waitFor("the station playing", async () => {
    const s = await page.evaluate(() => globalThis.wavecaskPlayer?.state());
    return s?.station === STATION_ID && s.playing;
  }, 20000);
  await page.keyboard.press("Control+d");
  await waitFor("the favourite", async () => (dataJson(app, "favorites.json")?.stations ?? []).some((s) => (s.stationuuid ?? s.id) === STATION_ID));
  await waitFor("the toast", async () => (await page.evaluate(() => globalThis.__toasts)).includes(`Added to favourites: ${HOSTILE}`));
  assert.deepEqual(problems, []);
});
