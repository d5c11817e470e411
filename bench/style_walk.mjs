// A walk through every view and dialog for the eye, by hand: `node bench/style_walk.mjs [--out DIR]
// [--lang en,de] [--size 1600x1000,780x520] [--theme dark,light] [--only name,name]` after a build.
// The application gets a library, a playlist, favourite stations (one of them a live Icecast
// mount with titles), wishes watching them, a schedule, a monitored station and a backup file; a
// station plays and another one records. Stand-ins of the tests' own answer what lies outside:
// a login manager with a laptop lid on a private bus, an update host over HTTPS (no update until
// the update step), and a yt-dlp that describes the options sheet's link.
// For each language and window size (the default and the smallest the window allows) one run:
//  1. Chromium (Playwright) at the window's size and language does each step (clicks, a pointer
//     resting on a menu item, typed text, keys) in both themes and takes a screenshot;
//  2. the real WebKitGTK window on a private X server does the same steps: each control's place
//     is read in the window's page through the engine's inspector and clicked through XTest (the
//     page's own event only where something else covers the control); a screenshot of the
//     window is taken once the screen stops changing.
// A file dialog the toolkit opens (in both runs, since both pages are the application's main
// window) is answered by typing the file's path into its location field.
// Writes DIR/<lang>-<size>-<theme>-<step>-{chromium,window}.png and DIR/report.json (steps whose
// control was not found, done by the page's event, or that left a different number of menus and
// dialogs open in the two). The screenshots are for looking at; nothing here passes or fails.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { RunningApp, buildDir, hasProgram, inspectorPort, launchBrowser, startXvfb, topLevelWindows, waitFor } from "../web/e2e/harness.mjs";
import { IcecastServer, makeSongs } from "../web/e2e/icecast.mjs";
import { makeTestAuthority, startHttpsServer, trustAuthority } from "../web/e2e/tls.mjs";
import { describeLinkWith } from "../web/e2e/ytdlp.mjs";
import { pageOnScreen } from "../web/e2e/first-row.mjs";
import { Inspector } from "../web/e2e/inspector.mjs";
import { PulseServer } from "../web/e2e/pulse.mjs";
import { writeXTestHelper } from "./xtest.mjs";

// Node 20 has its WebSocket client (the inspector's) behind a flag.
if (typeof WebSocket === "undefined") {
  const again = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings", ...process.argv.slice(1)], { stdio: "inherit" });
  process.exit(again.status ?? 1);
}

const option = (name, fallback) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : fallback);
const out = option("--out", path.join(tmpdir(), "wavecask-style-walk"));
const languages = option("--lang", "en,de").split(",");
const sizes = option("--size", "1600x1000,780x520").split(",").map((s) => s.split("x").map(Number));
const themes = option("--theme", "dark,light").split(",");
const only = option("--only", "") ? new Set(option("--only", "").split(",")) : null;
mkdirSync(out, { recursive: true });

// ---- the steps: what a user clicks, from the sidebar on; each ends with a screenshot and the
// keys of `close` (Escape by default) so the next one starts from a plain view. An action is a
// click, a right click, a pointer resting on a menu item (its submenu opens), a drag by a
// distance or typed text; a step's `read` names controls whose values go into the report.
const nav = (key) => ({ click: `[data-nav="${key}"]`, nav: true });
const menuItem = (id) => ({ click: `.menu [data-id="${id}"]` });
const submenu = (id) => ({ hover: `.menu [data-id="${id}"]` });
const favouriteMenu = [nav("favorites"), { click: '[data-view="favorites"] .vtable-row [data-id="row-more"]' }];
const songMenu = [nav("songs"), { click: '.vtable-row [data-id="row-more"]' }];
const playlistMenu = [{ rightClick: '[data-nav^="playlist:"]' }];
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
  // The group's row opens the queue; its sections show below it, in the rail too.
  { name: "downloader-queue", actions: [nav("downloader")] },
  { name: "downloader-completed", actions: [nav("downloader"), nav("downloader:completed")] },
  { name: "downloader-failed", actions: [nav("downloader"), nav("downloader:failed")] },
  { name: "recorder", actions: [nav("recorder")] },
  ...["overview", "stations", "playlists", "rotation", "compare", "availability", "listeners", "export"].map((tab) => ({
    name: `broadcast-${tab}`, actions: [nav("broadcast"), { click: `.broadcast-tabs [data-tab="${tab}"]` }],
  })),
  ...["recordings", "engine", "appearance", "language"].map((tab) => ({ name: `settings-${tab}`, actions: [nav("settings"), { click: `[data-tab="${tab}"]` }] })),
  // Dialogs, sheets, menus and popovers.
  { name: "favourite-menu", actions: [...favouriteMenu] },
  { name: "favourite-groups", actions: [...favouriteMenu, submenu("groups")] },
  { name: "schedule-editor", actions: [...favouriteMenu, menuItem("sniper")] },
  { name: "station-editor", actions: [...favouriteMenu, menuItem("edit-station")] },
  { name: "station-logo", actions: [...favouriteMenu, menuItem("logo")] },
  { name: "recording-options", actions: [...favouriteMenu, menuItem("recording-options")] },
  { name: "group-prompt", actions: [...favouriteMenu, submenu("groups"), menuItem("group-new")] },
  { name: "group-new", actions: [nav("favorites"), { click: '[data-id="group-new"]' }] },
  { name: "station-add", actions: [nav("radio"), { click: '[data-id="add-station"]' }] },
  { name: "recording-end", actions: [nav("radio"), { click: '[data-id="panel-end"]' }] },
  { name: "song-menu", actions: [...songMenu] },
  { name: "song-playlists", actions: [...songMenu, submenu("add-to-playlist")] },
  { name: "tag-editor", actions: [...songMenu, menuItem("tag-editor")] },
  { name: "song-rename", actions: [...songMenu, menuItem("rename")] },
  { name: "song-delete", actions: [...songMenu, menuItem("delete")] },
  { name: "song-send-to-phone", actions: [...songMenu, menuItem("send-to-phone")] },
  { name: "trim-editor", actions: [...songMenu, menuItem("trim")], close: [{ click: '[data-id="trim-discard"]' }] },
  { name: "playlist-menu", actions: [...playlistMenu] },
  { name: "send-to-phone", actions: [...playlistMenu, menuItem("playlist-send")] },
  { name: "playlist-delete", actions: [...playlistMenu, menuItem("playlist-delete")] },
  { name: "new-playlist", actions: [{ click: '[data-id="new-playlist"]' }] },
  { name: "wish-menu", actions: [nav("wishlist"), { click: '[data-id="wish-more"]' }] },
  { name: "broadcast-add", actions: [nav("broadcast"), { click: '.broadcast-tabs [data-tab="stations"]' }, { click: '[data-id="broadcast-add-open"]' }] },
  { name: "broadcast-remove", actions: [nav("broadcast"), { click: '.broadcast-tabs [data-tab="stations"]' }, { click: '[data-id="broadcast-remove"]' }] },
  { name: "backup-export", actions: [nav("settings"), { click: '[data-tab="recordings"]' }, { click: '[data-id="backup-export"]' }] },
  { name: "sleep-menu", actions: [{ click: '#player-bar [data-id="sleep"]' }] },
  { name: "sleep-at", actions: [{ click: '#player-bar [data-id="sleep"]' }, menuItem("sleep-at")] },
  { name: "equaliser", actions: [{ click: '#player-bar [data-id="eq"]' }] },
  // The upright sliders follow the pointer: one band dragged up, one down.
  {
    name: "equaliser-drag",
    actions: [{ click: '#player-bar [data-id="eq"]' }, { drag: '[data-id="eq-band-3"]', by: [0, -30] }, { drag: '[data-id="eq-band-6"]', by: [0, 30] }],
    read: ".eq-slider",
  },
  { name: "output-menu", actions: [{ click: '#player-bar [data-id="output"]' }] },
  { name: "now-playing", actions: [{ click: "#player-bar .bar-cover" }] },
  // Sheets that follow a file chosen in the toolkit's dialog (`file` names the file), a link's
  // analysis or an answer from outside (`cause` names what the walk makes happen first; `wait`
  // waits for what it brings).
  { name: "convert", actions: [nav("downloader"), { click: '[data-action="convert-file"]', file: "convert" }, { wait: '[data-id="dl-convert-sheet"]' }] },
  { name: "backup-import", actions: [nav("settings"), { click: '[data-tab="recordings"]' }, { click: '[data-id="backup-import"]', file: "backup" }, { wait: '.sheet[data-id="backup-import"]' }] },
  {
    name: "download-options",
    actions: [nav("downloader"), { type: '[data-id="dl-url"]', text: "http://127.0.0.1:9/watch?v=walkoptions" }, { click: '[data-id="dl-options"]' }, { wait: '[data-id="dl-to-queue"]' }],
  },
  // A link no yt-dlp can read: the sheet says so and offers only Cancel.
  {
    name: "download-link-error",
    actions: [nav("downloader"), { type: '[data-id="dl-url"]', text: "http://127.0.0.1:9/unreadable" }, { click: '[data-id="dl-options"]' }, { wait: '[data-id="dl-options-cancel"]' }],
  },
  {
    name: "update-offer",
    cause: "update",
    actions: [nav("settings"), { click: '[data-tab="recordings"]' }, { click: '[data-id="check-updates"]' }, { wait: "#update-banner" }],
    close: [{ click: '#update-banner [data-id="update-later"]' }],
  },
  { name: "lid-offer", cause: "lid", actions: [{ wait: '[data-id="lid-offer"]' }] },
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
  await app.invoke("config_export", { path: walkFiles(app.root).backup, parts: ["stations", "stationSettings", "schedules", "settings"], frontend: {} });
  return stations;
}

// The files the walk chooses in file dialogs, below the run's root (typed, so plain ASCII).
function walkFiles(root) {
  return {
    convert: path.join(root, "Convert", "Aurora Vale - Northern Lights over the Quiet Harbour (Extended Mix).mp3"),
    backup: path.join(root, "Backup", "Wavecask Studio Backup 2026-12-16.wcbackup"),
  };
}

// ---- stand-ins for what lies outside

// A yt-dlp in the application's own tool folder that describes the options sheet's link (a
// picture, audio and video formats) and hands every other call on to Debian's.
function describeLink(data) {
  const picture = execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180", "-frames:v", "1", "-f", "mjpeg", "-"]);
  describeLinkWith(data, "walkoptions", {
    title: "Lanterns in the Long Summer Evening – Live at the Harbour Festival (Full Concert)", channel: "Aurora Vale",
    duration: 3725, upload_date: "20260612", thumbnail: `data:image/jpeg;base64,${picture.toString("base64")}`,
    formats: [
      { format_id: "140", vcodec: "none", acodec: "mp4a.40.2", ext: "m4a", abr: 128, filesize: 59600000 },
      { format_id: "251", vcodec: "none", acodec: "opus", ext: "webm", abr: 160, filesize: 74500000 },
      { format_id: "137", vcodec: "avc1.640028", acodec: "none", ext: "mp4", height: 1080, width: 1920, fps: 30, filesize: 812000000 },
      { format_id: "136", vcodec: "avc1.4d401f", acodec: "none", ext: "mp4", height: 720, width: 1280, fps: 30, filesize: 402000000 },
      { format_id: "135", vcodec: "avc1.4d401e", acodec: "none", ext: "mp4", height: 480, width: 854, fps: 30, filesize: 198000000 },
    ],
  });
}

// A login manager with a laptop lid (UPower on the same bus: on mains) on a private system bus.
async function startLogind(folder) {
  const child = spawn(path.join(buildDir, "tests/fake_logind"), [path.join(folder, "bus"), "--lid"], { stdio: ["pipe", "pipe", "inherit"] });
  let said = "";
  child.stdout.on("data", (d) => (said += d));
  const bus = await waitFor("the login manager", () => /^bus (.+)$/m.exec(said)?.[1], 30000);
  return { bus, stop: () => child.stdin.end() };
}

// The update host over HTTPS: nothing to offer ("404") until the update step sets `appcast`.
async function startUpdateHost(folder) {
  const host = { appcast: null, authority: makeTestAuthority(folder) };
  const { server, base } = await startHttpsServer(host.authority, (request, response) => {
    if (host.appcast && new URL(request.url, base).pathname === "/appcast-linux.json") {
      response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(host.appcast));
    } else {
      response.writeHead(404).end();
    }
  });
  return Object.assign(host, { server, base });
}
const offeredUpdate = {
  version: "9.1.0",
  url: "https://127.0.0.1:9/wavecask-studio/download",
  notes: "Plain notes",
  notesByLanguage: {
    en: "• Recordings split at the exact title change\n• The broadcast monitor shows its stations' modes at a glance\n• Faster library scans on large music folders",
    de: "• Aufnahmen werden genau beim Titelwechsel geteilt\n• Der Sendermonitor zeigt die Betriebsarten seiner Sender auf einen Blick\n• Schnelleres Einlesen großer Musikordner",
  },
};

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

// Waits until two grabs 0.4 s apart are equal (at most `limit` ms): spinners and
// fading toasts keep it busy up to the limit.
async function calm(display, win, limit = 3000) {
  const end = Date.now() + limit;
  let last = screenHash(display, win);
  while (Date.now() < end) {
    await delay(400);
    const now = screenHash(display, win);
    if (now === last) return true;
    last = now;
  }
  return false;
}

// ---- the real window driven as a hand drives it: each control's place is read in the window's
// own page through the engine's inspector, the pointer and the keys go through the X server.

// The middle of the first shown element of `selector`, scrolled into view; `covered` when
// something else lies on top of that point (boxes are unzoomed in this engine, the point asked
// for is not).
const PLACE = (selector) => `(() => {
  const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden"; };
  const e = [...document.querySelectorAll(${JSON.stringify(selector)})].find(shown);
  if (!e) return null;
  e.scrollIntoView({ block: "nearest", inline: "nearest" });
  const r = e.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const zoom = Number(getComputedStyle(document.documentElement).zoom) || 1;
  const top = document.elementFromPoint(x * zoom, y * zoom);
  return { x, y, covered: !top || !(top === e || e.contains(top) || top.contains(e)) };
})()`;
const controlOf = (action) => action.click ?? action.rightClick ?? action.hover ?? action.drag ?? action.type ?? action.wait;

// The toolkit's file dialog a click opened: the file's path pasted into its location field, as
// a hand pastes it (typed, it would race the field's completion of names from folders that
// other programs change meanwhile). A path the dialog cannot take brings its message, which is
// dismissed, and the path given again. Answers whether the dialog took the path (else it is
// cancelled).
async function answerFileDialog(display, x, file) {
  const clipboard = await holdClipboard(display, file);
  try {
    for (let attempt = 0; attempt < 3; attempt++) {
      const dialog = await waitFor("the file dialog", () => dialogWindow(display), 30000).catch(() => null);
      if (!dialog) return false;
      // Without a window manager the keys go to the window under the pointer.
      x("move", String(dialog.x + Math.round(dialog.width / 2)), String(dialog.y + Math.round(dialog.height / 2)));
      await delay(300);
      x("key", "Control_L+l");
      await delay(300);
      x("key", "Control_L+a");
      x("key", "Control_L+v");
      await delay(800);
      x("key", "Return");
      if (await waitFor("the file dialog closed", () => !dialogWindow(display), 8000).catch(() => false)) {
        // The dialog took the keyboard's focus when it opened, and nothing has it once it is gone.
        x("pointer-focus");
        return true;
      }
      x("key", "Return");
      await delay(500);
    }
    x("key", "Escape");
    x("pointer-focus");
    return false;
  } finally {
    clipboard.kill();
  }
}

// A program of the toolkit's that holds `text` on the clipboard until it is ended.
async function holdClipboard(display, text) {
  const child = spawn("/usr/bin/python3", ["-c", `import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
print("ready", flush=True)
Gtk.main()`, text], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "ignore"] });
  let said = "";
  child.stdout.on("data", (d) => (said += d));
  await waitFor("the clipboard", () => said.includes("ready") || child.exitCode !== null, 30000);
  return child;
}

// A shown top-level window besides the application's own ones, of a dialog's size.
function dialogWindow(display) {
  const x = (...args) => execFileSync("xwininfo", ["-display", display, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  try {
    const candidates = [...x("-root", "-children").matchAll(/^\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/gm)]
      .filter((m) => m[2] !== "Wavecask Studio" && Number(m[3]) >= 300 && Number(m[4]) >= 200);
    for (const m of candidates) {
      if (/Map State: IsViewable/.test(x("-id", m[1]))) return { id: m[1], width: Number(m[3]), height: Number(m[4]), x: Number(m[5]), y: Number(m[6]) };
    }
  } catch {
    // the server cannot tell yet, or the window went away between the two questions
  }
  return null;
}

// What stands open over the views: menus, sheets, popovers, the now-playing view.
const OPEN = `document.querySelectorAll(".menu, .scrim, .popover, .now-playing").length`;
const SHOWN = (selector) => `(() => { const e = document.querySelector(${JSON.stringify(selector)}); return !!e && (e.classList.contains("selected") || e.classList.contains("selected-group")); })()`;
const FOCUSED = (selector) => `document.activeElement?.matches(${JSON.stringify(selector)}) ?? false`;
const VALUE = (selector) => `document.querySelector(${JSON.stringify(selector)})?.value ?? null`;
// The page's own event for a control the pointer cannot reach.
const DISPATCH = (selector, type) => `(() => {
  const e = document.querySelector(${JSON.stringify(selector)});
  if (!e) return false;
  const r = e.getBoundingClientRect();
  const init = { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: ${JSON.stringify(type)} === "contextmenu" ? 2 : 0 };
  if (${JSON.stringify(type)} === "click") e.click(); else e.dispatchEvent(new MouseEvent(${JSON.stringify(type)}, init));
  return true;
})()`;

class WindowHand {
  constructor(inspector, toScreen, display, x) {
    Object.assign(this, { inspector, toScreen, display, x });
  }

  async place(selector, timeout = 8000) {
    return waitFor(`${selector} in the window`, () => this.inspector.evaluate(PLACE(selector)).catch(() => null), timeout).catch(() => null);
  }

  // One action; answers how it was done ("pointer", "event") or null when the control is missing.
  async act(action) {
    const selector = controlOf(action);
    const place = await this.place(selector, action.wait ? 30000 : 8000);
    if (!place) return null;
    if (action.wait) return "pointer";
    const at = this.toScreen(place);
    const xy = [String(at.x), String(at.y)];
    let how = "pointer";
    if (place.covered) {
      how = "event";
      if (action.hover) await this.inspector.evaluate(DISPATCH(selector, "mouseenter"));
      else await this.inspector.evaluate(DISPATCH(selector, action.rightClick ? "contextmenu" : "click"));
    } else if (action.hover) {
      this.x("move", ...xy);
    } else if (action.drag) {
      this.x("drag", ...xy, ...action.by.map(String));
    } else {
      this.x(action.rightClick ? "rclick" : "click", ...xy);
    }
    if (action.type && !(await this.typeInto(selector, action.text, xy))) return null;
    // A view's first click may go to the view it leaves (a canvas holding the pointer).
    if (action.nav) {
      const shown = await waitFor("the view", () => this.inspector.evaluate(SHOWN(selector)).catch(() => false), 3000).catch(() => false);
      if (!shown) this.x("click", ...xy);
    }
    await delay(action.hover ? 700 : 400);
    return how;
  }

  // The engine hands keys to the page apart from the pointer's events: keys typed before the
  // page has taken the click that focuses the field go elsewhere. So the keys wait for the
  // field's focus, and the step for the field to hold the text.
  async typeInto(selector, text, xy) {
    const holds = (expected) => this.inspector.evaluate(VALUE(selector)).then((v) => v === expected).catch(() => false);
    for (let attempt = 0; attempt < 2; attempt++) {
      if (!(await waitFor("the field's focus", () => this.inspector.evaluate(FOCUSED(selector)).catch(() => false), 8000).catch(() => false))) {
        this.x("click", ...xy);
        continue;
      }
      if (text === "") this.x("key", "Control_L+a");
      this.x(...(text === "" ? ["key", "BackSpace"] : ["type", text]));
      if (await waitFor("the typed text", () => holds(text), 15000).catch(() => false)) return true;
      // Some keys went astray: the field is emptied and typed again.
      this.x("key", "Control_L+a");
      this.x("key", "BackSpace");
    }
    return false;
  }

  // Empties a field the step typed into.
  async clear(selector) {
    const place = await this.place(selector);
    if (!place || place.covered) return;
    const at = this.toScreen(place);
    const xy = [String(at.x), String(at.y)];
    this.x("click", ...xy);
    await this.typeInto(selector, "", xy);
  }

  // Escape until nothing stands open over the views.
  async plain() {
    for (let i = 0; i < 4 && (await this.inspector.evaluate(OPEN).catch(() => 0)) > 0; i++) {
      this.x("key", "Escape");
      await delay(300);
    }
  }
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
  const files = walkFiles(root);
  for (const file of Object.values(files)) mkdirSync(path.dirname(file), { recursive: true });
  cpSync(path.join(songsDir, "song-1.mp3"), files.convert);
  const logind = await startLogind(path.join(root, "logind"));
  const updates = await startUpdateHost(path.join(root, "pki"));
  trustAuthority(root, updates.authority);
  // The data first, without a window: the window then opens on it as a user's would.
  const seeding = await new RunningApp({ root }).start();
  let stations;
  try {
    stations = await seed(seeding, icecast);
  } finally {
    await seeding.stop();
  }
  const port = await inspectorPort();
  const app = new RunningApp({ root, headless: false, env: {
    DISPLAY: display, WAYLAND_DISPLAY: "", PULSE_SERVER: pulse.server, GDK_SCALE: "1", WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    WAVECASK_TEST_SYSTEM_BUS: logind.bus, ...languageEnv(lang, locales),
  } });
  const services = path.join(data, "services.json");
  writeFileSync(services, JSON.stringify({ ...JSON.parse(readFileSync(services, "utf8")), updateAppcast: updates.base, downloadSites: { youtubeDomain: "127.0.0.1:9" } }));
  describeLink(data);
  await app.start();
  // What a step's `cause` makes happen; each answers what puts it back after the step.
  const causes = {
    update: async () => {
      updates.appcast = offeredUpdate;
      return () => { updates.appcast = null; };
    },
    // The lid offer comes once per installation, when a schedule is added: the walk forgets it
    // was made and adds one.
    lid: async () => {
      await app.invoke("set_settings", { value: { ...(await app.invoke("get_settings")), lidOffered: false } });
      const start = Math.floor(Date.now() / 1000 / 3600 + 5) * 3600;
      await app.invoke("sniper_add", {
        item: { id: "walk-lid", station: stations[1], start, end: start + 1800, mode: "splitTracks", repeatRule: "none", repeatDays: [], repeatEvery: 1, monthlyNth: 0 },
      });
      return () => app.invoke("sniper_remove", { id: "walk-lid" }).catch(() => {});
    },
  };
  const helper = writeXTestHelper(out);
  const browser = await launchBrowser();
  let inspector = null;
  try {
    const win = await waitFor("the main window", () => topLevelWindows(display, "Wavecask Studio").find((w) => w.viewable && w.width >= 600), 60000);
    inspector = await Inspector.connect(port, "/index.html");
    const x = (...args) => execFileSync("python3", [helper, display, ...args]);
    const page = await browser.newPage({ viewport: { width: win.width, height: win.height }, locale: lang === "de" ? "de-DE" : "en-US" });
    await page.goto(await app.bootUrl("main"));
    await page.waitForSelector('#sidebar [data-nav], [data-id="deps-continue"]', { timeout: 30000 });
    await waitFor("the window's page", () => inspector.evaluate(`!!document.querySelector('#sidebar [data-nav], [data-id="deps-continue"]')`).catch(() => false), 60000);
    const hand = new WindowHand(inspector, await pageOnScreen(inspector, display), display, x);
    if (await page.locator('[data-id="deps-continue"]').count()) {
      await shotBoth(page, display, win, `${label}-dark-missing-tools`);
      await page.click('[data-id="deps-continue"]');
      await hand.act({ click: '[data-id="deps-continue"]' });
    }
    // A station plays in both pages, another one records.
    await app.invoke("tray_command", { command: { action: "playStation", station: stations[0] } });
    await app.invoke("recording_start", { station: stations[1] });
    await waitFor("the station in the bar", async () => (await page.textContent("#player-bar").catch(() => "")).includes(stationName), 30000);

    const walk = [];
    for (const theme of themes) {
      walk.push(themeSwitch(theme));
      for (const step of steps) if (!only || only.has(step.name)) walk.push({ ...step, name: `${theme}-${step.name}` });
    }
    const answerFile = (action) => action.file && answerFileDialog(display, x, files[action.file]);
    for (const step of walk) {
      // The end-time dialog needs a running recording (a step before may have ended it).
      if (step.name.endsWith("recording-end")) await app.invoke("recording_start", { station: stations[1] }).catch(() => {});
      const putBack = step.cause ? await causes[step.cause]() : null;
      // Chromium.
      let found = true;
      for (const action of step.actions) {
        const selector = controlOf(action);
        const target = page.locator(`${selector} >> visible=true`).first();
        try {
          await target.waitFor({ timeout: action.wait ? 30000 : 8000 });
          if (action.wait) continue;
          if (action.hover) await target.hover({ timeout: 8000 });
          else if (action.drag) {
            const box = await target.boundingBox();
            await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
            await page.mouse.down();
            await page.mouse.move(box.x + box.width / 2 + action.by[0], box.y + box.height / 2 + action.by[1], { steps: 10 });
            await page.mouse.up();
          }
          else await target.click({ button: action.rightClick ? "right" : "left", timeout: 8000 });
          if (action.file && !(await answerFile(action))) throw new Error("no file dialog");
        } catch {
          found = false;
          report.push({ run: label, page: "chromium", step: step.name, missing: selector });
          break;
        }
        if (action.type) await target.fill(action.text);
        await delay(action.hover ? 500 : 200);
      }
      await delay(400);
      if (step.shot !== false && found) await page.screenshot({ path: path.join(out, `${label}-${step.name}-chromium.png`) });
      // The window.
      let done = true;
      for (const action of step.actions) {
        let how = await hand.act(action);
        if (how && action.file && !(await answerFile(action))) how = null;
        if (how === "pointer") continue;
        report.push({ run: label, page: "window", step: step.name, [how ?? "missing"]: controlOf(action) });
        if (!how) {
          done = false;
          break;
        }
      }
      if (step.shot !== false && done) {
        // A last click that went to a view re-rendering under it (a recording's poll) is given
        // once more, by the pointer only: a window slow to open what the click opened is
        // waited for first, and a control the opened sheet covers is not pressed again (its
        // page event would open a second sheet over the first).
        const opened = await page.evaluate(OPEN);
        if (found && !(await waitFor("what the step opened", async () => (await inspector.evaluate(OPEN)) >= opened, 5000).catch(() => false))) {
          const last = step.actions.at(-1);
          const place = await hand.place(controlOf(last), 3000);
          if (place && !place.covered) await hand.act(last);
        }
        // The pointer leaves the page's controls, unless it rests on a menu item.
        if (!step.actions.at(-1).hover) x("move", String(win.x + win.width - 2), String(win.y + 2));
        await calm(display, win);
        shot(display, win, path.join(out, `${label}-${step.name}-window.png`));
        if (step.read) {
          const values = `[...document.querySelectorAll(${JSON.stringify(step.read)})].map((e) => e.value)`;
          report.push({ run: label, step: step.name, values: { chromium: await page.evaluate(values), window: await inspector.evaluate(values) } });
        }
        const open = [await page.evaluate(OPEN), await inspector.evaluate(OPEN)];
        if (open[0] !== open[1]) report.push({ run: label, step: step.name, open: { chromium: open[0], window: open[1] } });
        console.log(`${label} ${step.name}`);
      }
      // Back to a plain view.
      for (const close of step.close ?? [{ key: "Escape" }]) {
        if (close.key) {
          await page.keyboard.press(close.key);
          x("key", close.key);
        } else {
          await page.locator(`${close.click} >> visible=true`).first().click({ timeout: 3000 }).catch(() => {});
          await hand.act(close);
        }
      }
      for (const typed of step.actions.filter((a) => a.type)) {
        await page.fill(typed.type, "").catch(() => {});
        await hand.clear(typed.type);
      }
      await hand.plain();
      for (let i = 0; i < 4 && (await page.evaluate(OPEN)) > 0; i++) await page.keyboard.press("Escape");
      await putBack?.();
      await delay(300);
    }
  } finally {
    inspector?.close();
    await browser.close();
    await app.stop();
    logind.stop();
    updates.server.close();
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

const needed = ["Xvfb", "xwininfo", "xdotool", "python3", "ffmpeg", "pulseaudio", "icecast2"].filter((p) => !hasProgram(p));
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
