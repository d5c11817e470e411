import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import type { LibraryTrack } from "../shared/types";
import { DeckEngine, NOTHING_LOADED } from "../main/player/deck-engine";
import { DeckRenderer, type DeckCommand, type DeckReport } from "../worklet/deck-renderer";

// The engine on a stand-in audio graph (nodes that record what the page sends their worklet)
// and a stand-in back end behind the page's socket answering pcm_open and pcm_read.
const RATE = 48000;
const TOTAL_FRAMES = 60 * RATE;

class Param {
  value = 0;
  setValueAtTime(): void {}
  cancelScheduledValues(): void {}
  setTargetAtTime(): void {}
  linearRampToValueAtTime(): void {}
  setValueCurveAtTime(): void {}
}

class Node {
  connect<T>(next: T): T {
    return next;
  }
}

class Context {
  readonly sampleRate = RATE;
  readonly currentTime = 0;
  readonly destination = new Node();
  readonly audioWorklet = { addModule: async () => {} };
  createGain() {
    return Object.assign(new Node(), { gain: new Param() });
  }
  createBiquadFilter() {
    return Object.assign(new Node(), { type: "", frequency: new Param(), gain: new Param(), Q: new Param() });
  }
  createDynamicsCompressor() {
    return Object.assign(new Node(), { threshold: new Param(), knee: new Param(), ratio: new Param(), attack: new Param(), release: new Param() });
  }
  async resume(): Promise<void> {}
  async suspend(): Promise<void> {}
}

const worklets: WorkletNode[] = [];
class WorkletNode extends Node {
  readonly parameters = new Map([["rate", new Param()]]);
  readonly sent: DeckCommand[] = [];
  readonly port = {
    postMessage: (message: DeckCommand) => this.sent.push(message),
    onmessage: null as ((event: { data: DeckReport }) => void) | null,
  };
  constructor() {
    super();
    worklets.push(this);
  }
}

// The back end: pcm_open answers when the test lets it (`openGate`), pcm_read at once.
const reads: number[] = [];
let openGate: Promise<void> = Promise.resolve();

class Socket {
  binaryType = "arraybuffer";
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    queueMicrotask(() => this.onopen?.());
  }
  send(data: string): void {
    const { id, cmd, args } = JSON.parse(data) as { id: number; cmd: string; args: Record<string, number> };
    if (cmd === "pcm_open") {
      void openGate.then(() => this.onmessage?.({ data: JSON.stringify({ t: "result", id, ok: true, value: { id: 7, done: true, totalFrames: TOTAL_FRAMES } }) }));
    } else if (cmd === "pcm_read") {
      const from = args.from!;
      reads.push(from);
      const frames = Math.max(0, Math.min(args.frames!, TOTAL_FRAMES - from));
      const answer = new DataView(new ArrayBuffer(4 + 32 + frames * 8));
      answer.setUint32(0, id, true);
      answer.setUint32(4 + 4, frames, true);
      answer.setUint32(4 + 8, 1 | (from + frames >= TOTAL_FRAMES ? 2 : 0), true);
      answer.setFloat64(4 + 24, TOTAL_FRAMES, true);
      queueMicrotask(() => this.onmessage?.({ data: answer.buffer }));
    } else {
      queueMicrotask(() => this.onmessage?.({ data: JSON.stringify({ t: "result", id, ok: true, value: null }) }));
    }
  }
  close(): void {}
}

Object.assign(globalThis, {
  AudioContext: Context,
  AudioWorkletNode: WorkletNode,
  WebSocket: Socket,
  location: { protocol: "http:", host: "127.0.0.1:9", pathname: "/", origin: "http://127.0.0.1:9" },
});

const track: LibraryTrack = {
  id: 1, title: "t", artist: "a", album: "", duration: 60, dateAdded: 0, isFavorite: false, genre: "",
  playCount: 0, source: "local", station: null, filePath: "/music/t.ogg",
};

let endings = 0;
const engine = () =>
  DeckEngine.create({
    mode: () => "crossfade", seconds: () => 6, isPlaying: () => true, currentTrack: () => track, upcoming: () => null,
    planLocked: () => false, adopt: () => {}, trackEnded: () => endings++, progressTick: () => {},
  });

/** How `promise` settled, or "pending" when it had not within the deadline. */
async function outcome(promise: Promise<unknown>, ms = 5000): Promise<string> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<string>((resolve) => (timer = setTimeout(() => resolve("pending"), ms)));
  try {
    return await Promise.race([promise.then(() => "done", (err: unknown) => `refused ${err instanceof Error ? err.message : String(err)}`), deadline]);
  } finally {
    clearTimeout(timer);
  }
}

const starts = () => worklets.flatMap((w) => w.sent.filter((m) => m.type === "start"));

beforeEach(() => {
  worklets.length = 0;
  reads.length = 0;
  openGate = Promise.resolve();
  endings = 0;
});

describe("the engine's seek on a deck without a decode session answers at once", () => {
  const cases: { name: string; before(e: DeckEngine): Promise<void>; answer: string }[] = [
    { name: "never started", before: async () => {}, answer: `refused ${NOTHING_LOADED}` },
    {
      name: "started, then reset",
      before: async (e) => {
        await e.start(track, 0, []);
        e.reset();
      },
      answer: `refused ${NOTHING_LOADED}`,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const e = await engine();
      await c.before(e);
      const startsBefore = starts().length;
      assert.equal(await outcome(e.seek(20)), c.answer);
      assert.equal(starts().length, startsBefore, "no deck starts");
    });
  }

  test("while a start waits for its session, the seek moves where the deck starts", async () => {
    const e = await engine();
    let open!: () => void;
    openGate = new Promise((resolve) => (open = resolve));
    const started = e.start(track, 0, []);
    assert.equal(await outcome(e.seek(20)), "done");
    open();
    assert.equal(await outcome(started), "done");
    assert.deepEqual(starts().map((m) => m.type === "start" && m.fileFrame), [20 * RATE]);
    assert.equal(reads[0], 20 * RATE);
  });

  test("a seek of a playing deck reads and starts from the new place", async () => {
    const e = await engine();
    await e.start(track, 0, []);
    assert.equal(await outcome(e.seek(30)), "done");
    assert.deepEqual(starts().map((m) => m.type === "start" && m.fileFrame), [0, 30 * RATE]);
  });
});

describe("a deck's end that was on its way when the player moved on ends nothing", () => {
  // The worklet renders ahead of the page: its "ended" can come after a reset or a seek.
  const cases: { name: string; after(e: DeckEngine): void }[] = [
    { name: "a reset (another track chosen)", after: (e) => e.reset() },
    { name: "a seek", after: (e) => void e.seek(10) },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const e = await engine();
      await e.start(track, 55, []);
      const start = starts().at(-1)!;
      const node = worklets[e.active]!;
      node.port.onmessage!({ data: { type: "ended", session: start.type === "start" ? start.session : -1, ctxFrame: 0, filePos: TOTAL_FRAMES } });
      assert.equal(endings, 1, "the end of the playing session counts");
      await e.start(track, 55, []);
      const again = starts().at(-1)!;
      c.after(e);
      node.port.onmessage!({ data: { type: "ended", session: again.type === "start" ? again.session : -1, ctxFrame: 0, filePos: TOTAL_FRAMES } });
      assert.equal(endings, 1);
      assert.equal(e.atEnd, false);
    });
  }
});

describe("a seek back holds the frames it starts from in the worklet's ring", () => {
  // What the page sent its worklet, played into the worklet's own renderer: the deck can play
  // from where it was started.
  function startable(node: WorkletNode): boolean {
    const renderer = new DeckRenderer(RATE, () => {});
    for (const message of node.sent) renderer.handle(message);
    return renderer.state === "scheduled" && renderer.bufStart <= renderer.pos && renderer.pos < renderer.bufEnd;
  }
  const cases: { name: string; at: number; ended: boolean }[] = [
    { name: "after the track's end (Play once it has ended)", at: 59.9, ended: true },
    { name: "from late in the track", at: 50, ended: false },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const e = await engine();
      await e.start(track, 45, []);
      const start = starts().at(-1)!;
      const session = start.type === "start" ? start.session : -1;
      const node = worklets[e.active]!;
      node.port.onmessage!({ data: { type: "pos", ctxFrame: 0, filePos: c.at * RATE, rate: 1, playing: true, session, expect: TOTAL_FRAMES } });
      if (c.ended) node.port.onmessage!({ data: { type: "ended", session, ctxFrame: 0, filePos: TOTAL_FRAMES } });
      // No report comes from the worklet meanwhile: the page alone decides how far it reads.
      assert.equal(await outcome(e.seek(0)), "done");
      while (e.decks[e.active]!.pumping) await new Promise((resolve) => setTimeout(resolve, 0));
      assert.ok(startable(node), `the ring holds the start; reads from ${reads.join(", ")}`);
    });
  }
});
