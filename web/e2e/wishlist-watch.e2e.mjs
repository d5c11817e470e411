// The wishlist's watching against real peers: Debian's icecast2 fed with three tagged songs
// whose titles change through the server's admin request, a station directory of this test
// listing that mount and an Ogg station, a notification server of the tests' own on a
// private session bus, and the wishlist view in Chromium. The feed runs at four times real
// speed; the 30 s learning time of a watch runs on the application's real clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, buildDir, dataJson, launchBrowser, openMainWindow, startWithDirectory, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs, probeDuration } from "./icecast.mjs";

const notifierPath = path.join(buildDir, "tests/fake_notification_server");

let icecast;
let songs;
let feed;
let directory;
let notifier;
let app;
let browser;
let page;
let events;
let root;
const queries = [];
const problems = [];

const station = {
  id: "wish-mount", name: "Wish & Co FM", streamUrl: "", country: "Germany", bitrate: 128, codec: "MP3",
};
const oggStation = {
  id: "wish-ogg", name: "Ogg Radio", streamUrl: "", country: "Germany", bitrate: 128, codec: "OGG",
};

function directoryEntry(s) {
  return { stationuuid: s.id, name: s.name, url_resolved: s.streamUrl, url: s.streamUrl, country: s.country,
    bitrate: s.bitrate, codec: s.codec, favicon: "", geo_lat: null, geo_long: null };
}

async function startNotifier() {
  const folder = mkdtempSync(path.join(tmpdir(), "wavecask-notify-bus-"));
  const child = spawn(notifierPath, [folder], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  let partial = "";
  child.stdout.on("data", (d) => {
    const parts = (partial + d).split("\n");
    partial = parts.pop();
    lines.push(...parts);
  });
  notifier = { child, lines, folder };
  const bus = await waitFor("the private bus", () => lines.map((l) => /^bus (.+)$/.exec(l)).find(Boolean), 20000);
  return bus[1];
}

function notifications() {
  return notifier.lines.filter((l) => l.startsWith("notify ")).map((l) => JSON.parse(l.slice(7)));
}

function filesBelow(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

before(async () => {
  icecast = await new IcecastServer().start();
  songs = makeSongs(icecast.folder);
  station.streamUrl = icecast.url("/wish");
  oggStation.streamUrl = icecast.url("/ogg");
  feed = await icecast.feed("/wish", songs).announced();
  directory = createServer((request, response) => {
    // The front end's own lookups (recommendations) find nothing here.
    const popular = request.url.includes("countrycode=");
    if (popular) queries.push(request.url);
    response.setHeader("Content-Type", "application/json");
    response.end(JSON.stringify(popular ? [directoryEntry(oggStation), directoryEntry(station)] : []));
  });
  await new Promise((resolve) => directory.listen(0, "127.0.0.1", resolve));
  const bus = await startNotifier();
  // A root of the test's own: the files must still be there after the application ends.
  root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  app = new RunningApp({ root, env: { LC_ALL: "", TZ: "Europe/Berlin", DBUS_SESSION_BUS_ADDRESS: bus } });
  await startWithDirectory(app, directory);
  events = await app.watchEvents();
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1280, height: 760 }, problems);
  await page.click('[data-nav="wishlist"]');
  await page.waitForSelector('[data-view="wishlist"] [data-id="wish-add"]');
});

after(async () => {
  events?.close();
  await browser?.close();
  await app?.stop();
  await icecast?.stop();
  directory?.close();
  if (root) rmSync(root, { recursive: true, force: true });
  if (notifier) {
    notifier.child.stdin.end();
    rmSync(notifier.folder, { recursive: true, force: true });
  }
});

function updates() {
  return events.events.filter((e) => e.event === "wishlist-update").map((e) => e.payload);
}

test("a wished song is found on a watched mount, recorded alone, counted and announced", async () => {
  await page.fill('[data-id="wish-artist"]', "&");
  await page.fill('[data-id="wish-title"]', "&");
  assert.equal(await page.isDisabled('[data-id="wish-add"]'), true);
  await page.fill('[data-id="wish-artist"]', "Milo Grant");
  await page.fill('[data-id="wish-title"]', "Paper Boats");
  await page.click('[data-id="wish-add"]');

  await waitFor("the popular scan", () => queries.length > 0, 20000);
  assert.equal(queries[0], "/json/stations/search?countrycode=DE&order=clickcount&reverse=true&hidebroken=true&limit=80");

  // The mount is watched with its current title; the Ogg station never.
  const watch = `[data-id="wish-watches"] [data-station-id="${station.id}"]`;
  await page.waitForSelector(watch, { timeout: 20000 });
  await waitFor("the mount's current title", async () => / - /.test(await page.textContent(`${watch} .secondary`)), 30000);
  // No favourite: the mount is the only station watched.
  await waitFor("the mount's watch alone", async () => /Watching 1 station/.test(await page.textContent('[data-id="wish-status"]')), 30000);

  // Found once a "Paper Boats" starts after 30 s of watching.
  const found = await waitFor("the found notification", () => notifications().find((n) => n.title === "Wished-for song found"), 150000);
  assert.equal(found.body, "“Milo Grant - Paper Boats” is playing on Wish &amp; Co FM and is being recorded.");
  // The notification and the event travel apart (the bus, the page's socket): wait for the event too.
  const live = await waitFor("a wishlist-update with the live match", () => updates().find((u) => Object.keys(u.liveMatches).length > 0), 20000);
  assert.deepEqual(Object.values(live.liveMatches), [station.name]);

  // Stored at the next song start: one radio track of the wished song and nothing else.
  const saved = await waitFor("the saved notification", () => notifications().find((n) => n.title === "Wished-for song saved"), 120000);
  assert.equal(saved.body, "“Milo Grant - Paper Boats” is now in your library.");
  const rows = (await app.invoke("library_tracks")).filter((t) => t.source === "radio");
  assert.equal(rows.length, 1);
  assert.equal(rows[0].artist, "Milo Grant");
  assert.equal(rows[0].title, "Paper Boats");
  // The song runs from its title's arrival to the next one's; the feed runs at four times real
  // time, so a busy machine that held back a title request moved that title by a few stream
  // seconds: the most the feed sent a title after its song start counts too.
  const seconds = probeDuration(rows[0].filePath);
  const late = feed.titlesLate();
  assert.ok(Math.abs(seconds - 60) <= 2 + late, `${seconds} s of a 60 s song (titles sent up to ${late.toFixed(2)} s late)`);
  const stored = dataJson(app, "wishlist.json");
  assert.equal(stored.items[0].foundCount, 1);
  assert.equal(stored.items[0].foundStation, station.name);

  // Nothing open any more: every watch stops.
  await waitFor("idle", async () => (await page.textContent('[data-id="wish-status"]')) === "Not watching any station right now", 20000);
  const state = await app.invoke("wishlist_state");
  assert.equal(state.status, "idle");
  assert.equal(state.watchCount, 0);
  assert.match(await page.textContent('[data-id="wish-state"]'), /^Found .* on Wish & Co FM$/);

  const all = updates();
  for (const u of all) assert.ok(u.watches.every((w) => w.station.id !== oggStation.id), "the Ogg station is never watched");
  for (let i = 1; i < all.length; i++) assert.notDeepEqual(all[i], all[i - 1], "no update repeats the one before");
});

test("search again re-arms the wish; quitting while watching files nothing", async () => {
  await page.click('[data-id="wish-more"]');
  await page.click('[data-id="wish-search-again"]');
  await waitFor("watching again", async () => /Watching 1 station/.test(await page.textContent('[data-id="wish-status"]')), 20000);
  assert.equal(await page.textContent('[data-id="wish-state"]'), "Searching…");
  await waitFor("the watch writing", () => filesBelow(path.join(app.root, "Music", "Wavecask", "Radio", "tmp")).length > 0, 30000);

  await browser.close();
  browser = null;
  await app.stop();
  const radio = path.join(app.root, "Music", "Wavecask", "Radio");
  assert.deepEqual(filesBelow(path.join(radio, "tmp")), []);
  assert.equal(filesBelow(radio).length, 1, filesBelow(radio).join(", "));
  assert.deepEqual(problems, []);
});
