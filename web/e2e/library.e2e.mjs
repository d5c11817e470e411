// The library and playlist views in Chromium against the real application: a dozen tagged
// tones made by ffmpeg (three in "Mix/", one with a name written as markup), eighty copies in
// "Bulk/" for the windowing, scanned by the command client.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, launchBrowser, openMainWindow, startWithDirectory, waitFor } from "./harness.mjs";

let app;
let browser;
let page;
let music;
const problems = [];
const HOSTILE = "<img src=x onerror=alert(1)>";

function tone(file, frequency, title, album = "Tones", seconds = 4) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${frequency}:sample_rate=22050:d=${seconds}`,
    "-metadata", `title=${title}`, "-metadata", "artist=Tester", "-metadata", `album=${album}`, file]);
}

before(async () => {
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  music = path.join(root, "Music", "Wavecask");
  mkdirSync(path.join(music, "Mix"), { recursive: true });
  mkdirSync(path.join(music, "Bulk"), { recursive: true });
  // Tone 4 lasts long enough to still play when a busy machine gets round to deleting it.
  for (let i = 0; i < 9; i++) tone(path.join(music, `tone-${i + 1}.mp3`), 300 + i * 40, i === 8 ? HOSTILE : `Tone ${i + 1}`, "Tones", i === 3 ? 600 : 4);
  for (let i = 0; i < 3; i++) tone(path.join(music, "Mix", `mix-${i + 1}.mp3`), 900 + i * 40, `Mix ${i + 1}`, "Mixes");
  tone(path.join(root, "spare.mp3"), 1500, "Spare");
  for (let i = 0; i < 80; i++) copyFileSync(path.join(root, "spare.mp3"), path.join(music, "Bulk", `bulk-${String(i).padStart(2, "0")}.mp3`));
  app = await new RunningApp({ root }).start();
  app.ownsRoot = true;
  await app.invoke("library_scan");
  await waitFor("the scan", async () => (await app.invoke("library_tracks")).length === 92, 90000);
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1200, height: 700 }, problems);
  await page.waitForSelector('[data-view="songs"] .vtable-row');
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

const rowTexts = () => page.$$eval('[data-view="songs"] .vtable-row', (rows) => rows.map((r) => r.querySelector(".row-title").textContent));
const rowOf = (title) => page.locator('[data-view="songs"] .vtable-row', { has: page.locator(".row-title", { hasText: title }) }).first();
const tracks = () => app.invoke("library_tracks");
const playlists = () => app.invoke("library_playlists");
const menuLabels = () => page.$$eval(".menu .menu-label", (labels) => labels.map((l) => l.textContent));
const state = () => page.evaluate(() => globalThis.wavecaskPlayer.state());

async function openPlaylist(name) {
  const id = (await playlists()).find((p) => p.name === name).id;
  await page.click(`[data-nav="playlist:${id}"]`);
  await page.waitForSelector(`[data-view="playlist"][data-playlist="${id}"]`);
  return id;
}

test("songs lists every root row with title, artist, album and duration; names show literally", async () => {
  const titles = await rowTexts();
  assert.equal(titles.length, 9);
  assert.ok(titles.includes(HOSTILE), "the markup-like title is text");
  assert.equal(await page.locator('[data-view="songs"] img[src="x"]').count(), 0);
  const cells = await rowOf("Tone 3").locator(".vtable-cell").allTextContents();
  assert.equal(cells[0], "Tone 3Tester");
  assert.match(cells[1], /^0:0[34]$/);
  assert.deepEqual(cells.slice(2, 4), ["Tester", "Tones"]);
});

test("the Mix view lists its entries by sort order; a copied file appears by itself", async () => {
  await openPlaylist("Mix");
  const entries = await page.$$eval('[data-view="playlist"] .vtable-row', (rows) => rows.map((r) => r.querySelector(".row-title").textContent));
  assert.deepEqual(entries, ["Mix 1", "Mix 2", "Mix 3"]);
  await page.click('[data-nav="songs"]');
  copyFileSync(path.join(music, "..", "..", "spare.mp3"), path.join(music, "copied.mp3"));
  await waitFor("the watched file's row", async () => (await rowTexts()).length === 10, 20000);
});

test("windowing keeps the DOM rows bounded, and the table and its selection across a re-render", async () => {
  await openPlaylist("Bulk");
  const count = () => page.locator('[data-view="playlist"] .vtable-row').count();
  const first = await count();
  assert.ok(first > 0 && first < 50, `rows in the DOM: ${first}`);
  const body = page.locator('[data-view="playlist"] .vtable-body');
  await page.locator('[data-view="playlist"] .vtable-row').nth(2).click();
  const selectedId = await page.getAttribute('[data-view="playlist"] .vtable-row.selected', "data-entry-id");
  await body.evaluate((b) => (b.scrollTop = b.scrollHeight));
  await waitFor("the last rows", async () => (await page.locator('[data-view="playlist"] .vtable-row .row-title').allTextContents()).length > 0);
  assert.ok((await count()) < 50);
  await body.evaluate((b) => (b.scrollTop = 0));
  await waitFor("the first rows again", async () => (await page.locator(`[data-entry-id="${selectedId}"]`).count()) === 1);
  const element = await page.$('[data-view="playlist"] .vtable');
  // A file added to the folder: the watcher's change reloads the library and the store's emit
  // re-renders the view, which shows the new entry.
  const counted = () => page.textContent('[data-view="playlist"] .playlist-count');
  assert.match(await counted(), /\b80\b/);
  copyFileSync(path.join(music, "..", "..", "spare.mp3"), path.join(music, "Bulk", "bulk-80.mp3"));
  await waitFor("the added entry", async () => /\b81\b/.test(await counted()), 20000);
  assert.equal(await element.evaluate((e) => e.isConnected), true, "the table element is kept");
  assert.equal(await page.locator(`[data-entry-id="${selectedId}"].selected`).count(), 1);
  await page.click('[data-nav="songs"]');
});

test("double-click plays and counts the play; Shift and Ctrl select; the several-tracks menu counts", async () => {
  await rowOf("Tone 2").dblclick();
  const played = await waitFor("playback", async () => { const s = await state(); return s.track !== null ? s : null; });
  await waitFor("the play count", async () => (await tracks()).find((t) => t.id === played.track)?.playCount >= 1);
  await rowOf("Tone 1").click();
  await rowOf("Tone 4").click({ modifiers: ["Shift"] });
  assert.equal(await page.locator('[data-view="songs"] .vtable-row.selected').count(), 4);
  await rowOf("Tone 3").click({ modifiers: ["Control"] });
  await rowOf("Tone 2").click({ modifiers: ["Control"] });
  assert.equal(await page.locator('[data-view="songs"] .vtable-row.selected').count(), 2);
  await rowOf("Tone 4").click({ button: "right" });
  const labels = await menuLabels();
  assert.ok(labels.some((l) => l.endsWith("(2)")), labels.join("|"));
  await page.keyboard.press("Escape");
});

test("a new playlist gets the track and its copy; rename works", async () => {
  await rowOf("Tone 5").click({ button: "right" });
  await page.locator('.menu [data-id="add-to-playlist"]').dispatchEvent("mouseenter");
  await page.click('.menu [data-id="new-playlist"]');
  await page.fill('[data-id="prompt-input"]', "Evening");
  await page.click('[data-id="prompt"] [data-id="confirm"]');
  const evening = await waitFor("the playlist", async () => (await playlists()).find((p) => p.name === "Evening" && p.entries.length === 1));
  assert.ok(existsSync(path.join(music, "Evening")), "the playlist's folder");
  assert.ok(evening.entries[0].track?.filePath?.includes("/Evening/"), "the entry links the copy");
  await rowOf("Tone 6").click({ button: "right" });
  await page.click('.menu [data-id="rename"]');
  await page.fill('[data-id="prompt-input"]', "Tone Six");
  await page.click('[data-id="prompt"] [data-id="confirm"]');
  await waitFor("the renamed row", async () => (await rowTexts()).includes("Tone Six"));
});

test("the tag editor changes the row and the file's tag", async () => {
  await rowOf("Tone 7").click({ button: "right" });
  await page.click('.menu [data-id="tag-editor"]');
  await waitFor("the file's tags", async () => (await page.inputValue('[data-tag="album"]')) === "Tones");
  await page.fill('[data-tag="album"]', "  Edited Album ");
  await page.fill('[data-tag="year"]', "1999");
  await page.click('[data-id="tag-editor"] [data-id="save"]');
  await waitFor("the edited row", async () => (await rowOf("Tone 7").locator(".col-album").textContent()) === "Edited Album");
  const file = (await tracks()).find((t) => t.title === "Tone 7").filePath;
  const tags = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format_tags", "-of", "json", file], { encoding: "utf8" })).format.tags;
  assert.equal(tags.album, "Edited Album");
  assert.match(tags.date ?? tags.year ?? "", /^1999/);
});

test("delete with file removes the file; deleting a selection with the playing track stops it", async () => {
  const file = (await tracks()).find((t) => t.title === "Tone 8").filePath;
  await rowOf("Tone 8").click({ button: "right" });
  await page.click('.menu [data-id="delete"]');
  await page.click('[data-id="confirm"] [data-id="confirm"]');
  await waitFor("the file's removal", async () => !existsSync(file));
  // Tone 2 may still play from an earlier test: wait for Tone 4 itself.
  const tone4 = (await tracks()).find((t) => t.title === "Tone 4").id;
  await rowOf("Tone 4").dblclick();
  await waitFor("Tone 4 playing", async () => { const s = await state(); return s.playing && s.track === tone4; });
  await rowOf("Tone 1").click();
  await rowOf("Tone 4").click({ modifiers: ["Control"] });
  await rowOf("Tone 1").click({ button: "right" });
  await page.click('.menu [data-id="delete"]');
  await page.click('[data-id="confirm"] [data-id="confirm"]');
  await waitFor("the stop", async () => (await state()).track === null);
  await waitFor("the rows' removal", async () => !(await rowTexts()).includes("Tone 1"));
});

test("a playlist named \"..\" shows the error", async () => {
  await rowOf("Tone 3").click({ button: "right" });
  await page.locator('.menu [data-id="add-to-playlist"]').dispatchEvent("mouseenter");
  await page.click('.menu [data-id="new-playlist"]');
  await page.fill('[data-id="prompt-input"]', "..");
  await page.click('[data-id="prompt"] [data-id="confirm"]');
  await page.waitForSelector('[data-id="toast"].error');
  assert.ok((await page.textContent('[data-id="toast"]')).length > 0);
});

test("menus open at the pointer; the playlist submenu of a row's more button opens beside its item, not over it", async () => {
  // The more button sits at the window's right edge: there is no room for the submenu on the right.
  await rowOf("Tone 5").locator('[data-id="row-more"]').click();
  const item = page.locator('.menu[data-level="0"] [data-id="add-to-playlist"]');
  await item.dispatchEvent("mouseenter");
  const beside = await item.boundingBox();
  const submenu = await page.locator('.menu[data-level="1"]').boundingBox();
  // It may overlap the item's edge by a few pixels, never its text.
  const clear = submenu.x + submenu.width <= beside.x + 5 || submenu.x >= beside.x + beside.width - 5;
  assert.ok(clear, `item ${JSON.stringify(beside)}, submenu ${JSON.stringify(submenu)}`);
  assert.ok(submenu.x >= 0 && submenu.x + submenu.width <= 1200, "inside the window");
  await page.keyboard.press("Escape");

  // A context menu opens where the pointer is, whatever the page's zoom.
  const row = await rowOf("Tone 5").boundingBox();
  const at = { x: Math.round(row.x + 40), y: Math.round(row.y + row.height / 2) };
  await page.mouse.click(at.x, at.y, { button: "right" });
  const menu = await page.locator('.menu[data-level="0"]').boundingBox();
  assert.ok(Math.abs(menu.x - at.x) <= 1 && Math.abs(menu.y - at.y) <= 1, `pointer ${JSON.stringify(at)}, menu ${JSON.stringify(menu)}`);
  await page.keyboard.press("Escape");
});

test("until the library answers, the songs view says it loads and never that there is no music", async () => {
  const held = [];
  let holding = true;
  let upstream = null;
  const other = await browser.newPage({ viewport: { width: 1200, height: 700 } });
  other.on("pageerror", (e) => problems.push(String(e)));
  await other.routeWebSocket(/\/ipc\/main$/, (ws) => {
    const server = ws.connectToServer();
    upstream = server;
    ws.onMessage((message) => {
      if (holding && typeof message === "string" && message.includes('"library_tracks"')) held.push(message);
      else server.send(message);
    });
  });
  try {
    await other.goto(await app.bootUrl());
    await other.waitForSelector('[data-view="songs"] [data-id="library-loading"]', { state: "visible" });
    assert.equal(await other.textContent('[data-view="songs"] [data-id="library-loading"]'), "Loading your music…");
    await waitFor("the held library question", () => held.length > 0);
    assert.equal(await other.locator('[data-view="songs"] .vtable-empty').textContent(), "", "no word of an empty library");
    holding = false;
    for (const message of held.splice(0)) upstream.send(message);
    await other.waitForSelector('[data-view="songs"] .vtable-row');
    assert.equal(await other.isHidden('[data-view="songs"] [data-id="library-loading"]'), true);
  } finally {
    await other.close();
  }
});

test("a search in songs and recently added shows the library's section only with matches, never the empty library's notice", async () => {
  const search = '[data-view="songs.search"]';
  const library = { heading: `${search} > .section-title`, table: `${search} > .vtable` };
  try {
    for (const nav of ["songs", "recentlyAdded"]) {
      await page.click(`[data-nav="${nav}"]`);
      await page.fill("#search-input", "Back to you");
      await page.waitForSelector(`${search}.no-matches [data-id="youtube-results"]`);
      const shown = await page.locator(search).innerText();
      assert.doesNotMatch(shown, /No music yet|appear here/, `${nav}: ${shown}`);
      assert.equal(await page.isHidden(library.heading), true, nav);
      assert.equal(await page.isHidden(library.table), true, `${nav}: no library section, not even its column heads`);
      await page.fill("#search-input", "Tone 3");
      await page.waitForSelector(`${search}:not(.no-matches) .vtable-row`);
      assert.equal(await page.textContent(library.heading), "Library", nav);
      assert.equal(await page.isVisible(library.table), true, nav);
      assert.deepEqual(await page.$$eval(`${search} .vtable-row .row-title`, (rows) => rows.map((r) => r.textContent)), ["Tone 3"], nav);
      await page.fill("#search-input", "");
      await page.waitForSelector(`[data-view="${nav}"] .vtable-row`);
    }
  } finally {
    await page.fill("#search-input", "");
    await page.click('[data-nav="songs"]');
    await page.waitForSelector('[data-view="songs"] .vtable-row');
  }
});

test("column widths are stored; a double press resets them", async () => {
  const grip = page.locator('[data-view="songs"] .vtable-grip[data-grip="0"]');
  const box = await grip.boundingBox();
  await page.mouse.move(box.x + 2, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x - 60, box.y + 5, { steps: 4 });
  await page.mouse.up();
  // The grip went with the pointer, whatever the page's zoom.
  const moved = await grip.boundingBox();
  assert.ok(Math.abs(moved.x - (box.x - 62)) <= 2, `grip ${JSON.stringify(box)} -> ${JSON.stringify(moved)}`);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("wc.cols.library")));
  assert.ok(stored["col-title"] >= 48 && stored["col-duration"] >= 48, JSON.stringify(stored));
  // Time itself is the condition here: the drag's press must be past the grips' double-press
  // window (400 ms), or the first press below would pair with it.
  await page.waitForTimeout(450);
  // Two presses back to back, as a double press is: separate clicks each wait for the
  // grip to settle and may land further apart than a double press on a busy machine.
  await grip.dblclick();
  assert.equal(await page.evaluate(() => localStorage.getItem("wc.cols.library")), null);
  assert.deepEqual(problems, []);
});
