// Stations in the player against real servers on 127.0.0.1: an Icecast mount that plays and
// is reconnected after its source restarts, an HTTPS station with a self-signed certificate
// played through the loopback proxy, and the sleep timer's power-off reaching a login manager
// of the test's own (on a private bus) only after the recordings have stopped.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { RunningApp, buildDir, launchBrowser, waitFor } from "./harness.mjs";
import { IcecastServer, makeSongs } from "./icecast.mjs";

const folder = mkdtempSync(path.join(tmpdir(), "wavecask-streams-"));
let icecast;
let songs;
let logind;
const logindLines = [];
let https;
let httpsPort;
let app;
let browser;
let page;
const problems = [];

// A line-reading child: resolves the first line that `match` accepts.
function lineOf(child, lines, match, what) {
  let pending = "";
  child.stdout.on("data", (d) => {
    pending += d;
    const parts = pending.split("\n");
    pending = parts.pop();
    for (const line of parts) lines.push({ line, at: Date.now() });
  });
  return waitFor(what, () => lines.find((l) => match(l.line))?.line, 30000);
}

before(async () => {
  icecast = await new IcecastServer().start();
  songs = makeSongs(icecast.folder, { seconds: 20 });

  logind = spawn(path.join(buildDir, "tests/fake_logind"), [path.join(folder, "bus"), "--lid"], { stdio: ["pipe", "pipe", "inherit"] });
  const bus = (await lineOf(logind, logindLines, (l) => l.startsWith("bus "), "the fake logind")).slice(4);

  // HTTPS with a certificate no browser accepts, serving a tone.
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path.join(folder, "key.pem"),
    "-out", path.join(folder, "cert.pem"), "-days", "1", "-subj", "/CN=wrong.example"], { stdio: "ignore" });
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=500:sample_rate=44100:d=60",
    "-c:a", "libmp3lame", "-b:a", "128k", path.join(folder, "tone.mp3")]);
  writeFileSync(path.join(folder, "serve.py"), `import http.server, ssl, sys, os
os.chdir(sys.argv[1])
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        print("request", self.path, flush=True)
httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain('cert.pem', 'key.pem')
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
print("port", httpd.server_address[1], flush=True)
httpd.serve_forever()
`);
  https = spawn("python3", [path.join(folder, "serve.py"), folder], { stdio: ["ignore", "pipe", "ignore"] });
  httpsPort = Number((await lineOf(https, (https.lines = []), (l) => l.startsWith("port "), "the HTTPS server")).slice(5));

  app = await new RunningApp({ env: { WAVECASK_TEST_SYSTEM_BUS: bus } }).start();
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.clock.install();
  await page.goto(await app.bootUrl());
  await page.waitForSelector('#player-bar [data-id="play"]');
  await page.waitForFunction(() => typeof globalThis.wavecaskPlayer?.state === "function");
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await icecast?.stop();
  logind?.stdin.end();
  https?.kill();
  rmSync(folder, { recursive: true, force: true });
});

const state = () => page.evaluate(() => globalThis.wavecaskPlayer.state());

async function playStation(station) {
  assert.equal(await app.invoke("tray_command", { command: { action: "playStation", station } }), null);
  await waitFor("the station", async () => (await state()).station === station.id);
}

// Playing, not loading, and the element's time beyond `seconds` (real time: the page clock
// only governs the page's timers).
function heard(seconds) {
  return waitFor(`${seconds} s of the stream`, async () => {
    const s = await state();
    return s.playing && !s.loading && s.currentTime > seconds ? s : null;
  }, 30000);
}

// Moves the page's clock on by the real time since the last call. The reconnection runs on the
// page's timers, and so does the stall watch, which connects again once a playing stream's time
// has stood still for 12 s: moved on a second at every look, the page's time ran some ten times
// faster than the stream, and on a busy machine every reconnection was cut off before it had
// started to play.
function pageClockFollowsRealTime() {
  let last = Date.now();
  return async () => {
    const now = Date.now();
    await page.clock.runFor(now - last);
    last = now;
  };
}

test("an Icecast station plays and is reconnected after its source restarts", async () => {
  const station = { id: "e2e-ice", name: "Harness FM", streamUrl: icecast.url("/play"), country: "", favicon: null };
  const feed = icecast.feed("/play", songs, { readrate: 1 });
  await waitFor("the mount", async () => (await fetch(`http://127.0.0.1:${icecast.port}/status-json.xsl`).then((r) => r.text())).includes("/play"));
  await playStation(station);
  await heard(1.5);
  await feed.stop();
  const moveOn = pageClockFollowsRealTime();
  await waitFor("the reconnection attempt", async () => {
    await moveOn();
    return (await state()).loading;
  }, 40000);
  feed.start();
  await waitFor("the mount again", async () => (await fetch(`http://127.0.0.1:${icecast.port}/status-json.xsl`).then((r) => r.text())).includes("/play"));
  let last = null;
  await waitFor("the reconnected stream", async () => {
    await moveOn();
    const s = (last = await state());
    return s.playing && !s.loading && s.currentTime > 1;
  }, 90000).catch((error) => {
    throw new Error(`${error.message}; the player last said ${JSON.stringify(last)}`);
  });
  await feed.stop();
  assert.deepEqual(problems, []);
});

test("an HTTPS station with a self-signed certificate plays through the loopback proxy", async () => {
  const station = { id: "e2e-tls", name: "TLS FM", streamUrl: `https://127.0.0.1:${httpsPort}/tone.mp3`, country: "", favicon: null };
  const engine = await app.invoke("engine_for_station", { stationId: station.id });
  assert.equal(await app.invoke("set_engine_for_station", { stationId: station.id, value: { ...engine, allowInvalidCerts: true } }), null);
  assert.match(await app.invoke("station_playback_url", { station }), /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
  await playStation(station);
  await heard(1.5);
  // The server's log reaches the test through its output pipe, apart from the sound.
  await waitFor("the HTTPS server's request line", () => https.lines.some((l) => l.line === "request /tone.mp3"), 30000);
  assert.deepEqual(problems, []);
});

test("with the lid option on, a recording holds logind's lid lock until it stops", async () => {
  const off = { available: true, managed: false, enabled: false, active: false, modernStandby: false, error: false };
  assert.deepEqual(await app.invoke("lid_status"), off);
  // The switch in the settings view, shown because the back end reports a lid.
  await page.click('[data-nav="settings"]');
  await page.waitForSelector('[data-view="settings"]');
  await page.click('[data-tab="recordings"]');
  await page.click('[data-id="lid-toggle"]');
  await waitFor("the lid option on", async () => (await app.invoke("lid_status")).enabled === true);
  const station = { id: "e2e-lid", name: "Lid FM", streamUrl: icecast.url("/lid"), country: "", bitrate: 128, codec: "MP3" };
  const feed = icecast.feed("/lid", songs, { readrate: 1 });
  await waitFor("the mount", async () => (await fetch(`http://127.0.0.1:${icecast.port}/status-json.xsl`).then((r) => r.text())).includes("/lid"));
  assert.equal(await app.invoke("recording_start", { station, fullShowTitle: null }), null);
  const inhibit = await waitFor("the lid lock", () => logindLines.find((l) => l.line.startsWith("call Inhibit")), 20000);
  assert.match(inhibit.line, /^call Inhibit \('handle-lid-switch', 'Wavecask Studio', '[^']+', 'block'\)$/);
  assert.equal((await app.invoke("lid_status")).active, true);
  assert.equal(await app.invoke("recording_stop", { stationId: "e2e-lid" }), null);
  await waitFor("the lid given back", () => logindLines.find((l) => l.line === "released 1"), 40000);
  assert.deepEqual(await app.invoke("lid_set_enabled", { enabled: false }), off);
  await feed.stop();
});

test("the sleep timer's shutdown reaches logind after the recordings stop", async () => {
  const station = { id: "e2e-rec", name: "Recorded FM", streamUrl: icecast.url("/rec"), country: "", bitrate: 128, codec: "MP3" };
  const feed = icecast.feed("/rec", songs, { readrate: 1 });
  await waitFor("the mount", async () => (await fetch(`http://127.0.0.1:${icecast.port}/status-json.xsl`).then((r) => r.text())).includes("/rec"));
  assert.equal(await app.invoke("recording_start", { station, fullShowTitle: null }), null);
  await waitFor("the recording", async () => (await app.invoke("recording_sessions")).length === 1);

  await page.click('#player-bar [data-id="sleep"]');
  await page.click('[data-id="sleep-shutdown"]');
  await page.click('#player-bar [data-id="sleep"]');
  await page.click('[data-id="sleep-15"]');
  await page.clock.fastForward("15:01");
  const wall = await waitFor("the wall message", () => logindLines.find((l) => l.line.startsWith("call SetWallMessage")), 40000);
  const sessions = await app.invoke("recording_sessions");
  assert.deepEqual(sessions, []);
  assert.equal(wall.line, "call SetWallMessage ('Wavecask Studio: Sleep timer', true)");
  const scheduled = await waitFor("the shutdown", () => logindLines.find((l) => l.line.startsWith("call ScheduleShutdown")));
  const m = /^call ScheduleShutdown \('poweroff', (?:uint64 )?(\d+)\)$/.exec(scheduled.line);
  assert.ok(m, scheduled.line);
  const inSeconds = (Number(m[1]) / 1000 - scheduled.at) / 1000;
  assert.ok(inSeconds > 55 && inSeconds <= 61, `power-off in ${inSeconds} s`);
  assert.equal((await page.evaluate(() => globalThis.wavecaskPlayer.sleep())).endsAt, null);
  await feed.stop();
  assert.deepEqual(problems, []);
});

test("the lid lock ends with the application, also when it is killed", async () => {
  await app.invoke("lid_set_enabled", { enabled: true });
  const station = { id: "e2e-lid-kill", name: "Lid FM", streamUrl: icecast.url("/lid2"), country: "", bitrate: 128, codec: "MP3" };
  const feed = icecast.feed("/lid2", songs, { readrate: 1 });
  await waitFor("the mount", async () => (await fetch(`http://127.0.0.1:${icecast.port}/status-json.xsl`).then((r) => r.text())).includes("/lid2"));
  assert.equal(await app.invoke("recording_start", { station, fullShowTitle: null }), null);
  await waitFor("the second lid lock", () => logindLines.filter((l) => l.line.startsWith("call Inhibit")).length === 2, 20000);
  app.child.kill("SIGKILL");
  await waitFor("the lid given back by the killed process", () => logindLines.find((l) => l.line === "released 2"), 30000);
  await feed.stop();
});
