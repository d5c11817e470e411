// Planned recordings against the real application on a test wall clock in Europe/Berlin and a
// mount of Debian's icecast2 fed in real time: a daily slot whose time falls into the hour
// skipped by the change to summer time, through the command client; and the schedule editor
// in Chromium, from the favourites' schedule button to the file and the row's end.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, dataJson, launchBrowser, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs, probeDuration, streamBytesPerSecond } from "./icecast.mjs";

let icecast;
let feed;

before(async () => {
  icecast = await new IcecastServer({ burstSize: 0 }).start();
  feed = await icecast.feed("/show", makeSongs(icecast.folder), { readrate: 1 }).announced();
});

after(async () => {
  await feed?.stop();
  await icecast?.stop();
});

const utc = (text) => Date.parse(text) / 1000;

function audioFiles(app) {
  const folder = path.join(app.root, "Music", "Wavecask", "Radio");
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && /\.(mp3|aac|ogg|opus|flac|m4a)$/i.test(e.name))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

// A run of the application whose wall clock starts at `wallStart` (Unix seconds), in Berlin.
function berlinApp(wallStart) {
  return new RunningApp({ env: { TZ: "Europe/Berlin", WAVECASK_TEST_WALL_CLOCK: String(wallStart) } });
}

// "YYYY-MM-DDTHH:MM" of a Unix time in Berlin, as a datetime-local field holds it.
function berlinMinute(seconds) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat("en-CA", {
    timeZone: "Europe/Berlin", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
  }).formatToParts(new Date(seconds * 1000)).map((p) => [p.type, p.value]));
  return `${parts.year}-${parts.month}-${parts.day}T${parts.hour}:${parts.minute}`;
}

// A planned minute recorded whole: the recorder was connected once, for the minute, and its
// file holds that minute of the stream. A busy machine may hold the feed back for a while, and
// what it owes then arrives at once: audio it still owed when the slot ended is not in the
// file, so the file may be short by that much. It never holds more than the server sent.
// `earlier`: how many listeners of the mount had left before this recording; `since`: when the
// test saw the recording start (ms).
async function assertSlotRecorded(file, earlier, since) {
  const gone = await waitFor("the recorder's entry in the server's log", () => {
    const all = icecast.listenersGone("/show");
    return all.length > earlier ? all.slice(earlier) : null;
  });
  assert.deepEqual(gone.map((l) => l.status), [200], JSON.stringify(gone));
  const [{ bytes, seconds: connected }] = gone;
  assert.ok(connected >= 59 && connected <= 63, `connected for ${connected} s`);
  const recorded = probeDuration(file);
  const sent = bytes / streamBytesPerSecond;
  const behind = feed.behindSince(since);
  assert.ok(recorded <= sent + 0.5 && recorded >= 58 - behind,
    `${file}: ${recorded} s recorded; ${sent} s sent in ${connected} s; the feed fell ${behind.toFixed(1)} s behind`);
}

const station = () => ({ id: "sched-show", name: "Morning Show", streamUrl: icecast.url("/show"), country: "", bitrate: 128, codec: "MP3" });

test("a daily 02:30 slot runs at 03:30 on the day summer time begins and returns to 02:30", async () => {
  // 28 March 2026 02:30 CET is 01:30 UTC; the run starts on 29 March 03:29:40 CEST (01:29:40 UTC).
  const app = berlinApp(utc("2026-03-29T01:29:40Z"));
  const data = path.join(app.root, "AppData", "Wavecask");
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, "sniper_schedule.json"), JSON.stringify([{
    id: "daily-show", station: station(), start: utc("2026-03-28T01:30:00Z"), end: utc("2026-03-28T01:31:00Z"), mode: "fullShow", repeatRule: "daily",
  }]));
  await app.start();
  try {
    const events = await app.watchEvents();
    const [entry] = await app.invoke("sniper_items");
    assert.equal(entry.start, utc("2026-03-29T01:30:00Z"));  // 03:30 CEST
    assert.equal(entry.end, utc("2026-03-29T01:31:00Z"));

    // Asked for, not awaited as an event: a start taking longer than the 20 s before the slot (a
    // busy machine) would send that event before the test follows the events.
    const session = await waitFor("the scheduled recording", async () => (await app.invoke("recording_sessions")).find((s) => s.station.id === "sched-show"), 40000);
    const startSeen = Date.now();
    assert.equal(session.scheduled, true);
    assert.equal(session.fullShow, true);
    assert.equal(session.endsAt, utc("2026-03-29T01:31:00Z"));
    assert.ok(Math.abs(session.startedAt - utc("2026-03-29T01:30:00Z")) <= 1, `started at ${session.startedAt}`);

    const moved = await events.waitFor("the next day's slot", (e) => e.event === "sniper-changed" && e.payload[0]?.start === utc("2026-03-30T00:30:00Z"), 90000);
    assert.equal(moved.payload[0].end, utc("2026-03-30T00:31:00Z"));  // 02:30–02:31 CEST
    assert.equal(dataJson(app, "sniper_schedule.json")[0].start, utc("2026-03-30T00:30:00Z"));

    await waitFor("the recording's end", async () => (await app.invoke("recording_sessions")).length === 0, 30000);
    const files = await waitFor("the show's file", () => (audioFiles(app).length ? audioFiles(app) : null), 20000);
    assert.equal(files.length, 1, files.join(", "));
    await assertSlotRecorded(files[0], 0, startSeen);
    events.close();
  } finally {
    await app.stop();
  }
});

test("the schedule editor plans a slot at the next full hour; its row shows, the recording runs, the row goes", async () => {
  // 10 May 2026 13:59:30 CEST: the editor's preset start, 14:00, is 30 s ahead.
  const wallStart = utc("2026-05-10T11:59:30Z");
  const earlier = icecast.listenersGone("/show").length;
  const app = berlinApp(wallStart);
  await app.start();
  const realStart = Date.now();
  const browser = await launchBrowser();
  const problems = [];
  try {
    assert.equal(await app.invoke("favorite_stations_toggle", { station: station() }), true);
    const page = await browser.newPage({ viewport: { width: 1280, height: 760 }, timezoneId: "Europe/Berlin" });
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.clock.install({ time: wallStart * 1000 + (Date.now() - realStart) });
    await page.goto(await app.bootUrl());
    await page.click('[data-nav="favorites"]');
    const row = page.locator('[data-station-id="sched-show"]').first();
    // The preset is the next full hour of the page's clock when the editor opens: 14:00 on a quiet
    // machine. A busy one may take longer than the 30 s to get here, so the minute planned below
    // follows the page's clock rather than the preset.
    const openedAt = await page.evaluate(() => Date.now());
    await row.locator('[data-id="station-schedule"]').click();
    const preset = await page.inputValue('[data-id="sniper-start"]');
    const shownAt = await page.evaluate(() => Date.now());
    assert.ok([openedAt, shownAt].some((t) => preset === berlinMinute(Math.ceil((t + 1) / 3600000) * 3600)), `preset ${preset}`);
    const slot = Math.ceil((shownAt / 1000 + 20) / 60) * 60;
    await page.fill('[data-id="sniper-start"]', berlinMinute(slot));
    await page.fill('[data-id="sniper-end"]', berlinMinute(slot + 60).slice(11));
    await page.selectOption('[data-id="sniper-mode"]', "fullShow");
    await page.click('[data-id="sniper-plan"]');
    await page.waitForSelector('[data-id="panel-schedules"] [data-id="schedule-row"]');
    const planned = await app.invoke("sniper_items");
    assert.deepEqual(planned.map((e) => [e.start, e.end, e.repeatRule]), [[slot, slot + 60, "none"]]);

    // A weekly slot every two weeks reads so in its row; its cancel button removes it.
    await row.locator('[data-id="station-schedule"]').click();
    await page.fill('[data-id="sniper-start"]', "2026-05-13T20:00");
    await page.fill('[data-id="sniper-end"]', "21:00");
    await page.selectOption('[data-id="sniper-repeat"]', "weekly");
    await page.selectOption('[data-id="sniper-interval"]', "2");
    await page.click('[data-id="sniper-plan"]');
    const weekly = page.locator('[data-id="panel-schedules"] [data-id="schedule-row"]').nth(1);
    await waitFor("the weekly row", async () => (await weekly.locator('[data-id="schedule-description"]').textContent().catch(() => "")) === "every 2 weeks · Wednesday  20:00–21:00");
    await weekly.locator('[data-id="schedule-cancel"]').click();
    await waitFor("the weekly entry removed", async () => (await app.invoke("sniper_items")).length === 1);

    // The slot records its minute and its row goes when it has ended.
    await waitFor("the recording", async () => (await app.invoke("recording_sessions")).some((s) => s.scheduled), 120000);
    const startSeen = Date.now();
    await waitFor("the recording's end", async () => (await app.invoke("recording_sessions")).length === 0, 90000);
    const files = await waitFor("the file", () => (audioFiles(app).length ? audioFiles(app) : null), 20000);
    await assertSlotRecorded(files[0], earlier, startSeen);
    await waitFor("the row gone", async () => (await page.locator('[data-id="schedule-row"]').count()) === 0, 30000);
    assert.deepEqual(await app.invoke("sniper_items"), []);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await app.stop();
  }
});
