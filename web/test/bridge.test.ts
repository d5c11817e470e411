import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  assetUrl,
  BRIDGE_CLOSED,
  type BridgeSocket,
  CONNECTION_LOST,
  createBridge,
  ipcUrl,
  windowLabelForPath,
} from "../shared/bridge";

class FakeSocket implements BridgeSocket {
  binaryType = "blob";
  sent: (string | ArrayBuffer)[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;

  constructor(readonly url: string) {}
  send(data: string | ArrayBuffer): void {
    this.sent.push(data);
  }
  close(): void {
    this.closed = true;
  }

  accept(): void {
    this.onopen?.();
  }
  drop(): void {
    this.onerror?.();
    this.onclose?.();
  }
  receive(data: unknown): void {
    this.onmessage?.({ data: typeof data === "string" || data instanceof ArrayBuffer ? data : JSON.stringify(data) });
  }
  sentJson(): unknown[] {
    return this.sent.map((frame) => (typeof frame === "string" ? JSON.parse(frame) : frame));
  }
}

function harness() {
  const sockets: FakeSocket[] = [];
  const timers: { ms: number; run: () => void }[] = [];
  const bridge = createBridge({
    url: "ws://127.0.0.1:4711/ipc/main",
    connect: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    schedule: (run, ms) => timers.push({ run, ms }),
  });
  const last = () => sockets[sockets.length - 1]!;
  const fireTimers = () => timers.splice(0).forEach((t) => t.run());
  return { bridge, sockets, timers, last, fireTimers };
}

/** Settles a promise into a value the test can compare. */
async function outcome(promise: Promise<unknown>): Promise<{ value?: unknown; error?: unknown }> {
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
}

function bytes(...values: number[]): ArrayBuffer {
  return new Uint8Array(values).buffer;
}

describe("bridge", () => {
  test("opens one socket on first use and holds messages back until it is open", () => {
    const { bridge, sockets, last } = harness();
    assert.equal(sockets.length, 0);
    void bridge.invoke("app_info");
    void bridge.emit("tray-state", { seq: 3 }, "tray");
    void bridge.invoke("set_favorite", { id: 7, favorite: true });
    assert.equal(sockets.length, 1);
    assert.equal(last().url, "ws://127.0.0.1:4711/ipc/main");
    assert.equal(last().binaryType, "arraybuffer");
    assert.deepEqual(last().sent, []);

    last().accept();
    assert.deepEqual(last().sentJson(), [
      { t: "invoke", id: 1, cmd: "app_info", args: {} },
      { t: "emit", event: "tray-state", payload: { seq: 3 }, target: "tray" },
      { t: "invoke", id: 2, cmd: "set_favorite", args: { id: 7, favorite: true } },
    ]);
    void bridge.emit("ping");
    assert.deepEqual(last().sentJson()[3], { t: "emit", event: "ping", payload: null, target: null });
    assert.equal(sockets.length, 1);
  });

  test("answers settle their own call by id, in any order; stray frames are ignored", async () => {
    const { bridge, last } = harness();
    const info = bridge.invoke("app_info");
    const track = bridge.invoke("track_by_id", { id: 1 });
    const nothing = bridge.invoke("retro_cancel");
    last().accept();
    last().receive("not json");
    last().receive({ t: "result", id: 99, ok: true, value: 1 });
    last().receive({ t: "something-else", id: 1 });
    last().receive({ t: "result", id: 3, ok: true });
    last().receive({ t: "result", id: 2, ok: false, error: "TRACK_NOT_FOUND" });
    last().receive({ t: "result", id: 1, ok: true, value: { version: "1.5.3" } });
    assert.deepEqual(await outcome(info), { value: { version: "1.5.3" } });
    assert.deepEqual(await outcome(track), { error: "TRACK_NOT_FOUND" });
    assert.deepEqual(await outcome(nothing), { value: null });
  });

  test("byte payloads and binary answers use the little-endian id frames", async () => {
    const { bridge, last } = harness();
    const read = bridge.invoke("pcm_read", { id: 1, from: 0, frames: 2 });
    const raw = bridge.invokeBytes("pcm_é", new Uint8Array([0xaa, 0xbb]));
    last().accept();
    assert.deepEqual(
      new Uint8Array(last().sent[1] as ArrayBuffer),
      new Uint8Array([2, 0, 0, 0, 6, 0, 0, 0, 0x70, 0x63, 0x6d, 0x5f, 0xc3, 0xa9, 0xaa, 0xbb]),
    );
    last().receive(bytes(1, 0));  // too short to carry an id
    last().receive(bytes(1, 0, 0, 0, 9, 8, 7));
    const answer = await outcome(read);
    assert.ok(answer.value instanceof ArrayBuffer);
    assert.deepEqual(new Uint8Array(answer.value), new Uint8Array([9, 8, 7]));

    last().receive(bytes(2, 0, 0, 0));
    const empty = await outcome(raw);
    assert.equal((empty.value as ArrayBuffer).byteLength, 0);
  });

  test("events reach the handlers of their name with the payload alone", async (t) => {
    const { bridge, sockets, last } = harness();
    const seen: string[] = [];
    const unlistenA = await bridge.listen<{ n: number }>("dl-progress", (p) => seen.push(`a${p.n}`));
    assert.equal(sockets.length, 1, "listening opens the socket");
    await bridge.listen("dl-progress", () => {
      throw new Error("a faulty view");
    });
    await bridge.listen("dl-items", () => seen.push("items"));
    await bridge.listenOnce<{ n: number }>("dl-progress", (p) => seen.push(`once${p.n}`));
    const errors = t.mock.method(console, "error", () => {});
    last().accept();

    last().receive({ t: "event", event: "dl-progress", id: 5, payload: { n: 1 } });
    last().receive({ t: "event", event: "dl-progress", id: 6, payload: { n: 2 } });
    unlistenA();
    unlistenA();
    last().receive({ t: "event", event: "dl-progress", id: 7, payload: { n: 3 } });
    last().receive({ t: "event", event: "other", id: 8, payload: null });
    last().receive({ t: "event", event: "dl-items", id: 9 });
    assert.deepEqual(seen, ["a1", "once1", "a2", "items"]);
    assert.equal(errors.mock.callCount(), 3);
  });

  test("the same handler listening twice is two registrations, removed one at a time", async () => {
    const { bridge, last } = harness();
    let calls = 0;
    const handler = () => (calls += 1);
    const first = await bridge.listen("lid-changed", handler);
    await bridge.listen("lid-changed", handler);
    first();
    last().receive({ t: "event", event: "lid-changed", id: 1, payload: {} });
    assert.equal(calls, 1);
  });

  test("the drop of an open socket is told to the page's listeners once, a refused attempt is not", async () => {
    const { bridge, last, fireTimers } = harness();
    let drops = 0;
    await bridge.listen(CONNECTION_LOST, () => (drops += 1));
    last().accept();
    last().drop();
    assert.equal(drops, 1);
    fireTimers();
    last().drop();  // refused before it opened: nothing more was lost
    assert.equal(drops, 1);
  });

  test("a dropped socket comes back after growing pauses and sends what is still queued", async () => {
    const { bridge, sockets, timers, last, fireTimers } = harness();
    const lost = bridge.invoke("recording_sessions");
    last().accept();
    const alsoSent = bridge.invoke("sniper_items");
    assert.equal(last().sent.length, 2);

    last().drop();
    assert.deepEqual(await outcome(lost), { error: CONNECTION_LOST });
    assert.deepEqual(await outcome(alsoSent), { error: CONNECTION_LOST });

    const waiting = bridge.invoke("tray_state");
    const pauses: number[] = [];
    for (let i = 0; i < 7; i++) {
      pauses.push(timers[0]!.ms);
      fireTimers();
      last().drop();  // refused before it opened
    }
    assert.deepEqual(pauses, [250, 500, 1000, 2000, 5000, 5000, 5000]);
    assert.equal(sockets.length, 8);

    fireTimers();
    last().accept();
    assert.deepEqual(last().sentJson(), [{ t: "invoke", id: 3, cmd: "tray_state", args: {} }]);
    last().receive({ t: "result", id: 3, ok: true, value: [] });
    assert.deepEqual(await outcome(waiting), { value: [] });

    last().drop();
    assert.equal(timers[0]!.ms, 250, "an open socket resets the pauses");
  });

  test("a closed bridge refuses calls and stays closed", async () => {
    const { bridge, timers, last } = harness();
    const open = bridge.invoke("app_info");
    last().accept();
    bridge.close();
    assert.ok(last().closed);
    assert.deepEqual(await outcome(open), { error: BRIDGE_CLOSED });
    assert.deepEqual(await outcome(bridge.invoke("app_info")), { error: BRIDGE_CLOSED });
    last().drop();
    assert.equal(timers.length, 0);
  });

  test("arguments that cannot be sent reject the call without touching the socket", async () => {
    const { bridge, sockets } = harness();
    const result = await outcome(bridge.invoke("set_settings", { value: 10n }));
    assert.ok(result.error instanceof TypeError);
    assert.equal(sockets.length, 0);
  });
});

describe("page addresses", () => {
  test("assetUrl percent-encodes each segment of the path and keeps the slashes", () => {
    const origin = "http://127.0.0.1:4711";
    const cases: [string, string][] = [
      ["/home/ana/Music/Wavecask/song.mp3", "/asset//home/ana/Music/Wavecask/song.mp3"],
      ["/home/ana/My Music/a b.flac", "/asset//home/ana/My%20Music/a%20b.flac"],
      ["/tmp/#1?%&+=;,.mp3", "/asset//tmp/%231%3F%25%26%2B%3D%3B%2C.mp3"],
      ["/home/ana/Müsik/日本.ogg", "/asset//home/ana/M%C3%BCsik/%E6%97%A5%E6%9C%AC.ogg"],
      ["/tmp/bad\uD800name", "/asset//tmp/bad%EF%BF%BDname"],
      ["/a//b/", "/asset//a//b/"],
    ];
    for (const [path, url] of cases) assert.equal(assetUrl(path, origin), origin + url);
  });

  test("each page talks on the socket of its own window label", () => {
    const cases: [string, string][] = [
      ["/", "main"],
      ["/index.html", "main"],
      ["/anything", "main"],
      ["/trayx", "main"],
      ["/tray.html", "tray"],
      ["/tray", "tray"],
      ["/tray/", "tray"],
    ];
    for (const [pathname, label] of cases) assert.equal(windowLabelForPath(pathname), label, pathname);
    assert.equal(
      ipcUrl({ protocol: "http:", host: "127.0.0.1:4711", pathname: "/tray.html" }),
      "ws://127.0.0.1:4711/ipc/tray",
    );
  });
});
