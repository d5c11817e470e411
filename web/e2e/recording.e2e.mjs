// Radio recording against a real Icecast: a mount fed with three songs in a loop, its titles
// announced at every song start, recorded by the running application through the command
// client. The feed runs at four times real speed, so 3.5 minutes of stream pass in under a
// minute.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, waitFor } from "./harness.mjs";
import {
  IcecastServer, listenIcy, makeSongs, probeDuration, songStartsIn, streamBytesPerSecond, streamTitle,
} from "./icecast.mjs";

let icecast;
let songs;
let app;

before(async () => {
  icecast = await new IcecastServer().start();
  songs = makeSongs(icecast.folder);
  app = await new RunningApp().start();
});

after(async () => {
  await app?.stop();
  await icecast?.stop();
});

function tags(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format_tags=title,artist,album", "-of", "json", file],
    { encoding: "utf8" });
  return JSON.parse(out).format.tags ?? {};
}

function filesBelow(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

test("the fed mount carries each title where its song starts", async () => {
  const feed = await icecast.feed("/check", songs).announced();
  const heard = await listenIcy(icecast.url("/check"), 130 * streamBytesPerSecond);
  await feed.stop();
  assert.equal(heard.contentType, "audio/mpeg");

  const changes = heard.titles.filter((t, i, all) => t.title && (i === 0 || t.title !== all[i - 1].title));
  assert.deepEqual(changes.map((c) => c.title), songs.map(streamTitle));

  // A title reaches listeners at the first metadata block after the server took it: never
  // before its song starts, and within one metadata interval (plus the feed's timing) after.
  // The feed runs faster than real time, so a busy machine that holds back its title request
  // for a moment moves the title by a few stream seconds: the most the feed sent a title
  // after its song start counts too.
  const late = feed.titlesLate();
  const heardFile = path.join(icecast.folder, "heard.mp3");
  writeFileSync(heardFile, heard.audio);
  const starts = songStartsIn(heardFile);
  const interval = heard.metaint / streamBytesPerSecond;
  for (const change of changes.slice(1)) {
    const at = change.offset / streamBytesPerSecond;
    const start = starts.find((s) => at - s > -0.5 && at - s < interval + 0.5 + late);
    assert.ok(start !== undefined, `${change.title} at ${at} s, song starts at ${starts.join(", ")} s (titles sent up to ${late.toFixed(2)} s late)`);
  }
});

test("a recording of 3.5 minutes stores the complete songs, named, tagged and in the library", async (t) => {
  const station = {
    id: "e2e-icecast", name: "Harness FM", streamUrl: icecast.url("/live"), country: "", bitrate: 128, codec: "MP3",
  };
  const events = await app.watchEvents();
  try {
    const feed = await icecast.feed("/live", songs).announced();
    assert.equal(await app.invoke("recording_start", { station, fullShowTitle: null }), null);
    await feed.waitForStreamTime(210);
    assert.equal(await app.invoke("recording_stop", { stationId: station.id }), null);

    // The session shows up in an update, and the last update after it is the empty list.
    const updates = () => events.events.filter((e) => e.event === "recording-update").map((e) => e.payload);
    await events.waitFor("the session in recording-update", (e) => e.event === "recording-update" &&
      e.payload.some((s) => s.station.id === station.id), 30000);
    await events.waitFor("the final recording-update", () => {
      const all = updates();
      const seen = all.findIndex((p) => p.length > 0);
      return seen >= 0 && all.at(-1).length === 0 && all.length > seen + 1;
    }, 120000);
    await feed.stop();
    assert.deepEqual(updates().at(-1), []);
    assert.deepEqual(await app.invoke("recording_sessions"), []);

    // Tracks that ended before the stop are filed in the background and may still be on their
    // way; every part file goes once its track is filed.
    const radio = path.join(app.root, "Music", "Wavecask", "Radio");
    const tmp = path.join(radio, "tmp");
    await waitFor("the part files to go", () => filesBelow(tmp).length === 0, 60000)
      .catch(() => assert.deepEqual(filesBelow(tmp), [], "part files are gone after the last track"));
    const files = filesBelow(radio).filter((f) => !f.startsWith(tmp + path.sep)).sort();

    // The last track's event may still be on its way when its part file has gone.
    const savedEvents = () => events.events.filter((e) => e.event === "recording-saved").map((e) => e.payload);
    await waitFor("an event for every filed track", () => savedEvents().length >= files.length).catch(() => {});
    const saved = savedEvents();
    assert.ok(saved.length >= 2, `${saved.length} recording-saved events`);
    assert.deepEqual(saved.map((t) => t.filePath).sort(), files);
    const allRows = await app.invoke("library_tracks");
    assert.ok(allRows.every((t) => !t.filePath?.startsWith(tmp + path.sep)), "no part file in the library");
    const rows = allRows.filter((t) => t.source === "radio");
    assert.deepEqual(rows.map((t) => t.filePath).sort(), files);

    // Default name pattern: the stream title. Tags: the title split at " - ", the station
    // as album (online lookups find nothing here).
    let complete = 0;
    const measured = [];
    for (const file of files) {
      const song = songs.find((s) => path.basename(file) === `${streamTitle(s)}.mp3`);
      assert.ok(song, `${file} is named after a stream title`);
      assert.equal(path.dirname(file), radio);
      assert.deepEqual(tags(file), { title: song.title, artist: song.artist, album: station.name });
      const row = rows.find((t) => t.filePath === file);
      assert.equal(row.title, song.title);
      assert.equal(row.artist, song.artist);
      assert.equal(row.album, station.name);
      assert.equal(row.station, station.name);
      assert.ok(saved.find((t) => t.filePath === file).id > 0);
      const duration = probeDuration(file);
      measured.push(`${path.basename(file)}: ${duration.toFixed(2)} s`);
      if (Math.abs(duration - song.duration) <= 2) complete++;
    }
    const late = feed.titles.slice(0, 6).map((title) => `${title.title} ${(title.sentAt - title.at).toFixed(2)} s late`);
    t.diagnostic(`${measured.join(", ")}; titles: ${late.join(", ")}`);
    assert.ok(complete >= 2, `${complete} complete songs: ${measured.join(", ")}; titles: ${late.join(", ")}`);
  } finally {
    events.close();
  }
});
