import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  alreadyQueued,
  codecName,
  type DlItem,
  displayLink,
  formatDuration,
  formatPercentDone,
  formatSize,
  formatSpeed,
  linkKey,
  parseClipField,
  readPreset,
  sectionItems,
  siteErrorKey,
  stateKey,
} from "../main/downloader/rules";

function item(fields: Partial<DlItem>): DlItem {
  return {
    id: "dl-1", url: "", site: "youtube", title: "", channel: "", duration: 0, thumbnail: "", kind: "video", format: "mp4",
    quality: "", clipStart: null, clipEnd: null, playlist: false, state: "waiting", phase: "", progress: 0, size: 0,
    bytes: 0, speed: 0, eta: -1, filePath: "", error: "", finishedAt: 0, inQueue: true, ...fields,
  };
}

describe("downloader rules", () => {
  test("link keys make spellings of one link equal", () => {
    const cases: [string, string][] = [
      ["https://www.youtube.com/watch?v=abcdefghijk&t=3", "yt:abcdefghijk"],
      ["youtu.be/abcdefghijk?si=x", "yt:abcdefghijk"],
      ["https://m.youtube.com/shorts/abcdefghijk", "yt:abcdefghijk"],
      ["https://music.youtube.com/playlist?list=PL1", "ytl:PL1"],
      ["https://www.vimeo.com/123/", "vimeo.com/123"],
      ["not a link at all", "not a link at all"],
    ];
    for (const [text, key] of cases) assert.equal(linkKey(text), key, text);
    assert.equal(displayLink("https://www.youtube.com/watch?v=abcdefghijk"), "youtu.be/abcdefghijk");
    assert.equal(displayLink("https://www.vimeo.com/123"), "vimeo.com/123");
  });

  test("already queued counts every state but failed", () => {
    const url = "https://www.youtube.com/watch?v=abcdefghijk";
    assert.equal(alreadyQueued([item({ url, state: "done" })], "https://youtu.be/abcdefghijk"), true);
    assert.equal(alreadyQueued([item({ url, state: "failed" })], "https://youtu.be/abcdefghijk"), false);
    assert.equal(alreadyQueued([item({ url })], "https://youtu.be/zzzzzzzzzzz"), false);
  });

  test("sections and state labels", () => {
    const items = [
      item({ id: "a", state: "done", finishedAt: 1, inQueue: false }),
      item({ id: "b", state: "done", finishedAt: 5 }),
      item({ id: "c", state: "failed", inQueue: false }),
      item({ id: "d", state: "active", phase: "info" }),
    ];
    assert.deepEqual(sectionItems(items, "queue").map((i) => i.id), ["b", "d"]);
    assert.deepEqual(sectionItems(items, "completed").map((i) => i.id), ["b", "a"]);
    assert.deepEqual(sectionItems(items, "failed").map((i) => i.id), ["c"]);
    assert.equal(stateKey(items[3]!), "dl.state.starting");
    assert.equal(stateKey(item({ state: "active", phase: "processing" })), "dl.state.processing");
    assert.equal(stateKey(item({ state: "paused" })), "dl.state.paused");
  });

  test("numbers as rows show them", () => {
    const sizes: [number, string][] = [[0, "—"], [1, "—"], [500, "1 KB"], [5 * 1024 * 1024, "5.0 MB"],
      [50 * 1024 * 1024, "50 MB"], [3 * 1024 ** 3, "3.0 GB"]];
    for (const [bytes, shown] of sizes) assert.equal(formatSize(bytes), shown);
    assert.equal(formatSpeed(0), "");
    assert.equal(formatSpeed(2048), "2 KB/s");
    assert.equal(formatSpeed(1.5 * 1024 * 1024), "1.5 MB/s");
    assert.equal(formatPercentDone(0.999), "99 %");
    assert.equal(formatPercentDone(7), "100 %");
    assert.equal(formatDuration(3725), "1:02:05");
    assert.equal(formatDuration(65), "1:05");
    assert.equal(formatDuration(-1), "");
    assert.equal(parseClipField("1:02:05.5"), 3725.5);
    assert.equal(parseClipField("90"), 90);
    assert.equal(parseClipField("1:x"), null);
    assert.equal(codecName("avc1.64001F"), "H.264");
    assert.equal(codecName("vp09.00"), "VP9");
    assert.equal(codecName("theora.1"), "THEORA");
  });

  test("site errors and presets", () => {
    assert.equal(siteErrorKey(" SITE_ERR:geo\n"), "converter.sites.errorGeo");
    assert.equal(siteErrorKey("\tSITE_ERR:unsupported"), "dl.unsupportedLink");
    assert.equal(siteErrorKey("SITE_ERR:whatever"), "converter.sites.errorGeneric");
    assert.equal(siteErrorKey("YTDLP_MISSING"), null);
    assert.deepEqual(readPreset(null), { kind: "video", format: "mp4", height: 1080 });
    assert.deepEqual(readPreset('{"kind":"film","format":"mp4"}'), { kind: "video", format: "mp4", height: 1080 });
    assert.deepEqual(readPreset('{"kind":"audio","format":"flac"}'), { kind: "audio", format: "flac", height: 0 });
    assert.deepEqual(readPreset("{broken"), { kind: "video", format: "mp4", height: 1080 });
  });
});
