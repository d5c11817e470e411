// Hostile calls against the running application, by hand: `node bench/hostile_calls.mjs
// [--rounds N] [--only 1|2|3]` after a build. Three measurements:
//  1. Every inline command with its largest argument (a message just under the socket's 16 MB
//     limit) while a second socket asks app_info again and again: the slowest app_info answer
//     (goal: under 50 ms).
//  2. About 2,000 calls with hostile arguments across the command table (nesting, lone
//     surrogates, wrong types, huge numbers, some 10 MB strings): resident memory at the start,
//     at its peak and at the end (goal: the end within 50 MB of the start), and that every call
//     was answered exactly once.
//  3. Giant texts offered to every store that keeps outside text (10 MB, and just above the
//     bound), and the long lists of favorite_stations_move and config_export: how each is
//     answered, then a favourite toggle and app_info against their cost before (goals: app_info
//     under 50 ms; the toggle within its cost before, measured as median against median).
import { readFileSync } from "node:fs";
import path from "node:path";
import { RunningApp, sourceDir } from "../web/e2e/harness.mjs";
import { ClientSocket, residentBytes } from "../web/e2e/client-socket.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 12;
const only = option("--only");
const table = JSON.parse(readFileSync(path.join(sourceDir, "src/app/commands.json"), "utf8")).commands;
// Commands that end the process or reach the desktop outside the test root.
const skipped = new Set(["system_shutdown", "tray_quit", "update_install", "reveal_in_explorer", "open_sound_settings",
  "dl_open", "dl_reveal", "mediathek_open_folder", "open_url", "open_external", "app_restart"]);
const limit = 16 << 20;
const mb = (bytes) => (bytes / (1 << 20)).toFixed(0);

// The largest value of the argument's type that fits the message.
function largest(type, room) {
  if (type === "text") return JSON.stringify("x".repeat(room - 2));
  if (type.startsWith("array of") && /int|uint|float/.test(type)) {
    const n = Math.floor(room / 9);
    return "[" + Array.from({ length: n }, (_, i) => 10_000_000 + i).join(",") + "]";
  }
  if (type.startsWith("array of")) return "[" + Array.from({ length: Math.floor(room / 4) }, () => '""').join(",") + "]";
  if (type.startsWith("map")) {
    return "{" + Array.from({ length: Math.floor(room / 14) }, (_, i) => `"k${String(i).padStart(7, "0")}":"t"`).join(",") + "}";
  }
  return "[" + Array.from({ length: Math.floor(room / 2) }, () => "1").join(",") + "]";
}

const app = await new RunningApp().start();
const socket = await ClientSocket.open(app.sessionFile);
const prober = await ClientSocket.open(app.sessionFile);
try {
  if (only === undefined || only === "1") console.log("1. app_info while each inline command runs with its largest argument");
  let worst = 0;
  for (const command of only === "2" || only === "3" ? [] : table) {
    if (command.kind !== "inline" || skipped.has(command.name) || command.args.length === 0) continue;
    for (const arg of command.args) {
      const args = `{"${arg.key}":${largest(arg.type, limit - 200)}}`;
      const big = socket.invokeRaw(command.name, args);
      let slowest = 0;
      let done = false;
      big.then(() => { done = true; });
      while (!done) {
        const started = performance.now();
        await prober.invoke("app_info");
        slowest = Math.max(slowest, performance.now() - started);
      }
      const answer = await big;
      worst = Math.max(worst, slowest);
      console.log(`  ${command.name}.${arg.key}: app_info at most ${slowest.toFixed(1)} ms (${answer.ok ? "ok" : answer.error.slice(0, 60)})`);
    }
  }
  if (only === undefined || only === "1") console.log(`  slowest app_info: ${worst.toFixed(1)} ms (goal < 50 ms)`);

  if (only === "1") process.exit(0);
  if (only === "3" || only === undefined) await storedGiantTexts(socket, prober, app);
  if (only === "3") process.exit(0);
  console.log("2. hostile calls");
  const deep = '{"a":'.repeat(100_000) + "1" + "}".repeat(100_000);
  const tenMegabytes = JSON.stringify("x".repeat(10 << 20));
  const values = [deep, '"\\udcff\\ud800"', "1e400", "-1", "18446744073709551616", "[]", "{}", "null", '"x"', "1.5"];
  const start = residentBytes(app.child.pid);
  let peak = start;
  let calls = 0;
  let unanswered = 0;
  for (let round = 0; round < rounds; round++) {
    for (const command of table) {
      if (skipped.has(command.name)) continue;
      const value = round % 6 === 5 && command.name.length % 7 === 0 ? tenMegabytes : values[(round + calls) % values.length];
      const keys = command.args.length ? command.args.map((a) => a.key) : ["x"];
      // One 10 MB text per message at most: the socket closes on a message over 16 MB.
      const args = "{" + keys.map((k, i) => `"${k}":${i === 0 || value !== tenMegabytes ? value : "1"}`).join(",") + "}";
      calls++;
      try {
        await Promise.race([socket.invokeRaw(command.name, args),
          new Promise((_, reject) => setTimeout(() => reject(new Error("late")), 20_000))]);
      } catch {
        unanswered++;
      }
      if (socket.closed) throw new Error(`the socket closed at call ${calls} (${command.name})`);
      peak = Math.max(peak, residentBytes(app.child.pid));
    }
  }
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const end = residentBytes(app.child.pid);
  const twice = [...socket.results.values()].filter((r) => r.count !== 1).length;
  console.log(`  ${calls} calls, ${unanswered} unanswered within 20 s, ${twice} answered more than once`);
  console.log(`  resident: ${mb(start)} MB at the start, ${mb(peak)} MB at the peak, ${mb(end)} MB at the end ` +
    `(goal: end within 50 MB of the start: ${end - start < 50 << 20 ? "met" : "missed"})`);
} finally {
  socket.close();
  prober.close();
  await app.stop();
}

// Median milliseconds of `times` runs of `call`.
async function median(times, call) {
  const spent = [];
  for (let i = 0; i < times; i++) {
    const started = performance.now();
    await call();
    spent.push(performance.now() - started);
  }
  spent.sort((a, b) => a - b);
  return spent[Math.floor(spent.length / 2)];
}

async function storedGiantTexts(socket, prober, app) {
  console.log("3. giant texts offered to the stores");
  const station = (over = {}) => ({ id: "bench-station", name: "Bench", streamUrl: "http://127.0.0.1:9/s", ...over });
  const toggleTwice = async () => {
    for (let i = 0; i < 2; i++) {
      const r = await socket.invoke("favorite_stations_toggle", { station: station() });
      if (!r.ok) throw new Error(`favourite toggle failed: ${r.error}`);
    }
  };
  const appInfo = async () => {
    const r = await prober.invoke("app_info");
    if (!r.ok) throw new Error(`app_info failed: ${r.error}`);
  };
  // The slowest app_info of `times` calls alone, and of calls sent while a toggle runs (the
  // inline commands run one after another, so these wait for one favourites write).
  const slowest = async (times, during) => {
    let worst = 0;
    for (let i = 0; i < times; i++) {
      const running = during?.();
      const started = performance.now();
      await appInfo();
      worst = Math.max(worst, performance.now() - started);
      await running;
    }
    return worst;
  };
  const toggleBefore = await median(21, toggleTwice);
  const infoBefore = await slowest(50);
  const infoTogglingBefore = await slowest(20, toggleTwice);
  const settingsBefore = await median(11, () => socket.invoke("set_settings", { value: { engine: {} } }));

  const playlist = (await socket.invoke("create_playlist", { name: "bench" })).value;
  const sizes = [["10 MB", 10 << 20], ["8 KB + 1", (8 << 10) + 1]];
  for (const [label, size] of sizes) {
    const t = "x".repeat(size);
    const started = performance.now();
    await socket.invoke("app_info", { x: t });
    console.log(`  ${label} app_info with the text unread (what reading the message costs): ${(performance.now() - started).toFixed(0)} ms`);
    const u = "http://127.0.0.1:9/" + t;
    const cases = [
      ["set_engine_for_station", { stationId: t, value: {} }],
      ["favorite_stations_toggle", { station: station({ id: "g1", name: t }) }],
      ["favorite_stations_toggle", { station: station({ id: "g2", streamUrl: u }) }],
      ["favorite_stations_toggle", { station: station({ id: t }) }],
      ["station_update", { oldId: "g3", station: station({ id: "g3", country: t }) }],
      ["station_group_create", { name: "g", station: station({ id: "g4", codec: t }) }],
      ["station_logo_set", { stationId: t, logo: "https://127.0.0.1/logo.png" }],
      ["rename_track", { id: 1, newTitle: t }],
      ["create_playlist", { name: t }],
      ["add_youtube_entry", { playlistId: playlist, videoId: "aaaaaaaaaaa", title: t, artist: "a", duration: 1 }],
      ["wishlist_add", { artist: t, title: "t" }],
      ["wishlist_add", { artist: "a", title: t }],
      ["sniper_add", { item: { id: "s1", station: station({ name: t }), start: 0, end: 60, repeat: "once" } }],
      ["broadcast_add_station", { station: { id: "b1", name: t, streamUrl: "http://127.0.0.1:9/b" } }],
      ["podcast_remember", { show: { id: "p1", name: t, author: "a", feedUrl: "http://127.0.0.1:9/f" } }],
      ["dl_add", { items: [{ url: u, title: "d" }] }],
      ["set_settings", { value: { engine: {}, namePattern: t } }],
      ["save_tags", { id: 1, filePath: "/nowhere.mp3", title: t, artist: "a", album: "b" }],
      ["recording_start", { station: station({ id: "r1", name: t }), fullShowTitle: null }],
      ["reveal_in_explorer", { filePath: t }],
    ];
    for (const [cmd, args] of cases) {
      const started = performance.now();
      const r = await socket.invoke(cmd, args);
      const answer = r.ok ? "STORED" : r.error.slice(0, 90);
      console.log(`  ${label} ${cmd}: ${(performance.now() - started).toFixed(0)} ms, ${answer} (error text ${r.ok ? 0 : r.error.length} bytes)`);
    }
  }
  // Long lists, with reorder_entries (bounded by its playlist) and app_info carrying the same
  // list unread (what reading the message costs) as yardsticks.
  const texts = Array.from({ length: 1_000_000 }, (_, i) => `id-${i}`);
  for (const [label, cmd, args] of [
    ["1 M ids", "reorder_entries", { playlistId: playlist, orderedIds: Array.from({ length: 1_000_000 }, (_, i) => 10_000_000 + i) }],
    ["1 M ids", "favorite_stations_move", { ids: texts, to: 0 }],
    ["1 M parts", "config_export", { path: path.join(app.root, "bench-backup.json"), parts: texts, frontend: {} }],
    ["the same 1 M texts unread", "app_info", { x: texts }],
  ]) {
    const started = performance.now();
    const r = await socket.invoke(cmd, args);
    console.log(`  ${cmd} with ${label}: ${(performance.now() - started).toFixed(0)} ms (${r.ok ? "ok" : r.error.slice(0, 60)})`);
  }

  const toggleAfter = await median(21, toggleTwice);
  const settingsAfter = await median(11, () => socket.invoke("set_settings", { value: { engine: {} } }));
  const infoAfter = await slowest(50);
  const infoTogglingAfter = await slowest(20, toggleTwice);
  console.log(`  favourite toggle (two calls, median): ${toggleBefore.toFixed(1)} ms before the giant texts, ` +
    `${toggleAfter.toFixed(1)} ms after (ratio ${(toggleAfter / toggleBefore).toFixed(2)}; goal: the same cost)`);
  console.log(`  set_settings (median): ${settingsBefore.toFixed(1)} ms before, ${settingsAfter.toFixed(1)} ms after`);
  console.log(`  app_info, slowest of 50: ${infoBefore.toFixed(1)} ms before, ${infoAfter.toFixed(1)} ms after ` +
    `(goal < 50 ms: ${infoAfter < 50 ? "met" : "missed"}); slowest behind a running toggle: ` +
    `${infoTogglingBefore.toFixed(1)} ms before, ${infoTogglingAfter.toFixed(1)} ms after`);
}
