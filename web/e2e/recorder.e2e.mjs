// The device recorder view and the retro button in Chromium against the real application:
// the system sound of a private sound server (a 440 Hz tone) recorded across a page reload,
// and a station of Debian's icecast2 (no burst on connect) whose playing song the retro
// button saves.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { RunningApp, launchBrowser, openMainWindow, startWithDirectory, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs, streamTitle } from "./icecast.mjs";
import { PulseServer } from "./pulse.mjs";

const STATION_ID = "retro-view-1";
let pulse;
let icecast;
let feed;
let songs;
let directory;
let app;
let browser;
let page;
const problems = [];

before(async () => {
  pulse = await new PulseServer().start();
  icecast = await new IcecastServer({ burst: false }).start();
  songs = makeSongs(icecast.folder);
  feed = await icecast.feed("/live", songs).announced();
  directory = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const list = url.searchParams.get("name") === "Retro"
      ? [{ stationuuid: STATION_ID, name: "Retro FM", url_resolved: icecast.url("/live"), country: "", bitrate: 128, codec: "MP3", favicon: "", geo_lat: null, geo_long: null }]
      : [];
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify(list));
  });
  await new Promise((resolve) => directory.listen(0, "127.0.0.1", resolve));
  app = await startWithDirectory(new RunningApp({ env: { PULSE_SERVER: pulse.server } }), directory);
  browser = await launchBrowser();
  page = await openMainWindow(app, browser, { width: 1280, height: 760 }, problems);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await feed?.stop();
  await icecast?.stop();
  await pulse?.stop();
  directory?.close();
});

async function watchToasts() {
  await page.evaluate(() => {
    globalThis.__toasts = [];
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) if (n.nodeType === 1 && n.matches('[data-id="toast"]')) globalThis.__toasts.push(n.textContent);
    }).observe(document.body, { childList: true, subtree: true });
  });
}

test("system sound: chosen, started, the page reloaded, stopped, and found in the view's table", async () => {
  pulse.play(440);
  await page.click('[data-nav="recorder"]');
  assert.equal(await page.isDisabled('[data-id="recorder-start"]'), true, "no source chosen yet");
  await page.click('[data-id="recorder-app"]');
  await page.click('[data-id="recorder-app-system"]');
  await page.click('[data-id="recorder-start"]');
  await waitFor("the recording to run", async () => (await app.invoke("recorder_state")).isRecording, 15000);
  await new Promise((resolve) => setTimeout(resolve, 2000));

  await page.reload();
  await page.click('[data-nav="recorder"]');
  await page.waitForSelector('[data-id="recorder-start"][data-recording="true"]');
  // The running recording's source comes back from the back end.
  await page.waitForSelector('[data-id="recorder-app"]:has-text("All system sound")');
  await page.click('[data-id="recorder-start"]');
  await page.waitForSelector('[data-view="recorder"] .col-title:has-text("Aufnahme ")', { timeout: 30000 });
  const rows = (await app.invoke("library_tracks")).filter((t) => t.source === "recorder");
  assert.equal(rows.length, 1);
  assert.match(rows[0].title, /^Aufnahme \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}$/);
  // Stopped after the reload, it is stored with the source it was started with.
  assert.equal(rows[0].album, "All system sound");
  assert.ok(rows[0].duration >= 2, `${rows[0].duration} s`);
  assert.ok(existsSync(rows[0].filePath));
  assert.deepEqual(problems, []);
});

test("the retro button shows the playing song and a click ends in the saved toast", async () => {
  await watchToasts();
  await page.click('[data-nav="radio"]');
  await page.fill("#search-input", "Retro");
  await page.click(`[data-view="radio.search"] [data-station-id="${STATION_ID}"] [data-id="row-play"]`);
  const button = '[data-id="retro-button"][data-state="idle"]';
  await page.waitForSelector(button, { timeout: 30000 });
  const shown = await page.getAttribute(button, "title");
  const first = songs.find((s) => shown.includes(streamTitle(s)));
  assert.ok(first, shown);
  // The next song starts inside the buffer: saved whole.
  await waitFor("the next song", async () => {
    const title = await page.getAttribute(button, "title").catch(() => "");
    return title && !title.includes(streamTitle(first)) && songs.some((s) => title.includes(streamTitle(s)));
  }, 60000);
  await page.click(button);
  await page.waitForSelector('[data-id="retro-button"][data-state="capturing"]');
  const events = await app.watchEvents();
  try {
    await waitFor("the saved toast", () => page.evaluate(() => globalThis.__toasts.some((t) => t.includes("saved to your library"))), 90000);
  } catch (error) {
    const toasts = await page.evaluate(() => globalThis.__toasts);
    const retro = events.events.filter((e) => e.event.startsWith("retro")).map((e) => JSON.stringify(e.payload));
    throw new Error(`${error.message}; toasts ${JSON.stringify(toasts)}; events ${retro.join("\n")}`);
  } finally {
    events.close();
  }
  const rows = (await app.invoke("library_tracks")).filter((t) => t.source === "radio");
  assert.equal(rows.length, 1);
  assert.deepEqual(problems, []);
});

test("the player bar keeps the station's name beside the retro pill and follows a change of language", async () => {
  // The window's first size, where the pill used to leave the name one letter.
  await page.setViewportSize({ width: 1060, height: 700 });
  const station = { id: STATION_ID, name: "Retro FM", streamUrl: icecast.url("/live"), country: "", bitrate: 128, codec: "MP3", favicon: null, geoLat: null, geoLong: null };
  assert.equal(await app.invoke("recording_start", { station, fullShowTitle: null }), null);
  const pill = '[data-id="retro-button"][data-state="recording"]';
  const shown = async (label) => {
    await waitFor(`the pill's "${label}"`, () => page.$eval(`${pill} .bar-retro-label`, (e) => e.textContent).catch(() => null).then((t) => t === label), 15000);
    const title = await page.$eval('#player-bar [data-id="bar-title"]', (e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth }));
    assert.deepEqual(title, { text: "Retro FM", cut: false }, label);
  };
  try {
    await shown("Recording");
    await page.click('[data-nav="settings"]');
    await page.click('[data-tab="language"]');
    await page.selectOption('[data-id="language-select"]', "de");
    await shown("Wird aufgenommen");
    await page.selectOption('[data-id="language-select"]', "en");
    await shown("Recording");
    assert.deepEqual(problems, []);
  } finally {
    await app.invoke("recording_stop", { stationId: STATION_ID });
  }
});
