// The running application under input no page of its own sends: arguments nested beyond any
// record, strings that are not Unicode, the largest argument the socket takes, a library file
// that is not a database, and many calls with large strings.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, mkdtempSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { randomBytes } from "node:crypto";
import path from "node:path";
import { RunningApp } from "./harness.mjs";
import { ClientSocket, residentBytes } from "./client-socket.mjs";

let app;
let socket;
before(async () => {
  app = await new RunningApp().start();
  // The scheme's name in lower case: it is case-insensitive.
  socket = await ClientSocket.open(app.sessionFile, { scheme: "bearer" });
});
after(async () => {
  socket?.close();
  await app?.stop();
});

const nested = (depth, open = '{"a":', close = "}") => open.repeat(depth) + "1" + close.repeat(depth);

// The process still answers, and no call was answered twice.
async function stillServing() {
  const info = await socket.invoke("app_info");
  assert.equal(info.ok, true, JSON.stringify(info));
  assert.equal(app.child.exitCode, null);
  for (const [id, result] of socket.results) assert.equal(result.count, 1, `id ${id}`);
}

test("arguments nested a hundred thousand deep answer an error and the process keeps serving", async () => {
  const deep = await socket.invokeRaw("app_info", `{"x":${nested(100000)}}`);
  assert.equal(deep.ok, false);
  assert.match(deep.error, /^invalid args `x` for command `app_info`: nested deeper than 256 levels/);
  for (const cmd of ["tray_command", "tray_publish", "set_settings"]) {
    const r = await socket.invokeRaw(cmd, `{"value":${nested(100000, "[", "]")},"command":${nested(100000)}}`);
    assert.equal(r.ok, false, cmd);
  }
  // An emit with an id hears back; the client may not emit anyway, but the payload is read first.
  socket.sendText(`{"t":"emit","id":900001,"event":"x","payload":${nested(100000)}}`);
  assert.equal((await socket.result(900001)).ok, false);
  await stillServing();
});

test("a string that is not Unicode answers an argument error naming its key", async () => {
  const cases = [
    ["create_playlist", '{"name":"\\udcff\\ud800"}', "name"],
    ["rename_track", '{"id":1,"newTitle":"\\ud800"}', "newTitle"],
    ["set_ui_language", '{"lang":"de\\udfff"}', "lang"],
    ["favorite_stations_toggle", '{"station":{"id":"\\ud800x","name":"n","streamUrl":"u"}}', "station"],
  ];
  for (const [cmd, args, key] of cases) {
    const r = await socket.invokeRaw(cmd, args);
    assert.equal(r.ok, false, cmd);
    assert.ok(r.error.startsWith(`invalid args \`${key}\` for command \`${cmd}\`: `), r.error);
    assert.match(r.error, /surrogate/);
  }
  await stillServing();
});

test("app_info is answered while reorder_entries runs with the largest argument the socket takes", async () => {
  const playlistId = (await socket.invoke("create_playlist", { name: "Order" })).value;
  for (const title of ["a", "b", "c"])
    await socket.invoke("add_youtube_entry", { playlistId, videoId: title, title, artist: "x", duration: 1 });
  const entries = (await socket.invoke("library_playlists")).value.find((p) => p.id === playlistId).entries;
  const [a, b, c] = entries.map((e) => e.id);

  // Just under the 16 MB message limit: 1.75 million ids, the playlist's own at the end.
  const ids = Array.from({ length: 1_750_000 }, (_, i) => 10_000_000 + i);
  ids.push(c, b, a);
  const text = `{"playlistId":${playlistId},"orderedIds":[${ids.join(",")}]}`;
  assert.ok(text.length < 16 << 20, `${text.length}`);
  const other = await ClientSocket.open(app.sessionFile);
  try {
    const big = socket.invokeRaw("reorder_entries", text);
    const started = Date.now();
    const info = await other.invoke("app_info");
    const waited = Date.now() - started;
    assert.equal(info.ok, true);
    const answer = await big;
    assert.equal(answer.ok, true, answer.error);
    console.log(`app_info answered after ${waited} ms while reorder_entries ran`);
  } finally {
    other.close();
  }
  const order = (await socket.invoke("library_playlists")).value.find((p) => p.id === playlistId).entries.map((e) => e.id);
  assert.deepEqual(order, [c, b, a]);

  const texts = Object.fromEntries(Array.from({ length: 100_000 }, (_, i) => [`key.${i}`, "text"]));
  const refused = await socket.invoke("set_native_texts", { texts });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^invalid args `texts` for command `set_native_texts`: more than/);
  await stillServing();
});

test("large calls leave no memory behind", async () => {
  const before = residentBytes(app.child.pid);
  // Made once: encoding and masking each message again would cost the sender half as much as
  // the application's reading of it, which is what a busy machine has to spare.
  const big = Buffer.alloc(10 << 20, "x");
  const end = Buffer.from('"}');
  const rounds = 12;
  for (let round = 0; round < rounds; round++) {
    // One 10 MB text per message (the socket takes 16 MB), where each command reads it.
    const [cmd, key] = [["app_info", "x"], ["set_ui_language", "lang"], ["tray_publish", "state"], ["track_by_id", "id"]][round % 4];
    const r = await socket.invokeParts(cmd, [Buffer.from(`{"${key}":"`), big, end]);
    assert.equal(typeof r.ok, "boolean");
    // A refusal quotes the text in part, not all ten megabytes of it.
    if (!r.ok) assert.ok(r.error.length < 1024, `${cmd}: an error of ${r.error.length} characters`);
  }
  const after = residentBytes(app.child.pid);
  // 120 MB went through; what stays is the allocator's slack (a few MB: large blocks are
  // mapped and returned), not the inputs: a call that kept even a third of its text fails.
  assert.ok(after - before < 40 << 20, `resident ${before >> 20} MB before, ${after >> 20} MB after ${rounds} calls`);
  await stillServing();
});

test("every library command answers an error while library.sqlite is not a database, which stays as it was", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
  const data = path.join(root, "AppData", "Wavecask");
  mkdirSync(data, { recursive: true });
  const garbage = randomBytes(64 * 1024);
  writeFileSync(path.join(data, "library.sqlite"), garbage);
  const music = path.join(root, "Music", "Wavecask");
  mkdirSync(music, { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", path.join(music, "tone.mp3")]);
  const broken = await new RunningApp({ root }).start();
  try {
    const client = await ClientSocket.open(broken.sessionFile);
    try {
      for (const [cmd, args] of [["library_scan", {}], ["library_tracks", {}], ["library_playlists", {}],
        ["create_playlist", { name: "P" }], ["set_favorite", { id: 1, favorite: true }]]) {
        const r = await client.invoke(cmd, args);
        assert.equal(r.ok, false, cmd);
        assert.match(r.error, /^LIBRARY_UNAVAILABLE: /, cmd);
      }
    } finally {
      client.close();
    }
  } finally {
    await broken.stop();
    assert.deepEqual(readFileSync(path.join(data, "library.sqlite")), garbage);
    rmSync(root, { recursive: true, force: true });
  }
});
