// Sending a playlist to a receiver in Chromium. Everything runs in a network and mount
// namespace of the test's own: loopback, a private system bus, avahi-daemon, a published
// "Living Room" service and a receiver that checks each frame; the file runs itself again
// inside `unshare -n -m`.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { RunningApp, hasProgram, launchBrowser, waitFor } from "./harness.mjs";
import { ServerStarts, hasEnded, startBus } from "./own-server.mjs";

const inside = process.env.WAVECASK_PEER_NAMESPACE === "1";
const needed = ["unshare", "avahi-daemon", "avahi-publish-service", "dbus-daemon", "gdbus", "ip", "ffmpeg"];

if (!inside) {
  test("the send dialog, in a namespace of its own", (t) => {
    const missing = needed.filter((p) => !hasProgram(p));
    if (missing.length > 0 || spawnSync("unshare", ["-n", "-m", "true"]).status !== 0) {
      t.skip(`needs ${missing.join(", ") || "namespaces"}`);
      return;
    }
    // The inner run reports on its own, not to the outer test runner.
    const { NODE_TEST_CONTEXT: _outer, ...env } = process.env;
    const run = spawnSync("unshare", ["-n", "-m", process.execPath, fileURLToPath(import.meta.url)], {
      env: { ...env, WAVECASK_PEER_NAMESPACE: "1" }, stdio: "inherit", timeout: 240000,
    });
    assert.equal(run.status, 0);
  });
} else {
  // The receiver: answers `mode` ("accept" or "decline"), then checks every frame.
  const receiver = { mode: "accept", batches: [] };
  const server = net.createServer((socket) => {
    let buffer = Buffer.alloc(0);
    const batch = { offer: null, files: [], end: false, fault: "" };
    receiver.batches.push(batch);
    let expect = "offer";
    let current = null;
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (expect === "bytes") {
          const take = Math.min(buffer.length, current.size - current.got);
          current.hash.update(buffer.subarray(0, take));
          current.got += take;
          buffer = buffer.subarray(take);
          if (current.got < current.size) return;
          batch.files.push({ id: current.id, sha256: current.hash.digest("hex") });
          expect = batch.files.length === batch.offer.batch.tracks.length ? "end" : "header";
          continue;
        }
        if (buffer.length < 5) return;
        const length = buffer.readUInt32BE(1);
        if (buffer.length < 5 + length) return;
        const type = buffer[0];
        const payload = buffer.subarray(5, 5 + length).toString("utf8");
        buffer = buffer.subarray(5 + length);
        if (expect === "offer" && type === 1) {
          batch.offer = JSON.parse(payload);
          const answer = Buffer.from(JSON.stringify({ accepted: receiver.mode === "accept" }));
          const head = Buffer.alloc(5);
          head[0] = 2;
          head.writeUInt32BE(answer.length, 1);
          socket.write(Buffer.concat([head, answer]));
          expect = receiver.mode === "accept" ? "header" : "nothing";
        } else if (expect === "header" && type === 3) {
          const header = JSON.parse(payload);
          const offered = batch.offer.batch.tracks[batch.files.length];
          if (header.id !== offered.id) batch.fault ||= `header ${payload}`;
          current = { id: header.id, size: header.size, got: 0, hash: createHash("sha256") };
          expect = "bytes";
        } else if (expect === "end" && type === 4 && length === 0) {
          batch.end = true;
          expect = "nothing";
        } else {
          batch.fault ||= `frame ${type} while expecting ${expect}`;
        }
      }
    });
    socket.on("end", () => socket.end());
    socket.on("error", () => {});
  });

  let app;
  let browser;
  let page;
  let bus;
  let daemon;
  let publisher;
  let port;
  const problems = [];
  const sums = [];
  // Every command frame the page sends, to see what closing the dialog asks of the back end.
  const sentFrames = [];

  before(async () => {
    execFileSync("sh", ["-c", "ip link set lo up && ip link set lo multicast on && mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon"]);
    const root = mkdtempSync(path.join(tmpdir(), "wavecask-e2e-"));
    const socketPath = path.join(root, "system_bus");
    const config = path.join(root, "bus.conf");
    writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd"><busconfig><type>system</type><listen>unix:path=${socketPath}</listen><auth>EXTERNAL</auth><policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>`);
    ({ child: bus } = await startBus(["--nopidfile", `--config-file=${config}`]));
    process.env.DBUS_SYSTEM_BUS_ADDRESS = `unix:path=${socketPath}`;
    daemon = await new ServerStarts("avahi-daemon").start(async (own) => {
      const child = own(spawn("avahi-daemon", ["--no-drop-root", "--no-chroot", "--no-rlimits", "-s"], { stdio: "ignore" }));
      await waitFor("avahi-daemon on the bus", () => hasEnded(child) || spawnSync("gdbus", ["call", "--system", "--dest", "org.freedesktop.DBus",
        "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Avahi"], { encoding: "utf8" }).stdout?.includes("true"), 30000);
      if (hasEnded(child)) throw new Error(`avahi-daemon ended at start (${child.signalCode ?? child.exitCode})`);
      return child;
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    port = server.address().port;

    const music = path.join(root, "Music", "Wavecask");
    mkdirSync(music, { recursive: true });
    for (const [i, f] of [440, 550, 660].entries()) {
      const file = path.join(music, `tone-${i + 1}.mp3`);
      execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=${f}:d=3`, "-metadata", `title=Tone ${f}`, file]);
      sums.push(createHash("sha256").update(readFileSync(file)).digest("hex"));
    }
    app = await new RunningApp({ root }).start();
    app.ownsRoot = true;
    await waitFor("the start-up scan", async () => (await app.invoke("library_tracks")).length === 3, 30000);
    const tracks = (await app.invoke("library_tracks")).sort((a, b) => a.filePath.localeCompare(b.filePath));
    const playlist = await app.invoke("create_playlist", { name: "Mix" });
    for (const t of tracks) await app.invoke("add_track_to_playlist", { playlistId: playlist, trackId: t.id });
    publisher = spawn("avahi-publish-service", ["Living Room", "_wavecask._tcp", String(port)], { stdio: "ignore" });
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on("pageerror", (e) => problems.push(String(e)));
    page.on("websocket", (ws) => ws.on("framesent", (frame) => sentFrames.push(String(frame.payload))));
    await page.goto(await app.bootUrl());
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    for (const child of [publisher, daemon, bus]) child?.kill();

    server.close();
  });

  async function openFromPlaylist() {
    const entry = page.locator("#sidebar .nav-item", { hasText: "Mix" });
    await entry.waitFor();
    await entry.click({ button: "right" });
    await page.locator('[data-id="playlist-send"]').click();
    await page.waitForSelector('[data-id="send-dialog"]');
  }

  test("a playlist goes to the receiver found on the network", async () => {
    await openFromPlaylist();
    const device = page.locator('[data-id="send-device"]');
    await device.waitFor({ timeout: 30000 });
    assert.equal(await device.locator(".send-device-name").textContent(), "Living Room");
    assert.equal(await device.locator(".send-device-address").textContent(), `127.0.0.1:${port}`);
    await device.click();
    const done = page.locator('[data-id="send-finished"]');
    await done.waitFor({ timeout: 20000 });
    assert.equal(await done.textContent(), "✓ 3 tracks sent");
    const batch = receiver.batches.at(-1);
    assert.equal(batch.fault, "");
    assert.equal(batch.offer.batch.playlistName, "Mix");
    assert.deepEqual(batch.files.map((f) => f.sha256), sums);
    assert.equal(batch.end, true);
    await page.locator('[data-id="send-close"]').click();
    await waitFor("the dialog closed", async () => (await page.locator('[data-id="send-dialog"]').count()) === 0, 30000);
  });

  test("a track's menu sends that one track", async () => {
    const row = page.locator('[data-view="songs"] .vtable-row', { has: page.locator(".row-title", { hasText: "Tone 440" }) }).first();
    await row.waitFor({ timeout: 30000 });
    await row.click({ button: "right" });
    await page.locator('[data-id="send-to-phone"]').click();
    await page.waitForSelector('[data-id="send-dialog"]');
    await page.locator('[data-id="send-device"]').click({ timeout: 30000 });
    await page.locator('[data-id="send-finished"]').waitFor({ timeout: 20000 });
    const batch = receiver.batches.at(-1);
    assert.equal(batch.fault, "");
    assert.deepEqual(batch.files.map((f) => f.sha256), [sums[0]]);
    await page.locator('[data-id="send-close"]').click();
    await waitFor("the dialog closed", async () => (await page.locator('[data-id="send-dialog"]').count()) === 0, 30000);
  });

  test("a declining receiver shows the declined text", async () => {
    receiver.mode = "decline";
    await openFromPlaylist();
    await page.locator('[data-id="send-device"]').click({ timeout: 30000 });
    const failed = page.locator('[data-id="send-failed"]');
    await failed.waitFor({ timeout: 30000 });
    assert.equal(await failed.textContent(), "⚠ The transfer was declined on the device.");
    await page.keyboard.press("Escape");
    await waitFor("the dialog closed", async () => (await page.locator('[data-id="send-dialog"]').count()) === 0, 30000);
    assert.deepEqual(problems, []);
  });

  // Ends the published service and waits until the daemon no longer lists it.
  async function endPublisher() {
    publisher.kill();
    await new Promise((resolve) => publisher.once("exit", resolve));
    publisher = null;
    await waitFor("the service withdrawn", () => {
      const list = spawnSync("avahi-browse", ["-t", "-p", "_wavecask._tcp"], { encoding: "utf8", timeout: 5000 });
      return !list.stdout.includes("Living");
    }, 30000);
  }

  test("closing the dialog stops browsing", async () => {
    await openFromPlaylist();
    await page.locator('[data-id="send-device"]').waitFor({ timeout: 30000 });
    const before = sentFrames.length;
    await page.locator('[data-id="send-close"]').click();
    await waitFor("the stop request", () => sentFrames.slice(before).some((f) => f.includes("peer_stop_browsing")), 30000);
    // Once stopped, the list keeps what was found: a receiver leaving changes nothing.
    await endPublisher();
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await app.invoke("peer_devices"), [{ name: "Living Room", host: "127.0.0.1", port }]);
  });

  test("through the command client: found, sent with progress, gone", async () => {
    receiver.mode = "accept";
    const events = await app.watchEvents();
    try {
      await app.invoke("peer_start_browsing");
      publisher = spawn("avahi-publish-service", ["Living Room", "_wavecask._tcp", String(port)], { stdio: "ignore" });
      const found = JSON.stringify([{ name: "Living Room", host: "127.0.0.1", port }]);
      await events.waitFor("the receiver found", (e) => e.event === "peer-devices" && JSON.stringify(e.payload) === found, 15000);
      // The playlist's own copies, as the dialog sends them for "Mix".
      const tracks = (await app.invoke("library_tracks")).filter((t) => t.filePath.includes("/Mix/"))
        .sort((a, b) => a.filePath.localeCompare(b.filePath));
      const sendable = tracks.map((t) => ({ title: t.title, artist: t.artist, album: t.album, station: t.station, duration: t.duration, filePath: t.filePath }));
      const sent = await app.invoke("peer_send", { tracks: sendable, playlistName: "Mix", device: { name: "Living Room", host: "127.0.0.1", port } });
      assert.equal(sent, 3);
      const batch = receiver.batches.at(-1);
      assert.equal(batch.fault, "");
      assert.equal(batch.offer.batch.playlistName, "Mix");
      assert.deepEqual(batch.files.map((f) => f.sha256), sums);
      assert.equal(batch.end, true);
      await events.waitFor("the last progress", (e) => e.event === "peer-progress" && e.payload.progress === 1);
      const progress = events.events.filter((e) => e.event === "peer-progress");
      assert.equal(progress.at(-1).payload.progress, 1);
      publisher.kill();
      publisher = null;
      await events.waitFor("the receiver gone", (e) => e.event === "peer-devices" && JSON.stringify(e.payload) === "[]", 15000);
      await app.invoke("peer_stop_browsing");
    } finally {
      events.close();
    }
  });
}
