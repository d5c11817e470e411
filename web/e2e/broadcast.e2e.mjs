// The broadcast monitor against a real Icecast: four mounts fed by FFmpeg with titles announced
// through the admin request, two checked in rounds and two watched over open connections by the
// running application, driven through the command client. One watched source is killed and
// started again while the monitor runs; the figures and the CSV exports follow from what was
// recorded. Then the view in Chromium: key figures, stations, a play log, the listener chart
// and an export through the save dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { RunningApp, launchBrowser, textFieldLook, waitFor } from "./harness.mjs";
import { IcecastServer, defaultSongs, makeSongs, streamTitle } from "./icecast.mjs";

let icecast;
let songs;
let app;
let browser;
const ids = ["a", "b", "c", "d"];
const precise = new Set(["c", "d"]);

before(async () => {
  icecast = await new IcecastServer().start();
  songs = makeSongs(icecast.folder, { seconds: 8 });
  app = await new RunningApp().start();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await icecast?.stop();
});

function live(state, id) {
  return state.stations.find((s) => s.id === id)?.live ?? {};
}

// Rows of a CSV file as Python's csv module reads them (the byte-order mark taken off).
function csvRows(file, delimiter) {
  const script = "import csv,json,sys\nwith open(sys.argv[1], newline='', encoding='utf-8-sig') as f: print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))";
  const run = spawnSync("python3", ["-c", script, file, delimiter], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test("stations are checked and watched, an outage is seen, and the figures and exports agree", { timeout: 240000 }, async () => {
  const feeds = {};
  for (const id of ids) feeds[id] = await icecast.feed(`/${id}`, songs, { readrate: 1 }).announced();
  for (const id of ids)
    await app.invoke("broadcast_add_station", {
      station: { id, name: `Station ${id}`, streamUrl: icecast.url(`/${id}`), mode: precise.has(id) ? "precise" : "economy" },
    });
  const started = await app.invoke("broadcast_set_running", { running: true });
  assert.equal(started.running, true);
  assert.equal(started.stations.length, 4);

  const titles = new Set(songs.map(streamTitle));
  await waitFor("every station online with a title", async () => {
    const state = await app.invoke("broadcast_state");
    return ids.every((id) => live(state, id).state === "online" && titles.has(live(state, id).title));
  }, 60000);

  // The watched stations record each title change: several plays, split into artist and title.
  await waitFor("plays of a watched station", async () => {
    const detail = await app.invoke("broadcast_station_detail", { id: "c", range: "today", songsOnly: false });
    return detail.plays.length >= 2;
  }, 40000);
  const detail = await app.invoke("broadcast_station_detail", { id: "c", range: "today", songsOnly: false });
  const artists = new Set(defaultSongs.map((s) => s.artist));
  for (const play of detail.plays) {
    assert.ok(artists.has(play.artist), play.artist);
    assert.equal(`${play.artist} - ${play.title}`, play.rawTitle);
  }

  // Listener counts: the first rounds ask each server's status document.
  await waitFor("listener counts", async () => {
    const state = await app.invoke("broadcast_state");
    return ids.every((id) => Number.isInteger(live(state, id).listeners));
  }, 30000);

  await feeds.c.stop();
  await waitFor("station c offline", async () => live(await app.invoke("broadcast_state"), "c").state === "offline", 25000);
  const during = await app.invoke("broadcast_state");
  for (const id of ["a", "b", "d"]) assert.equal(live(during, id).state, "online", id);

  feeds.c = await icecast.feed("/c", songs, { readrate: 1 }).announced();
  await waitFor("station c back with a title", async () => {
    const state = await app.invoke("broadcast_state");
    return live(state, "c").state === "online" && titles.has(live(state, "c").title);
  }, 30000);
  assert.equal((await app.invoke("broadcast_state")).running, true);

  // Stopped, the history stands still; the figures and the exports then agree.
  assert.equal((await app.invoke("broadcast_set_running", { running: false })).running, false);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const snapshot = await app.invoke("broadcast_snapshot", { range: "today" });
  assert.ok(snapshot.stats.c.availability < 1);
  assert.equal(snapshot.summary.stations, 4);

  const folder = app.root;
  const header = { playlist: ["Time", "Station", "Artist", "Title", "Raw", "Song"], rotation: ["Artist", "Title", "Plays", "Stations"],
    availability: ["Station", "From", "To", "State", "Seconds"], listeners: ["Time", "Station", "Listeners"] };
  const read = {};
  for (const [kind, delimiter] of [["playlist", ","], ["rotation", ";"], ["availability", ","], ["listeners", ";"]]) {
    const file = path.join(folder, `${kind}.csv`);
    assert.equal(await app.invoke("broadcast_export", { kind, path: file, range: "today", header: header[kind], delimiter }), null);
    read[kind] = csvRows(file, delimiter);
    assert.deepEqual(read[kind][0], header[kind]);
  }
  let plays = 0;
  for (const id of ids) plays += (await app.invoke("broadcast_station_detail", { id, range: "today", songsOnly: false })).totalPlays;
  assert.equal(read.playlist.length - 1, plays);
  const rotation = read.rotation.slice(1);
  assert.equal(rotation.length, snapshot.summary.uniqueTracks);
  assert.equal(rotation.reduce((sum, row) => sum + Number(row[2]), 0), snapshot.summary.plays);
  assert.ok(read.availability.slice(1).some((row) => row[0] === "Station c" && row[3] === "offline"));
  assert.ok(read.listeners.length > 4);
});

test("the monitor view: key figures, stations, a play log, the listener chart and an export", { timeout: 90000 }, async () => {
  browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl("main"));
  await page.waitForSelector('#sidebar [data-nav="broadcast"]', { timeout: 60000 });
  await page.click('[data-nav="broadcast"]');
  await page.waitForSelector('[data-id="kpi-stations"]', { timeout: 30000 });
  assert.equal(await page.textContent('[data-id="kpi-stations"] .kpi-value'), "4");
  assert.equal(await page.textContent('[data-id="broadcast-status"]'), "Stopped");
  assert.equal(await page.locator('[data-id="broadcast-overview"] tbody tr').count() >= 4, true);

  await page.click('[data-tab="stations"]');
  await page.waitForSelector('[data-view="broadcast"] .broadcast-stations tr[data-id="a"]', { timeout: 30000 });
  assert.equal(await page.locator(".broadcast-stations tbody tr").count(), 4);
  assert.equal(await page.inputValue('tr[data-id="c"] [data-id="broadcast-mode"]'), "precise");

  await page.click('[data-tab="playlists"]');
  await page.selectOption('[data-id="broadcast-station"]', "c");
  await page.waitForSelector('[data-id="broadcast-playlog"] tbody tr', { timeout: 30000 });
  const first = await page.textContent('[data-id="broadcast-playlog"] tbody tr td:nth-child(2)');
  assert.ok(defaultSongs.some((s) => s.artist === first), first);

  await page.click('[data-tab="listeners"]');
  await page.selectOption('[data-id="broadcast-station"]', "c");
  await page.waitForSelector('svg[data-id="broadcast-chart"]', { timeout: 30000 });
  const top = Number(await page.getAttribute('svg[data-id="broadcast-chart"]', "data-top"));
  assert.ok([1, 2, 5, 10].includes(top), String(top));
  assert.equal(await page.locator('svg[data-id="broadcast-chart"] text.y-label').first().textContent(), String(top));

  const file = path.join(app.root, "from-the-view.csv");
  await app.invoke("plugin:test|dialog_answer", { paths: [file] });
  await page.click('[data-tab="export"]');
  await page.click('[data-id="broadcast-export-rotation"] [data-id="broadcast-export-save"]');
  await page.waitForSelector('[data-id="toast"]', { timeout: 30000 });
  assert.ok(existsSync(file));
  assert.deepEqual(csvRows(file, ",")[0], ["Artist", "Title", "Plays", "Stations"]);

  await page.click('[data-tab="stations"]');
  await page.click('tr[data-id="b"] [data-id="broadcast-remove"]');
  await page.waitForSelector('[data-id="confirm"] [data-id="confirm"]', { timeout: 30000 });
  assert.equal(await page.locator('.broadcast-stations tr[data-id="b"]').count(), 1);  // nothing removed before the answer
  await page.click('[data-id="confirm"] [data-id="confirm"]');
  await page.waitForSelector('.broadcast-stations tr[data-id="b"]', { state: "detached", timeout: 30000 });
  assert.deepEqual((await app.invoke("broadcast_state")).stations.map((s) => s.id), ["a", "c", "d"]);

  // A stream typed in by address through the add sheet.
  await page.click('[data-id="broadcast-add-open"]');
  await page.waitForSelector('[data-id="broadcast-add-sheet"] [data-id="broadcast-add-list"]', { timeout: 30000 });
  for (const field of ["broadcast-add-search", "broadcast-add-name", "broadcast-add-url"]) {
    const look = await textFieldLook(page, `[data-id="${field}"]`);
    assert.equal(look.field, look.shared, field);
  }
  await page.fill('[data-id="broadcast-add-name"]', "Typed Radio");
  await page.fill('[data-id="broadcast-add-url"]', "HTTP://127.0.0.1:1/typed");
  await page.click('[data-id="broadcast-add-sheet"] [data-id="broadcast-add"]');
  await waitFor("the typed station", async () => (await app.invoke("broadcast_state")).stations.some((s) => s.id === "custom:HTTP://127.0.0.1:1/typed" && s.name === "Typed Radio"), 30000);
  await page.click('[data-id="broadcast-add-done"]');
  await page.waitForSelector('.broadcast-stations tr[data-id="custom:HTTP://127.0.0.1:1/typed"]', { timeout: 30000 });
  assert.deepEqual(problems, []);
});
