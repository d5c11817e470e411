import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { type DeckReport, DeckRenderer } from "../worklet/deck-renderer";

const RATE = 48000;
const BLOCK = 128;

// A source whose left sample is the frame number (scaled) and right its negative.
function chunk(start: number, frames: number, gen = 1) {
  const samples = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i++) {
    samples[2 * i] = (start + i) / 1e6;
    samples[2 * i + 1] = -(start + i) / 1e6;
  }
  return { type: "chunk" as const, gen, start, buffer: samples.buffer, offset: 0, frames };
}

function setup(rate = RATE) {
  const reports: DeckReport[] = [];
  const deck = new DeckRenderer(rate, (r) => reports.push(r));
  deck.handle({ type: "clear", gen: 1 });
  return { deck, reports };
}

function blocks(deck: DeckRenderer, from: number, count: number, rate = 1) {
  const left = new Float32Array(BLOCK);
  const right = new Float32Array(BLOCK);
  const out: number[] = [];
  for (let b = 0; b < count; b++) {
    deck.render(from + b * BLOCK, left, right, rate);
    out.push(...left);
  }
  return out;
}

describe("deck renderer", () => {
  test("starts and stops on the exact context frames", () => {
    const { deck, reports } = setup();
    deck.handle(chunk(1000, 10000));
    deck.handle({ type: "start", atFrame: 300, fileFrame: 1000, session: 4 });
    deck.handle({ type: "stop", atFrame: 700 });
    const out = blocks(deck, 0, 8);
    assert.equal(out[299], 0);
    assert.equal(out[300], Math.fround(1000 / 1e6));
    assert.equal(out[699], Math.fround(1399 / 1e6));
    assert.equal(out[700], 0);
    assert.deepEqual(reports.find((r) => r.type === "started"), { type: "started", session: 4, ctxFrame: 300, filePos: 1000 });
    assert.deepEqual(reports.find((r) => r.type === "stopped"), { type: "stopped", session: 4, ctxFrame: 700, filePos: 1400 });
  });

  test("ends at the known total, reports an underrun once, and positions every 8 blocks", () => {
    const { deck, reports } = setup();
    deck.handle(chunk(0, 200));
    deck.handle({ type: "start", atFrame: 0, fileFrame: 0, session: 1 });
    blocks(deck, 0, 4);
    assert.equal(reports.filter((r) => r.type === "underrun").length, 1);
    deck.handle(chunk(200, 100));
    deck.handle({ type: "eof", gen: 1, total: 300 });
    const out = blocks(deck, 4 * BLOCK, 4);
    assert.equal(out[0], Math.fround(200 / 1e6));
    assert.equal(out[99], Math.fround(299 / 1e6));
    assert.equal(out[100], 0);
    assert.deepEqual(reports.find((r) => r.type === "ended"), { type: "ended", session: 1, ctxFrame: 4 * BLOCK + 100, filePos: 300 });
    assert.equal(deck.state, "idle");

    const playing = setup();
    playing.deck.handle(chunk(0, 48000));
    playing.deck.handle({ type: "start", atFrame: 0, fileFrame: 0, session: 2 });
    blocks(playing.deck, 0, 16);
    const positions = playing.reports.filter((r) => r.type === "pos");
    assert.equal(positions.length, 2);
    assert.deepEqual(positions[0], { type: "pos", ctxFrame: 8 * BLOCK, filePos: 8 * BLOCK, rate: 1, playing: true, session: 2, expect: 48000 });
  });

  test("a chunk that does not continue the buffer is dropped and the expected frame reported", () => {
    const { deck, reports } = setup();
    deck.handle(chunk(500, 100));
    deck.handle(chunk(700, 100));
    assert.deepEqual(reports.at(-1), { type: "dropped", gen: 1, expect: 600 });
    assert.equal(deck.bufEnd, 600);
    deck.handle(chunk(600, 100, 2));  // an old generation's chunk counts for nothing
    assert.equal(deck.bufEnd, 600);
    deck.handle(chunk(600, 100));
    assert.equal(deck.bufEnd, 700);
  });

  test("rate 1.08 advances the source 8 % faster than the context, at the same pitch", () => {
    const rate = 8000;
    const { deck, reports } = setup(rate);
    // A 440 Hz tone: the stretched output keeps its period.
    const frames = rate * 20;
    const samples = new Float32Array(frames * 2);
    for (let i = 0; i < frames; i++) samples[2 * i] = samples[2 * i + 1] = Math.sin((2 * Math.PI * 440 * i) / rate);
    deck.handle({ type: "chunk", gen: 1, start: 0, buffer: samples.buffer, offset: 0, frames });
    deck.handle({ type: "start", atFrame: 0, fileFrame: 0, session: 1 });
    const count = 400;
    const out = blocks(deck, 0, count, 1.08);
    const positions = reports.filter((r): r is Extract<DeckReport, { type: "pos" }> => r.type === "pos");
    const last = positions.at(-1)!;
    assert.equal(last.rate, 1.08);
    assert.ok(Math.abs(last.filePos / last.ctxFrame - 1.08) < 0.01, `${last.filePos / last.ctxFrame}`);
    // Zero crossings upward per second stay near 440.
    let crossings = 0;
    for (let i = rate; i < out.length; i++) if (out[i - 1]! < 0 && out[i]! >= 0) crossings++;
    const seconds = (out.length - rate) / rate;
    assert.ok(Math.abs(crossings / seconds - 440) < 10, `${crossings / seconds}`);
  });
});
