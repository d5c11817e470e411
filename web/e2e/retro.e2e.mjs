// Retro saves against a real Icecast (no burst on connect, so the buffer starts when the
// station is attached), through the command client: a mount without titles saves its buffer
// at once; a mount with announced titles saves the playing song once the next one starts;
// a save in the first song after attaching misses its start; a cancel leaves no file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { RunningApp, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs, probeDuration, streamTitle } from "./icecast.mjs";

let icecast;
let songs;
let app;
let events;

before(async () => {
  icecast = await new IcecastServer({ burst: false }).start();
  songs = makeSongs(icecast.folder);
  app = await new RunningApp().start();
  events = await app.watchEvents();
});

after(async () => {
  events?.close();
  await app?.stop();
  await icecast?.stop();
});

const station = (id, mount) => ({ id, name: `Retro ${id}`, streamUrl: icecast.url(mount), country: "", bitrate: 128, codec: "MP3" });

function retroFiles() {
  const tmp = path.join(app.root, "Music", "Wavecask", "Radio", "tmp");
  return existsSync(tmp) ? readdirSync(tmp).filter((n) => n.startsWith(".retro_")) : [];
}

// The first event after `from` (an index into the event list) that passes `test`.
function eventAfter(from, what, test, timeoutMs = 60000) {
  return events.waitFor(what, (e) => events.events.indexOf(e) >= from && test(e), timeoutMs);
}
const toastAfter = (from, kind, timeoutMs) =>
  eventAfter(from, `the "${kind}" toast`, (e) => e.event === "retro-toast" && e.payload.kind === kind, timeoutMs);
const stateAfter = (from, what, test) => eventAfter(from, what, (e) => e.event === "retro-state" && test(e.payload));

// The start of a song the feed plays, not one of `skip`, at most 20 s into it: the one playing
// now when it fits, else the next that does.
async function songToAimAt(feed, skip) {
  return waitFor("a song to save", () => {
    const start = feed.titles.at(-1);
    return start && !skip.has(start.title) && feed.streamTime - start.at <= 20 ? start : null;
  }, 180000);
}

async function radioRows() {
  return (await app.invoke("library_tracks")).filter((t) => t.source === "radio");
}

test("a mount without titles: the buffer since attaching, named by the station and the time", async () => {
  const feed = icecast.feed("/plain", songs, { readrate: 2, titles: false });
  try {
    await feed.waitForStreamTime(3);
    const s = station("plain", "/plain");
    const from = events.events.length;
    // The buffer begins between the attach call and the ready state's arrival, and ends between
    // the save call and the saving state's arrival: a busy machine widens both spans, so the
    // stream time at each edge bounds what the file may hold.
    const attachCalledAt = feed.streamTime;
    await app.invoke("retro_attach", { station: s });
    await stateAfter(from, "the buffer ready", (p) => p.stationId === s.id && p.availability === "ready");
    const attachedAt = feed.streamTime;
    await feed.waitForStreamTime(attachedAt + 40);
    const savedAt = feed.streamTime;
    assert.equal(await app.invoke("retro_save", { stationId: s.id }), true);
    await stateAfter(from, "the saving state", (p) => p.job?.phase === "saving");
    const savingAt = feed.streamTime;
    const phases = [];
    const saved = await toastAfter(from, "saved");
    // The toast goes out before the job's state changes to "saved".
    await stateAfter(from, "the saved state", (p) => p.job?.phase === "saved");
    for (const e of events.events.slice(from)) {
      const phase = e.event === "retro-state" ? e.payload.job?.phase : undefined;
      if (phase && phases.at(-1) !== phase) phases.push(phase);
    }
    assert.deepEqual(phases.slice(0, 3), ["capturing", "saving", "saved"]);
    assert.equal(saved.payload.title, s.name);
    const rows = await radioRows();
    assert.equal(rows.length, 1);
    assert.match(rows[0].title, new RegExp(`^${s.name} – \\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}$`));
    const seconds = probeDuration(rows[0].filePath);
    // The save takes the buffer as the application holds it: what the feed had sent but was
    // still on its way (Icecast's queue, the socket, the reader's quarter-second gathering)
    // is not in it, up to a second of wall time on a busy machine: `readrate` stream seconds.
    const inTransit = feed.readrate;
    const least = savedAt - attachedAt - inTransit;
    const most = savingAt - attachCalledAt;
    console.log(`saved ${seconds} s; attach called ${attachCalledAt}, ready ${attachedAt}, save called ${savedAt}, saving ${savingAt}`);
    assert.ok(seconds >= least - 1 && seconds <= most + 1, `${seconds} s saved, ${least}–${most} s of stream since attaching`);
  } finally {
    await feed.stop();
    await app.invoke("retro_detach");
  }
});

test("a mount with titles: the playing song whole once the next starts; the first song misses its start", async () => {
  const feed = await icecast.feed("/titled", songs).announced();
  try {
    const s = station("titled", "/titled");
    let from = events.events.length;
    await app.invoke("retro_attach", { station: s });
    const first = await stateAfter(from, "the first title", (p) => p.stationId === s.id && p.bufferTitle !== "");

    // In the song that played when the buffer began: its start is missing.
    from = events.events.length;
    assert.equal(await app.invoke("retro_save", { stationId: s.id }), true);
    const truncated = await toastAfter(from, "truncatedStart");
    assert.equal(truncated.payload.title, first.payload.bufferTitle);
    await toastAfter(from, "savedTruncated", 60000);

    // 20 s into a song: saved whole, with its tags. A job in its final phase takes a new save,
    // so the next song is aimed at as soon as the first is saved. The application saves the
    // song that plays when the save runs: on a machine so busy that the song aimed at had ended
    // by then, it rightly saved the one after, and the test aims again at a later song.
    const inLibrary = new Set([first.payload.bufferTitle]);
    let song;
    for (let attempt = 1; ; attempt++) {
      const start = await songToAimAt(feed, inLibrary);
      song = songs.find((x) => streamTitle(x) === start.title);
      await feed.waitForStreamTime(start.at + 20);
      from = events.events.length;
      assert.equal(await app.invoke("retro_save", { stationId: s.id }), true);
      const end = await eventAfter(from, "the save's end",
        (e) => e.event === "retro-toast" && e.payload.kind !== "truncatedStart", 90000);
      if (end.payload.title === start.title) {
        assert.equal(end.payload.kind, "saved");
        break;
      }
      const after = songs[(songs.indexOf(song) + 1) % songs.length];
      assert.equal(end.payload.title, streamTitle(after), `aimed at ${start.title}`);
      assert.ok(attempt < 3, `${attempt} saves each ran after the song aimed at had ended`);
      console.log(`the save aimed at ${start.title} ran in the next song`);
      inLibrary.add(end.payload.title);
    }
    const row = (await radioRows()).find((t) => t.title === song.title);
    assert.ok(row, "the song's library row");
    assert.equal(row.artist, song.artist);
    // The song runs from its title's arrival to the next title's, each within a metadata
    // interval of its start; the feed runs at four times real time, so a busy machine that
    // held back a title request moved that title by a few stream seconds: the most the feed
    // sent a title after its song start counts too.
    const seconds = probeDuration(row.filePath);
    const late = feed.titlesLate();
    assert.ok(Math.abs(seconds - song.duration) <= 2 + late, `${seconds} s of a ${song.duration} s song (titles sent up to ${late.toFixed(2)} s late)`);

    // A cancel while capturing: a toast, and no file left. The save starts with a song, so its
    // capture lasts that song, longer than the cancel takes to arrive on a busy machine.
    await stateAfter(events.events.length, "the job cleared", (p) => p.job === null);
    const playing = (await app.invoke("retro_state")).bufferTitle;
    await stateAfter(events.events.length, "a song start", (p) => p.bufferTitle !== playing && p.job === null);
    from = events.events.length;
    assert.equal(await app.invoke("retro_save", { stationId: s.id }), true);
    await stateAfter(from, "capturing", (p) => p.job?.phase === "capturing");
    assert.equal(await app.invoke("retro_cancel"), null);
    await toastAfter(from, "cancelled");
    assert.deepEqual(retroFiles(), []);
  } finally {
    await feed.stop();
    await app.invoke("retro_detach");
  }
});
