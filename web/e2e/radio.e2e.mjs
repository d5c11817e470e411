// The radio views in Chromium against the real application and a fake directory on
// 127.0.0.1 that pages by 40 (the second page of "Rock" holds 39), answers random picks and
// recommendations and logs every query; the station editor probes a real Icecast mount.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { RunningApp, dataJson, launchBrowser, openMainWindow, startWithDirectory, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs } from "./icecast.mjs";

const HOSTILE = "<img src=x onerror=alert(1)>";
let app;
let browser;
let page;
let directory;
let icecast;
let feed;
const queries = [];
const problems = [];

function station(i, prefix = "Rock") {
  return {
    stationuuid: `${prefix.toLowerCase()}-${i}`, name: i === 0 ? HOSTILE : `${prefix} ${i}`, url_resolved: `http://127.0.0.1:9/${prefix}-${i}`,
    country: "Germany", bitrate: 128, codec: "MP3", favicon: "", geo_lat: null, geo_long: null,
  };
}

before(async () => {
  directory = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    queries.push(url.searchParams);
    const name = url.searchParams.get("name");
    const offset = Number(url.searchParams.get("offset") ?? 0);
    let list = [];
    if (url.searchParams.get("order") === "random") list = [station(900, "Random")];
    else if (name === "Rock") list = Array.from({ length: offset === 0 ? 40 : offset === 40 ? 39 : 0 }, (_, i) => station(offset + i));
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify(list));
  });
  await new Promise((resolve) => directory.listen(0, "127.0.0.1", resolve));
  icecast = await new IcecastServer().start();
  // The editor's probe asks the mount once: it must be on the air before the test types it.
  feed = await icecast.feed("/editor", makeSongs(icecast.folder, { seconds: 20 }), { name: "Editor FM" }).announced();
  app = await startWithDirectory(new RunningApp(), directory);
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1200, height: 640 }, problems);
  await page.waitForSelector('[data-nav="radio"]');
  await page.click('[data-nav="radio"]');
  await page.waitForSelector('[data-view="radio"]');
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await feed?.stop();
  await icecast?.stop();
  directory?.close();
});

// favorites.json keeps the directory's field names.
const favs = () => (dataJson(app, "favorites.json")?.stations ?? []).map((s) => ({ ...s, id: s.stationuuid ?? s.id }));
const searchQueries = () => queries.filter((q) => q.get("name") === "Rock").map((q) => Number(q.get("offset")));
const rowCount = (view) => page.evaluate((v) => {
  const spacer = document.querySelector(`[data-view="${v}"] .vtable-spacer`);
  const height = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height")) || 20;
  return spacer ? Math.round(parseFloat(spacer.style.height) / height) : 0;
}, view);

async function scrollToEnd(view) {
  await page.locator(`[data-view="${view}"] .vtable-body`).evaluate((b) => (b.scrollTop = b.scrollHeight));
}

test("the radio home lists recommendations; the random button plays a pick of the chosen genre", async () => {
  await page.waitForSelector('[data-id="recommendations"] [data-station-id]');
  await page.click('[data-id="shuffle"]');
  await page.click('.menu [data-id="genre-rock"]');
  await waitFor("the random pick playing", async () => (await page.evaluate(() => globalThis.wavecaskPlayer?.state()))?.station === "random-900");
  assert.ok(queries.some((q) => q.get("order") === "random" && q.get("tag") === "rock"), "the genre went to the directory");
});

test("typing \"Rock\" shows 40 rows after the debounce; the last row asks offset 40; a page of 39 asks no more", async () => {
  await page.fill("#search-input", "Rock");
  await page.waitForSelector('[data-view="radio.search"] .vtable-row');
  assert.equal(await rowCount("radio.search"), 40);
  assert.deepEqual(searchQueries(), [0], "one query after the debounce");
  assert.equal(await page.locator(`[data-view="radio.search"] .row-title:text-is("${HOSTILE}")`).count(), 1, "a markup-like name is text");
  assert.equal(await page.locator('[data-view="radio.search"] img[src="x"]').count(), 0);
  await scrollToEnd("radio.search");
  await waitFor("the second page", async () => (await rowCount("radio.search")) === 79);
  assert.deepEqual(searchQueries(), [0, 40]);
  await scrollToEnd("radio.search");
  await page.waitForTimeout(400);
  assert.deepEqual(searchQueries(), [0, 40], "a page of 39 has no successor");
});

test("the star writes favorites.json; menus show names literally", async () => {
  for (const i of [1, 2, 3]) {
    const row = page.locator(`[data-view="radio.search"] [data-station-id="rock-${i}"]`);
    await page.locator('[data-view="radio.search"] .vtable-body').evaluate((b) => (b.scrollTop = 0));
    await row.hover();
    await row.locator('[data-id="fav-star"]').click();
    await waitFor(`favourite ${i}`, async () => favs().some((s) => s.id === `rock-${i}`));
  }
  await page.locator('[data-view="radio.search"] [data-station-id="rock-0"]').click({ button: "right" });
  await page.click('.menu [data-id="logo"]');
  assert.equal(await page.textContent('[data-id="logo-sheet"] .sheet-title'), `Logo for ${HOSTILE}`);
  await page.keyboard.press("Escape");
});

test("dragging in the favourites view reorders favorites.json, with auto-scroll and the click swallowed", async () => {
  for (let i = 10; i < 40; i++) await app.invoke("favorite_stations_toggle", { station: { id: `more-${i}`, name: `More ${i}`, streamUrl: `http://127.0.0.1:9/m${i}` } });
  await page.fill("#search-input", "");
  await page.click('[data-nav="favorites"]');
  await page.waitForSelector('[data-view="favorites"] .vtable-row');
  const ids = () => favs().map((s) => s.id).filter((id) => id.startsWith("rock-"));
  await waitFor("the favourites", async () => favs().length >= 33);
  const before = ids();
  // Drag the third of the first three up to the top.
  const third = page.locator(`[data-view="favorites"] [data-station-id="${before[2]}"] .col-country`);
  const first = page.locator(`[data-view="favorites"] [data-station-id="${before[0]}"] .col-country`);
  const from = await third.boundingBox();
  const to = await first.boundingBox();
  await page.evaluate(() => { globalThis.__clicks = 0; document.addEventListener("click", () => globalThis.__clicks++); });
  await page.mouse.move(from.x + 5, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 5, to.y + 2, { steps: 8 });
  await page.mouse.up();
  await waitFor("the new order", async () => ids()[0] === before[2]);
  assert.deepEqual(ids(), [before[2], before[0], before[1]]);
  assert.equal(await page.evaluate(() => globalThis.__clicks), 0, "the click after the drop is swallowed");
  // Held at the bottom edge, the list scrolls by itself.
  const body = page.locator('[data-view="favorites"] .vtable-body');
  const box = await body.boundingBox();
  const row = await page.locator(`[data-view="favorites"] [data-station-id="${before[0]}"] .col-country`).boundingBox();
  await page.mouse.move(row.x + 5, row.y + row.height / 2);
  await page.mouse.down();
  await page.mouse.move(row.x + 5, box.y + box.height - 4, { steps: 8 });
  await waitFor("the auto-scroll", async () => (await body.evaluate((b) => b.scrollTop)) > 40, 30000);
  await page.mouse.up();
  await waitFor("the moved favourite", async () => favs().findIndex((s) => s.id === before[0]) > 5);
});

test("group create, rename, toggle and delete change station-meta.json", async () => {
  const groups = () => dataJson(app, "station-meta.json")?.groups ?? [];
  await page.click('[data-id="group-new"]');
  await page.fill('[data-id="prompt-input"]', "Morning");
  await page.click('[data-id="prompt"] [data-id="confirm"]');
  const created = await waitFor("the group", async () => groups().find((g) => g.name === "Morning"));
  await page.locator(`[data-group="${created.id}"]`).click({ button: "right" });
  await page.click('.menu [data-id="group-rename"]');
  await page.fill('[data-id="prompt-input"]', "Evening");
  await page.click('[data-id="prompt"] [data-id="confirm"]');
  await waitFor("the renamed group", async () => groups().some((g) => g.id === created.id && g.name === "Evening"));
  await page.locator('[data-view="favorites"] [data-station-id="rock-1"]').click({ button: "right" });
  await page.locator('.menu [data-id="groups"]').dispatchEvent("mouseenter");
  await page.click(`.menu [data-id="group-${created.id}"]`);
  await waitFor("the toggled station", async () => groups().find((g) => g.id === created.id)?.stationIds.includes("rock-1"));
  await page.locator(`[data-group="${created.id}"]`).click({ button: "right" });
  await page.click('.menu [data-id="group-delete"]');
  await waitFor("the group's removal", async () => !groups().some((g) => g.id === created.id));
});

test("the station editor fills name and format from an Icecast mount and saves a custom favourite", async () => {
  await page.click('[data-nav="radio"]');
  await page.click('[data-id="add-station"]');
  const address = icecast.url("/editor");
  await page.fill('[data-id="station-address"]', address);
  let detected = "";
  await waitFor("the probe", async () => (detected = await page.textContent('[data-id="station-detect"]')).includes("128 kbps · MP3"), 15000)
    .catch(async (error) => {
      // What the server sent each listener of the mount, and what a probe finds now.
      const again = await app.invoke("station_probe", { streamUrl: address }).catch((e) => String(e));
      assert.fail(`${error.message}; the editor shows "${detected}"; the mount's listeners so far: ${
        JSON.stringify(icecast.listenersGone("/editor"))}; a probe now: ${JSON.stringify(again)}`);
    });
  assert.equal(await page.inputValue('[data-id="station-name"]'), "Editor FM");
  await page.click('[data-id="station-save"]');
  await waitFor("the custom favourite", async () => favs().some((s) => s.id === `custom:${address}` && s.name === "Editor FM" && s.bitrate === 128));

  // Only a station that played counts as recently played.
  const recentRow = `[data-id="recent-stations"] [data-station-id="custom:${address}"]`;
  const revisit = async () => {
    await page.click('[data-nav="favorites"]');
    await page.click('[data-nav="radio"]');
    await page.waitForSelector('[data-id="recent-stations"]');
  };
  await revisit();
  assert.equal(await page.locator(recentRow).count(), 0, "added, not played");
  await page.click('[data-id="add-station"]');
  await page.fill('[data-id="station-address"]', address);
  await page.click('.scrim [data-id="station-play"]');
  await waitFor("the station playing", async () => (await page.evaluate(() => globalThis.wavecaskPlayer?.state()))?.station === `custom:${address}`);
  await page.keyboard.press("Escape");
  await revisit();
  await page.waitForSelector(recentRow, { timeout: 15000 });
});

test("a local PNG logo is stored as a data address of at most 256 px", async () => {
  const png = path.join(app.root, "logo.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=600x400", "-frames:v", "1", png]);
  await page.click('[data-nav="favorites"]');
  await page.locator('[data-view="favorites"] [data-station-id="rock-2"]').click({ button: "right" });
  await page.click('.menu [data-id="logo"]');
  await page.setInputFiles('[data-id="logo-file"]', png);
  await waitFor("the preview", async () => (await page.getAttribute(".logo-preview", "src"))?.startsWith("data:image/png"));
  await page.click('[data-id="logo-save"]');
  const logo = await waitFor("the stored logo", async () => dataJson(app, "station-meta.json")?.logos?.["rock-2"]);
  assert.match(logo, /^data:image\/png;base64,/);
  const size = await page.evaluate((src) => new Promise((r) => { const i = new Image(); i.onload = () => r([i.width, i.height]); i.src = src; }), logo);
  assert.deepEqual(size, [256, 171]);
  assert.deepEqual(problems, []);
});
