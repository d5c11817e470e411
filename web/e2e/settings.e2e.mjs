// The settings view against the real windowless application in Chromium: changes of the
// recording settings, the appearance and usage statistics stay after a restart, and a backup
// made through the view (dialogs answered by the test) carries favourites, groups, station
// options, settings and preferences to a fresh installation.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, waitFor, dataJson } from "./harness.mjs";

let browser;
const running = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const app of running) await app.stop();
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

const roots = [];

// An application under `root` (a new folder when none), which stays until all tests ended.
async function start(root) {
  if (!root) {
    root = mkdtempSync(path.join(tmpdir(), "wavecask-settings-"));
    roots.push(root);
  }
  const app = new RunningApp({ root });
  running.push(app);
  return app.start();
}

// The main page of `app` with the settings open, in the browser context `context`.
async function openSettings(app, context, problems) {
  const page = await context.newPage();
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await app.bootUrl());
  await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 60000 });
  if (await page.locator('[data-id="deps-continue"]').count()) await page.click('[data-id="deps-continue"]');
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('[data-view="settings"]');
  return page;
}

const settingsOf = (app) => dataJson(app, "settings.json");

test("settings changed in the view stay after a restart", async () => {
  const problems = [];
  const app = await start();
  const context = await browser.newContext();
  let page = await openSettings(app, context, problems);

  await page.fill('[data-id="name-pattern"]', "  %artist% - %title% ");
  await page.press('[data-id="name-pattern"]', "Tab");
  await waitFor("the name pattern", () => settingsOf(app)?.namePattern === "%artist% - %title%");
  assert.match(await page.textContent('[data-id="pattern-example"]'), /Artist - Title\.mp3$/);

  await page.click('[data-tab="engine"]');
  await page.fill('[data-id="leadIn"]', "45");
  await page.press('[data-id="leadIn"]', "Tab");
  // Two quick changes in a row: neither overwrites the other.
  await page.selectOption('[data-id="min-duration"]', "90");
  await waitFor("lead-in and minimum length", () => settingsOf(app)?.engine?.leadInSec === 30 && settingsOf(app)?.engine?.minDurationSec === 90);
  assert.equal(await page.inputValue('[data-id="leadIn"]'), "30");

  await page.click('[data-tab="appearance"]');
  await page.click('[data-id="theme"] [data-value="light"]');
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  await page.click('[data-id="telemetry-toggle"]');
  await waitFor("usage statistics off", () => settingsOf(app)?.telemetryEnabled === false);

  await page.close();
  await app.stop();
  const again = await start(app.root);
  page = await openSettings(again, context, problems);
  assert.equal(await page.inputValue('[data-id="name-pattern"]'), "%artist% - %title%");
  await page.click('[data-tab="engine"]');
  assert.equal(await page.inputValue('[data-id="leadIn"]'), "30");
  await page.click('[data-tab="appearance"]');
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  assert.equal(await page.getAttribute('[data-id="telemetry-toggle"]', "aria-checked"), "false");
  await context.close();
  assert.deepEqual(problems, []);
});

const station = (id) => ({ id, name: `Station ${id}`, streamUrl: `http://127.0.0.1:9/${id}`, country: "DE", bitrate: 128, codec: "MP3" });

test("a backup made in the view restores on a fresh installation", async () => {
  const problems = [];
  // Two planned recordings in the schedule's file, read at its first use.
  const rootA = mkdtempSync(path.join(tmpdir(), "wavecask-settings-"));
  roots.push(rootA);
  const day = Math.floor(Date.now() / 1000) + 86400;
  const plans = [1, 2].map((n) => ({ id: `plan-${n}`, station: station("s1"), start: day + n * 3600, end: day + n * 3600 + 600, mode: "splitTracks" }));
  mkdirSync(path.join(rootA, "AppData", "Wavecask"), { recursive: true });
  writeFileSync(path.join(rootA, "AppData", "Wavecask", "sniper_schedule.json"), JSON.stringify(plans));
  const a = await start(rootA);
  await a.invoke("favorite_stations_toggle", { station: station("s1") });
  await a.invoke("favorite_stations_toggle", { station: station("s2") });
  const group = await a.invoke("station_group_create", { name: "Jazz", station: station("s1") });
  assert.equal(typeof group, "string");
  await a.invoke("station_logo_set", { stationId: "s1", logo: "https://logo.example/s1.png" });
  const settings = await a.invoke("get_settings");
  settings.engineStations = { s1: { ...settings.engine, leadInSec: 7 } };
  settings.namePattern = "%title%";
  await a.invoke("set_settings", { value: settings });

  const contextA = await browser.newContext();
  const pageA = await openSettings(a, contextA, problems);
  await pageA.evaluate(() => localStorage.setItem("wc.accent", "gold"));
  const file = path.join(a.root, "Backup.wcbackup");
  await a.invoke("plugin:test|dialog_answer", { paths: [file] });
  await pageA.click('[data-section="backup"] [data-id="backup-export"]');
  await pageA.click('[data-id="export-confirm"]');
  await waitFor("the backup file", () => existsSync(file));
  const bundle = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(bundle.app, "Wavecask Studio");
  assert.equal(bundle.parts.settings.prefs["wc.accent"], "gold");
  await contextA.close();

  const b = await start();
  const contextB = await browser.newContext();
  const pageB = await openSettings(b, contextB, problems);
  await b.invoke("plugin:test|dialog_answer", { paths: [file] });
  await pageB.click('[data-section="backup"] [data-id="backup-import"]');
  await pageB.waitForSelector('[data-id="backup-import"][role="dialog"]');
  assert.equal(await pageB.isChecked('[data-part="schedules"]'), true);
  const reloaded = pageB.waitForEvent("load", { timeout: 30000 });
  await pageB.click('[data-id="import-confirm"]');
  await reloaded;
  assert.equal(await pageB.evaluate(() => localStorage.getItem("wc.accent")), "gold");

  assert.deepEqual(dataJson(b, "favorites.json"), dataJson(a, "favorites.json"));
  assert.deepEqual(dataJson(b, "station-meta.json"), dataJson(a, "station-meta.json"));
  assert.equal(settingsOf(b).engineStations.s1.leadInSec, 7);
  assert.equal(settingsOf(b).namePattern, "%title%");
  assert.deepEqual(dataJson(b, "sniper_schedule.json")?.map((s) => s.id), ["plan-1", "plan-2"]);

  const second = await b.invoke("config_import", { path: file, parts: ["stations", "stationSettings", "schedules", "settings"] });
  assert.deepEqual([second.stations, second.groups, second.schedules, second.stationSettings, second.settings], [0, 0, 0, 1, true]);
  await contextB.close();
  assert.deepEqual(problems, []);
});

test("hostile bundles fail at once and change nothing", async () => {
  const app = await start();
  const root = app.root;
  const fifo = path.join(root, "fifo");
  execFileSync("mkfifo", [fifo]);
  const zero = path.join(root, "zero");
  symlinkSync("/dev/zero", zero);
  const big = path.join(root, "big");
  writeFileSync(big, "");
  truncateSync(big, 64 * 1024 * 1024 + 1);
  const deep = path.join(root, "deep");
  writeFileSync(deep, `{"app":"Wavecask Studio","format":1,"created":"c","parts":{"stations":{"recent":${"[".repeat(1000000)}${"]".repeat(1000000)}}}}`);
  const twice = path.join(root, "twice");
  writeFileSync(twice, '{"app":"Wavecask Studio","app":"Wavecask Studio","format":1,"created":"c"}');
  const before = settingsOf(app);
  for (const file of [fifo, zero, big, deep, twice]) {
    const started = Date.now();
    const r = await app.cli("config_import", JSON.stringify({ path: file, parts: ["stations", "settings"] }));
    assert.notEqual(r.code, 0, file);
    assert.match(r.stderr + r.stdout, /not-a-backup/, file);
    assert.ok(Date.now() - started < 5000, file);
  }
  assert.deepEqual(settingsOf(app), before);
  assert.equal(dataJson(app, "favorites.json"), null);
});
