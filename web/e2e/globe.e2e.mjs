// The globe in Chromium against the real application and a fake directory whose geo list holds
// 300 located stations (two at one place, one named as markup) and one without coordinates.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { RunningApp, launchBrowser, openMainWindow, startWithDirectory, waitFor } from "./harness.mjs";

const HOSTILE = "<img src=x onerror=alert(1)>";
let app;
let browser;
let page;
let directory;
const problems = [];

function geoList() {
  const list = [];
  for (let i = 0; i < 300; i++) {
    // A spiral over the earth, well apart; the first two share one place.
    const lat = i < 2 ? 48.2 : -70 + ((i * 37) % 140);
    const lon = i < 2 ? 16.37 : -175 + ((i * 71) % 350);
    list.push({
      stationuuid: `geo-${i}`, name: i === 5 ? HOSTILE : i % 3 === 0 ? `Rock Globe ${i}` : `Jazz Globe ${i}`, url_resolved: `http://127.0.0.1:9/g${i}`,
      country: i % 2 ? "Austria" : "Chile", bitrate: 96, codec: "AAC", favicon: "", geo_lat: lat, geo_long: lon,
    });
  }
  list.push({ stationuuid: "geo-none", name: "Rock Nowhere", url_resolved: "http://127.0.0.1:9/none", country: "", bitrate: 0, codec: "", favicon: "", geo_lat: null, geo_long: null });
  return list;
}

before(async () => {
  directory = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify(url.searchParams.get("has_geo_info") === "true" ? geoList() : []));
  });
  await new Promise((resolve) => directory.listen(0, "127.0.0.1", resolve));
  app = await startWithDirectory(new RunningApp(), directory);
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1200, height: 800 }, problems);
  await page.waitForSelector('[data-nav="globe"]');
  await page.click('[data-nav="globe"]');
  await page.waitForSelector('[data-view="globe"]');
});

after(async () => {
  await browser?.close();
  await app?.stop();
  directory?.close();
});

const camera = () => page.evaluate(() => JSON.parse(localStorage.getItem("wc.globeCamera") ?? "null"));

async function canvasCentre() {
  const box = await page.locator('[data-id="globe-canvas"]').boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A click picks among the markers of the last painted frame: after the camera turned, wait
// for a frame painted since (the view asks for its frame before this one does).
const painted = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

async function search(text) {
  await page.fill('[data-id="globe-search"]', text);
}

test("it draws with no status pill", async () => {
  await waitFor("the stations", async () => (await page.locator('[data-id="globe-status"]').isHidden()));
  const lit = await page.locator('[data-id="globe-canvas"]').evaluate((c) => {
    const data = c.getContext("2d").getImageData(c.width / 2 - 2, c.height / 2 - 2, 4, 4).data;
    return data[3] > 0;
  });
  assert.equal(lit, true, "the globe is drawn at the centre");
});

test("searching lists matches; choosing one turns the camera and opens its card; a click at the centre picks it again", async () => {
  await search("Rock");
  const rows = page.locator('[data-id="globe-results"] .globe-result');
  await waitFor("the matches", async () => (await rows.count()) > 0);
  assert.ok((await rows.count()) <= 50);
  await page.click('[data-id="globe-results"] [data-station-id="geo-3"]');
  await page.waitForSelector('[data-id="globe-card"][data-station-id="geo-3"]');
  const cam = await camera();
  assert.ok(cam.zoom >= 2.4, JSON.stringify(cam));
  await page.click('[data-id="card-close"]');
  await painted();
  const centre = await canvasCentre();
  await page.mouse.click(centre.x, centre.y);
  await page.waitForSelector('[data-id="globe-card"][data-station-id="geo-3"]');
});

test("the two stations at one place open the cluster card; play and record work from a card", async () => {
  await search("Jazz Globe 1");
  await page.click('[data-id="globe-results"] [data-station-id="geo-1"]');
  await page.click('[data-id="globe-card"] [data-id="card-close"]');
  await painted();
  const centre = await canvasCentre();
  await page.mouse.click(centre.x, centre.y);
  await page.waitForSelector('[data-id="globe-cluster"] [data-station-id="geo-0"]');
  assert.equal(await page.locator('[data-id="globe-cluster"] .globe-cluster-row').count(), 2);
  await page.click('[data-id="globe-cluster"] [data-station-id="geo-0"] [data-id="station-record"]');
  await waitFor("the recording", async () => (await app.invoke("recording_sessions")).some((s) => s.station.id === "geo-0"));
  await page.click('[data-id="globe-cluster"] [data-station-id="geo-1"] [data-id="station-play"]');
  await waitFor("the station in the player", async () => (await page.evaluate(() => globalThis.wavecaskPlayer?.state()))?.station === "geo-1");
  await app.invoke("recording_stop", { stationId: "geo-0" });
});

test("the station without coordinates never reaches the globe; names stay text", async () => {
  // The back end's geo list keeps only located stations; the page's rule for an unlocated
  // one (its card opens, the camera stays) is covered by the projection tests.
  assert.equal((await app.invoke("globe_stations", { force: false })).length, 300);
  await search("Nowhere");
  await page.waitForSelector('[data-id="globe-results"] p');
  await search("img src");
  await page.waitForSelector('[data-id="globe-results"] [data-station-id="geo-5"]');
  assert.equal(await page.textContent('[data-id="globe-results"] [data-station-id="geo-5"] .row-title'), HOSTILE);
  await page.click('[data-id="globe-results"] [data-station-id="geo-5"]');
  assert.equal(await page.textContent('[data-id="globe-card"] .row-title'), HOSTILE);
  assert.equal(await page.locator('[data-view="globe"] img[src="x"]').count(), 0);
  await search("");
});

// The drawn globe: its backing's size and a digest of every pixel.
const drawing = (canvas) => canvas.evaluate((c) => {
  if (c.width === 0 || c.height === 0) return { width: c.width, height: c.height, digest: 0 };
  let digest = 0;
  for (const v of c.getContext("2d").getImageData(0, 0, c.width, c.height).data) digest = (digest * 31 + v) >>> 0;
  return { width: c.width, height: c.height, digest };
});

test("a later visit finds the same globe with its search, not a second one, drawn as it was left", async () => {
  await search("Rock");
  await page.evaluate(() => { document.querySelector('[data-view="globe"]').dataset.firstVisit = "yes"; });
  const canvas = await page.$('[data-id="globe-canvas"]');
  // The texture has come: two frames in a row show the same.
  let shown = null;
  await waitFor("a settled drawing", async () => {
    const now = await drawing(canvas);
    const same = shown !== null && now.width > 0 && JSON.stringify(now) === JSON.stringify(shown);
    shown = now;
    return same;
  });
  await page.click('[data-nav="radio"]');
  await page.waitForSelector('[data-view="globe"]', { state: "detached" });
  // Away, the canvas holds no pixels.
  assert.deepEqual(await drawing(canvas), { width: 0, height: 0, digest: 0 });
  await page.click('[data-nav="globe"]');
  await page.waitForSelector('[data-view="globe"][data-first-visit="yes"]');
  assert.equal(await page.inputValue('[data-id="globe-search"]'), "Rock");
  assert.equal(await page.locator('[data-view="globe"]').count(), 1);
  await waitFor("the same drawing again", async () => JSON.stringify(await drawing(canvas)) === JSON.stringify(shown));
  await search("");
});

test("a drag across the date line wraps the longitude", async () => {
  await page.evaluate(() => localStorage.setItem("wc.globeCamera", JSON.stringify({ lat: 0, lon: 170, zoom: 1 })));
  await page.reload();
  await page.click('[data-nav="globe"]');
  await page.waitForSelector('[data-view="globe"]');
  const centre = await canvasCentre();
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  await page.mouse.move(centre.x - 100, centre.y, { steps: 10 });
  await page.mouse.up();
  const cam = await camera();
  assert.ok(cam.lon < -150 && cam.lon >= -180, JSON.stringify(cam));
  assert.deepEqual(problems, []);
});
