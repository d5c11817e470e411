// The library and the station catalogue of the running application, reached through the
// command client: a scan of the music folder, the watcher seeing a new file, and a directory
// search whose exact query the fake directory logs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, waitFor } from "./harness.mjs";

let app;
let directory;
const queries = [];

function tone(file, seconds) {
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=330:duration=${seconds}`,
    "-metadata", `title=${path.parse(file).name}`, file]);
}

before(async () => {
  directory = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    queries.push(`${url.pathname}?${url.search.slice(1)}`);
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify([{
      stationuuid: "s-1", name: "Rock FM", url_resolved: "http://127.0.0.1:9/rock", country: "Germany",
      bitrate: 128, codec: "MP3", favicon: "", geo_lat: null, geo_long: null,
    }]));
  });
  await new Promise((resolve) => directory.listen(0, "127.0.0.1", resolve));

  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  const music = path.join(root, "Music", "Wavecask");
  mkdirSync(path.join(music, "Mix"), { recursive: true });
  for (const name of ["one", "two", "three"]) tone(path.join(music, "Mix", `${name}.mp3`), 1);
  tone(path.join(music, "single.mp3"), 1);
  app = new RunningApp({ root });
  const services = path.join(root, "AppData", "Wavecask", "services.json");
  writeFileSync(services, JSON.stringify({ radioDirectory: `http://127.0.0.1:${directory.address().port}` }));
  await app.start();
});

after(async () => {
  await app?.stop();
  directory?.close();
});

test("a scan files the music folder, with playlists from its first-level folders", async () => {
  // The start-up rescan files the four files; a scan afterwards finds nothing new.
  await waitFor("the start-up scan", async () => (await app.invoke("library_tracks")).length === 4, 20000);
  // A scan asked for while another still runs answers zeros; ask again until this one ran.
  const again = await waitFor("a scan of its own", async () => {
    const r = await app.invoke("library_scan");
    return r.total === 4 ? r : null;
  }, 20000);
  assert.deepEqual(again, { added: 0, removed: 0, total: 4 });
  const playlists = await app.invoke("library_playlists");
  assert.deepEqual(playlists.map((p) => p.name), ["Mix"]);
  // Names that would reach the music folder or its parent never remove a file.
  for (const name of ["..", ".", ""]) {
    await app.cli("delete_playlist", JSON.stringify({ id: 999999, name }));
  }
  assert.equal((await app.invoke("library_tracks")).length, 4);
});

test("a file copied into the music folder is announced by the watcher", async () => {
  const events = await app.watchEvents();
  try {
    const source = path.join(app.root, "new.mp3");
    tone(source, 1);
    copyFileSync(source, path.join(app.root, "Music", "Wavecask", "new.mp3"));
    const change = await events.waitFor("library-changed",
      (e) => e.event === "library-changed" && e.payload?.added === 1, 30000);
    assert.ok(change);
    assert.equal((await app.invoke("library_tracks")).length, 5);
  } finally {
    events.close();
  }
});

test("a station search sends the directory its exact query", async () => {
  const stations = await app.invoke("station_search", { query: "Rock FM", offset: 0 });
  assert.equal(stations[0].name, "Rock FM");
  assert.ok(queries.some((q) => q.endsWith("?name=Rock%20FM&limit=40&offset=0&hidebroken=true&order=clickcount&reverse=true")),
    queries.join("\n"));
});
