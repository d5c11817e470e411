// A walk through every view and dialog for the eye, by hand: `node bench/style_walk.mjs [--out DIR]
// [--lang en,de] [--size 1600x1000,780x520] [--theme dark,light] [--only name,name]` after a build.
// The application gets a library, a playlist, favourite stations (one of them a live Icecast
// mount with titles), wishes watching them, a schedule and a monitored station; a station plays.
// For each language and window size (the default and the smallest the window allows) one run:
//  1. Chromium (Playwright) at the window's size and language does each step (clicks, typed
//     text, keys) in both themes, notes where it clicked and takes a screenshot;
//  2. the real WebKitGTK window on a private X server gets the same clicks and keys through
//     XTest and a screenshot of the window is taken once the screen stops changing.
// Writes DIR/<lang>-<size>-<theme>-<step>-{chromium,window}.png and DIR/report.json (steps whose
// control was not found). The screenshots are for looking at; nothing here passes or fails.
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, hasProgram, launchBrowser, startXvfb, topLevelWindows, waitFor } from "../web/e2e/harness.mjs";
import { IcecastServer, makeSongs } from "../web/e2e/icecast.mjs";
import { PulseServer } from "../web/e2e/pulse.mjs";
import { writeXTestHelper } from "./xtest.mjs";

const option = (name, fallback) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : fallback);
const out = option("--out", path.join(tmpdir(), "wavecask-style-walk"));
const languages = option("--lang", "en,de").split(",");
const sizes = option("--size", "1600x1000,780x520").split(",").map((s) => s.split("x").map(Number));
const themes = option("--theme", "dark,light").split(",");
const only = option("--only", "") ? new Set(option("--only", "").split(",")) : null;
mkdirSync(out, { recursive: true });

// ---- the steps: what a user clicks, from the sidebar on; each ends with a screenshot and the
// keys of `close` (Escape by default) so the next one starts from a plain view.
const nav = (key) => ({ click: `[data-nav="${key}"]`, nav: true });
const menuItem = (id) => ({ click: `.menu [data-id="${id}"]` });
const favouriteMenu = [nav("favorites"), { click: '[data-view="favorites"] .vtable-row [data-id="row-more"]' }];
const songMenu = [nav("songs"), { click: '.vtable-row [data-id="row-more"]' }];
const steps = [
  { name: "songs", actions: [nav("songs")] },
  { name: "recently-added", actions: [nav("recentlyAdded")] },
  { name: "playlist", actions: [{ click: '[data-nav^="playlist:"]', nav: true }] },
  { name: "radio", actions: [nav("radio")] },
  { name: "radio-search", actions: [nav("radio"), { type: "#search-input", text: "Local" }], close: [] },
  { name: "favorites", actions: [nav("favorites")] },
  { name: "globe", actions: [nav("globe")] },
  { name: "wishlist", actions: [nav("wishlist")] },
  { name: "podcasts", actions: [nav("podcasts")] },
  { name: "mediathek", actions: [nav("mediathek")] },
  { name: "downloader-queue", actions: [nav("downloader:queue")] },
  { name: "downloader-completed", actions: [nav("downloader:completed")] },
  { name: "downloader-failed", actions: [nav("downloader:failed")] },
  { name: "recorder", actions: [nav("recorder")] },
  ...["overview", "stations", "playlists", "rotation", "compare", "availability", "listeners", "export"].map((tab) => ({
    name: `broadcast-${tab}`, actions: [nav("broadcast"), { click: `.broadcast-tabs [data-tab="${tab}"]` }],
  })),
  ...["recordings", "engine", "appearance", "language"].map((tab) => ({ name: `settings-${tab}`, actions: [nav("settings"), { click: `[data-tab="${tab}"]` }] })),
  // Dialogs, sheets, menus and popovers.
  { name: "favourite-menu", actions: [...favouriteMenu] },
  { name: "schedule-editor", actions: [...favouriteMenu, menuItem("sniper")] },
  { name: "station-editor", actions: [...favouriteMenu, menuItem("edit-station")] },
  { name: "station-logo", actions: [...favouriteMenu, menuItem("logo")] },
  { name: "recording-options", actions: [...favouriteMenu, menuItem("recording-options")] },
  { name: "group-new", actions: [nav("favorites"), { click: '[data-id="group-new"]' }] },
  { name: "song-menu", actions: [...songMenu] },
  { name: "tag-editor", actions: [...songMenu, menuItem("tag-editor")] },
  { name: "trim-editor", actions: [...songMenu, menuItem("trim")], close: [{ click: '#player-bar [data-id="trim"]' }] },
  { name: "send-to-phone", actions: [{ rightClick: '[data-nav^="playlist:"]' }, menuItem("playlist-send")] },
  { name: "new-playlist", actions: [{ click: '[data-id="new-playlist"]' }] },
  { name: "wish-menu", actions: [nav("wishlist"), { click: '[data-id="wish-more"]' }] },
  { name: "broadcast-add", actions: [nav("broadcast"), { click: '.broadcast-tabs [data-tab="stations"]' }, { click: '[data-id="broadcast-add-open"]' }] },
  { name: "sleep-menu", actions: [{ click: '#player-bar [data-id="sleep"]' }] },
  { name: "equaliser", actions: [{ click: '#player-bar [data-id="eq"]' }] },
  { name: "output-menu", actions: [{ click: '#player-bar [data-id="output"]' }] },
  { name: "now-playing", actions: [{ click: "#player-bar .bar-cover" }] },
];
const themeSwitch = (theme) => ({
  name: `theme-${theme}`,
  actions: [nav("settings"), { click: '[data-tab="appearance"]' }, { click: `[data-id="theme"] [data-value="${theme}"]` }],
  shot: false,
});

// ---- the data every view shows something of
const stationName = "Local Test FM";
async function seed(app, icecast) {
  const mount = (m) => icecast.url(m);
  const stations = [
    { id: "walk-local", name: stationName, streamUrl: mount("/local"), country: "Germany", countryCode: "DE", bitrate: 128, codec: "MP3" },
    { id: "walk-long", name: "Radio mit einem sehr langen Sendernamen für die Anzeige", streamUrl: mount("/long"), country: "Österreich", countryCode: "AT", bitrate: 320, codec: "MP3" },
    { id: "walk-quiet", name: "Quiet Hours Radio", streamUrl: "http://127.0.0.1:9/quiet", country: "Netherlands", countryCode: "NL", bitrate: 64, codec: "AAC" },
  ];
  // Enough favourites and songs for the lists to scroll.
  const filler = Array.from({ length: 36 }, (_, i) => ({ id: `walk-${i}`, name: `Station ${i + 1}`, streamUrl: `http://127.0.0.1:9/s${i}`, country: "France", bitrate: 96, codec: "AAC" }));
  for (const station of [...stations, ...filler]) await app.invoke("favorite_stations_toggle", { station });
  await app.invoke("station_group_create", { name: "Abends", station: stations[0] });
  await app.invoke("wishlist_add", { artist: "Test Band", title: "Lanterns in the Long Summer Evening" });
  await app.invoke("wishlist_add", { artist: "Aurora Vale", title: "" });
  await app.invoke("wishlist_set_source", { source: "favorites" });
  await app.invoke("wishlist_set_enabled", { enabled: true });
  const start = Math.floor(Date.now() / 1000 / 3600 + 2) * 3600;
  await app.invoke("sniper_add", {
    item: { id: "walk-schedule", station: stations[0], start, end: start + 3600, mode: "splitTracks", repeatRule: "weekdays", repeatDays: [1, 2, 3, 4, 5], repeatEvery: 1, monthlyNth: 0 },
  });
  await app.invoke("broadcast_add_station", { station: stations[0] }).catch(() => {});
  const tracks = await waitFor("the start-up scan", async () => {
    const list = await app.invoke("library_tracks").catch(() => []);
    return list.length >= 43 ? list : null;
  }, 60000);
  const playlist = await app.invoke("create_playlist", { name: "Lange Autofahrt am Wochenende" });
  for (const t of tracks.slice(0, 3)) await app.invoke("add_track_to_playlist", { playlistId: playlist, trackId: t.id });
  return stations;
}

// ---- the real window's screenshots

// A German locale of the walk's own (navigator.language in the window follows it).
function localeFolder() {
  const folder = path.join(out, "locale");
  mkdirSync(folder, { recursive: true });
  if (spawnSync("localedef", ["-i", "de_DE", "-f", "UTF-8", path.join(folder, "de_DE.UTF-8")]).status > 1) return null;
  return folder;
}
const languageEnv = (lang, locales) => (lang === "de"
  ? { LANG: "de_DE.UTF-8", LANGUAGE: "de", LC_ALL: "de_DE.UTF-8", ...(locales ? { LOCPATH: locales } : {}) }
  : { LANG: "C.UTF-8", LANGUAGE: "en", LC_ALL: "C.UTF-8" });

function screenHash(display, win) {
  const raw = execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "x11grab", "-video_size", `${win.width}x${win.height}`,
    "-i", `${display}+${win.x},${win.y}`, "-frames:v", "1", "-f", "rawvideo", "-"], { maxBuffer: 64 << 20 });
  return createHash("sha1").update(raw).digest("hex");
}

// Waits until two grabs half a second apart are equal (at most `limit` ms): spinners and
// fading toasts keep it busy up to the limit.
async function calm(display, win, limit = 5000) {
  const end = Date.now() + limit;
  let last = screenHash(display, win);
  while (Date.now() < end) {
    await delay(500);
    const now = screenHash(display, win);
    if (now === last) return true;
    last = now;
  }
  return false;
}

// ---- one run: one language, one window size, every theme
const report = [];
async function run(lang, [width, height], songsDir, locales) {
  const label = `${lang}-${width}x${height}`;
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-style-"));
  cpSync(songsDir, path.join(root, "Music", "Wavecask"), { recursive: true });
  const data = path.join(root, "AppData", "Wavecask");
  mkdirSync(data, { recursive: true });
  // The window opens at the walk's size (the toolkit keeps it at or above its minimum).
  writeFileSync(path.join(data, ".window-state.json"), JSON.stringify({ main: { x: 0, y: 0, width, height, maximized: false, fullscreen: false, decorated: false } }));
  const { xvfb, display } = await startXvfb(`${width + 200}x${height + 200}`);
  const pulse = await new PulseServer().start();
  const icecast = await new IcecastServer().start();
  const songs = makeSongs(icecast.folder, { seconds: 20, songs: [{ artist: "Test Band", title: "Lanterns in the Long Summer Evening", frequency: 440 }] });
  icecast.feed("/local", songs, { readrate: 1 });
  icecast.feed("/long", songs, { readrate: 1 });
  // The data first, without a window: the window then opens on it as a user's would.
  const seeding = await new RunningApp({ root }).start();
  let stations;
  try {
    stations = await seed(seeding, icecast);
  } finally {
    await seeding.stop();
  }
  const app = new RunningApp({ root, headless: false, env: { DISPLAY: display, WAYLAND_DISPLAY: "", PULSE_SERVER: pulse.server, GDK_SCALE: "1", ...languageEnv(lang, locales) } });
  await app.start();
  const helper = writeXTestHelper(out);
  const browser = await launchBrowser();
  try {
    const win = await waitFor("the main window", () => topLevelWindows(display, "Wavecask Studio").find((w) => w.viewable && w.width >= 600), 60000);
    // Chromium measures the sidebar's labels in zoomed pixels and draws it narrower than the
    // window does: where no media query tells the two apart (above 900 px), it lays the page
    // out unzoomed at the window's size in page pixels, and its places are scaled down.
    const scale = win.width > 900 ? 0.85 : 1;
    const page = await browser.newPage({ viewport: { width: Math.round(win.width / scale), height: Math.round(win.height / scale) }, locale: lang === "de" ? "de-DE" : "en-US" });
    if (scale !== 1) await page.addInitScript(() => localStorage.setItem("wc.uiScale", "1"));
    await page.goto(await app.bootUrl("main"));
    await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 30000 });
    const x = (...args) => execFileSync("python3", [helper, display, ...args]);
    const at = (p) => [String(Math.round(win.x + p.x * scale)), String(Math.round(win.y + p.y * scale))];
    if (await page.locator('[data-id="deps-continue"]').count()) {
      await shotBoth(page, display, win, `${label}-dark-missing-tools`);
      const b = await page.locator('[data-id="deps-continue"]').boundingBox();
      await page.click('[data-id="deps-continue"]');
      x("click", ...at({ x: b.x + b.width / 2, y: b.y + b.height / 2 }));
    }
    // A station plays in both pages.
    await app.invoke("tray_command", { command: { action: "playStation", station: stations[0] } });
    await waitFor("the station in the bar", async () => (await page.textContent("#player-bar").catch(() => "")).includes(stationName), 30000);

    const walk = [];
    for (const theme of themes) {
      walk.push(themeSwitch(theme));
      for (const step of steps) if (!only || only.has(step.name)) walk.push({ ...step, name: `${theme}-${step.name}` });
    }
    for (const step of walk) {
      // Chromium: do it and note where.
      const done = [];
      let found = true;
      for (const action of step.actions) {
        const selector = action.click ?? action.rightClick ?? action.type;
        const target = page.locator(`${selector} >> visible=true`).first();
        try {
          await target.waitFor({ timeout: 8000 });
        } catch {
          found = false;
          report.push({ run: label, step: step.name, missing: selector });
          break;
        }
        const b = await target.boundingBox();
        const p = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
        try {
          await target.click({ button: action.rightClick ? "right" : "left", timeout: 8000 });
        } catch {
          found = false;
          report.push({ run: label, step: step.name, covered: selector });
          break;
        }
        if (action.type) await target.fill(action.text);
        done.push({ ...action, at: p });
        await delay(300);
      }
      await delay(700);
      if (step.shot !== false && found) await page.screenshot({ path: path.join(out, `${label}-${step.name}-chromium.png`) });
      // The window: the same clicks and keys.
      for (const action of done) {
        x(action.rightClick ? "rclick" : "click", ...at(action.at));
        // A view's first click may go to the view it leaves (a canvas holding the pointer).
        if (action.nav) {
          await delay(400);
          x("click", ...at(action.at));
        }
        if (action.type) x("type", action.text);
        await delay(400);
      }
      if (step.shot !== false && found) {
        x("move", String(win.x + win.width - 2), String(win.y + 2));
        await calm(display, win);
        shot(display, win, path.join(out, `${label}-${step.name}-window.png`));
        console.log(`${label} ${step.name}`);
      }
      // Back to a plain view.
      for (const close of step.close ?? [{ key: "Escape" }]) {
        if (close.key) {
          await page.keyboard.press(close.key);
          x("key", close.key);
        } else {
          const b = await page.locator(`${close.click} >> visible=true`).first().boundingBox().catch(() => null);
          if (!b) continue;
          await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
          x("click", ...at({ x: b.x + b.width / 2, y: b.y + b.height / 2 }));
        }
      }
      if (step.actions.some((a) => a.type)) {
        await page.fill("#search-input", "");
        const b = await page.locator("#search-input").boundingBox();
        x("click", ...at({ x: b.x + b.width / 2, y: b.y + b.height / 2 }));
        for (let i = 0; i < 12; i++) x("key", "BackSpace");
      }
      await delay(300);
    }
  } finally {
    await browser.close();
    await app.stop();
    await icecast.stop();
    await pulse.stop();
    xvfb.kill();
    rmSync(root, { recursive: true, force: true });
  }
}

function shot(display, win, file) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size", `${win.width}x${win.height}`,
    "-i", `${display}+${win.x},${win.y}`, "-frames:v", "1", file]);
}

async function shotBoth(page, display, win, name) {
  await page.screenshot({ path: path.join(out, `${name}-chromium.png`) });
  await calm(display, win);
  shot(display, win, path.join(out, `${name}-window.png`));
}

const needed = ["Xvfb", "xwininfo", "python3", "ffmpeg", "pulseaudio", "icecast2"].filter((p) => !hasProgram(p));
if (needed.length > 0) {
  console.log(`style walk skipped: ${needed.join(", ")} missing`);
} else {
  const songsDir = mkdtempSync(path.join(tmpdir(), "wavecask-style-songs-"));
  makeSongs(songsDir, { seconds: 8, songs: [
    { artist: "Aurora Vale", title: "Northern Lights over the Quiet Harbour", frequency: 330 },
    { artist: "Milo Grant", title: "Paper Boats", frequency: 440 },
    { artist: "The Quiet Hours", title: "Lanterns", frequency: 550 },
  ] });
  for (let i = 0; i < 40; i++) cpSync(path.join(songsDir, `song-${(i % 3) + 1}.mp3`), path.join(songsDir, `more-${i}.mp3`));
  const locales = languages.includes("de") ? localeFolder() : null;
  try {
    for (const lang of languages) for (const size of sizes) await run(lang, size, songsDir, locales);
  } finally {
    rmSync(songsDir, { recursive: true, force: true });
  }
  writeFileSync(path.join(out, "report.json"), JSON.stringify(report, null, 2));
  console.log(`${report.length} step(s) could not be done (report.json); screenshots in ${out}`);
}
