import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  alreadyQueued,
  type AnalysisAudio,
  type AnalysisFormat,
  audioRows,
  bestAudio,
  keptHeight,
  videoRows,
  codecName,
  collectedHits,
  type DlItem,
  displayLink,
  formatDuration,
  formatPercentDone,
  formatSize,
  formatSpeed,
  linkKey,
  mainAction,
  parseClipField,
  readPreset,
  removeAction,
  sectionItems,
  shownFolder,
  siteError,
  siteErrorKey,
  stateKey,
  toggleCollected,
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
      ["https://host.example/watch?v=a", "host.example/watch?v=a"],  // another site's query tells videos apart
      ["http://host.example/watch?v=b", "host.example/watch?v=b"],
      ["not a link at all", "not a link at all"],
    ];
    for (const [text, key] of cases) assert.equal(linkKey(text), key, text);
    assert.equal(displayLink("https://www.youtube.com/watch?v=abcdefghijk"), "youtu.be/abcdefghijk");
    assert.equal(displayLink("https://www.vimeo.com/123"), "vimeo.com/123");
  });

  test("a long folder gives up its start first, within the length the list shows", () => {
    const cases: [string, number, string][] = [
      ["/home/ana/Videos", 34, "/home/ana/Videos"],
      ["/tmp/wavecask-style-25pk7V/Videos/Wavecask", 34, "…/Videos/Wavecask"],
      ["/tmp/wavecask-style-25pk7V/Videos/Wavecask", 16, "…/Wavecask"],
      ["/media/a-very-long-folder-name-that-alone-is-too-wide", 20, "…t-alone-is-too-wide"],
    ];
    for (const [path, max, shown] of cases) {
      assert.equal(shownFolder(path, max), shown);
      assert.ok(shownFolder(path, max).length <= max);
    }
  });

  test("already queued counts every state but failed", () => {
    const url = "https://www.youtube.com/watch?v=abcdefghijk";
    assert.equal(alreadyQueued([item({ url, state: "done" })], "https://youtu.be/abcdefghijk"), true);
    assert.equal(alreadyQueued([item({ url, state: "failed" })], "https://youtu.be/abcdefghijk"), false);
    assert.equal(alreadyQueued([item({ url })], "https://youtu.be/zzzzzzzzzzz"), false);
  });

  test("a row's buttons: main action by state, and a remove that only hides finished items in the queue", () => {
    const cases: [DlItem["state"], string, string, string, string, string][] = [
      // state, main key, main command, remove key, in "queue", elsewhere
      ["active", "dl.pause", "dl_pause", "dl.cancelDownload", "dl_remove", "dl_remove"],
      ["waiting", "dl.resume", "dl_start_now", "dl.cancelDownload", "dl_remove", "dl_remove"],
      ["paused", "dl.resume", "dl_start_now", "dl.cancelDownload", "dl_remove", "dl_remove"],
      ["failed", "dl.retry", "dl_retry", "dl.remove", "dl_hide", "dl_remove"],
      ["done", "dl.showInExplorer", "dl_reveal", "dl.remove", "dl_hide", "dl_remove"],
    ];
    for (const [state, mainKey, mainCommand, removeKey, inQueue, elsewhere] of cases) {
      const row = item({ state });
      assert.deepEqual(mainAction(row), { key: mainKey, command: mainCommand }, state);
      assert.deepEqual(removeAction(row, "queue"), { key: removeKey, command: inQueue }, state);
      const other = state === "done" ? "completed" : "failed";
      assert.deepEqual(removeAction(row, other), { key: removeKey, command: elsewhere }, state);
    }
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
    const cases: [string, { key: string; detail: string } | null][] = [
      ["SITE_ERR:network: [youtube] x: Unable to download API page: <urlopen error [Errno -2] Name or service not known>",
        { key: "converter.sites.errorNetwork", detail: "[youtube] x: Unable to download API page: <urlopen error [Errno -2] Name or service not known>" }],
      ["SITE_ERR:forbidden: HTTP Error 403: Forbidden", { key: "converter.sites.errorForbidden", detail: "HTTP Error 403: Forbidden" }],
      ["SITE_ERR:rateLimited", { key: "converter.sites.errorRateLimited", detail: "" }],
      ["SITE_ERR:diskFull:  No space left on device ", { key: "converter.sites.errorDiskFull", detail: "No space left on device" }],
      ["SITE_ERR:unavailable: a\nb", { key: "converter.sites.errorUnavailable", detail: "a\nb" }],
      ["SITE_ERR:later: x", { key: "converter.sites.errorGeneric", detail: "x" }],
      ["SITE_ERR:geo x", null],
      ["[youtube] x: Sign in to confirm your age", null],
    ];
    for (const [message, expected] of cases) assert.deepEqual(siteError(message), expected, message);
    assert.deepEqual(readPreset(null), { kind: "video", format: "mp4", height: 1080 });
    assert.deepEqual(readPreset('{"kind":"film","format":"mp4"}'), { kind: "video", format: "mp4", height: 1080 });
    assert.deepEqual(readPreset('{"kind":"audio","format":"flac"}'), { kind: "audio", format: "flac", height: 0 });
    assert.deepEqual(readPreset("{broken"), { kind: "video", format: "mp4", height: 1080 });
  });

  test("quality rows: one per height by the container's codec order, audio sized for the container", () => {
    const f = (formatId: string, height: number, vcodec: string, extra: Partial<AnalysisFormat> = {}): AnalysisFormat =>
      ({ formatId, height, width: 0, fps: 30, vcodec, ext: "mp4", hdr: false, size: 1000, ...extra });
    const a = (formatId: string, ext: string, acodec: string, abr: number, size: number): AnalysisAudio => ({ formatId, ext, acodec, abr, size });
    const formats = [f("137", 1080, "avc1.640028"), f("248", 1080, "vp9"), f("399", 1080, "av01.0"),
      f("313", 2160, "vp9", { hdr: true }), f("315", 2160, "vp9", { fps: 60 }), f("22", 720, "avc1", { size: 0 })];
    const audios = [a("140", "m4a", "mp4a.40.2", 128, 100), a("251", "webm", "opus", 160, 200)];
    assert.deepEqual(bestAudio(audios, "webm")?.formatId, "251");
    assert.deepEqual(bestAudio(audios, "mp4")?.formatId, "140");
    assert.deepEqual(bestAudio(audios, "mkv")?.formatId, "251");
    assert.deepEqual(bestAudio([audios[1]!], "mp4")?.formatId, "251");
    const mp4 = videoRows(formats, audios, "mp4");
    assert.deepEqual(mp4.map((r) => [r.height, r.formatId, r.codec, r.flags.join(" "), r.size]),
      [[2160, "315", "VP9", "4K", 1100], [1080, "137", "H.264", "", 1100], [720, "22", "H.264", "", 0]]);
    assert.equal(videoRows(formats, audios, "webm")[1]!.formatId, "248");
    assert.equal(keptHeight(mp4, 720), 720);
    assert.equal(keptHeight(mp4, 1440), 1080);
    assert.equal(keptHeight([mp4[0]!], null), 2160);
    assert.equal(keptHeight([], 720), null);
    const rows = audioRows(audios, 10);
    assert.deepEqual(rows.map((r) => [r.format, r.bitrate, r.size]),
      [["mp3", "≈ 245 kbps", 306250], ["m4a", "128 kbps", 100], ["opus", "160 kbps", 200], ["flac", "≈ 900 kbps", 1125000],
        ["wav", "1411 kbps", 1763750]]);
  });
  test("the YouTube collection keeps the picked order, toggles by id and drops unusable entries", () => {
    const a = { id: "aaaaaaaaaaa", title: "A" };
    const b = { id: "bbbbbbbbbbb", title: "B" };
    const ids = (list: readonly { id: string }[]) => list.map((h) => h.id).join(",");
    const cases: [string, unknown[], { id: string }, string][] = [
      ["first pick", [], a, "aaaaaaaaaaa"],
      ["joins at the end", [b], a, "bbbbbbbbbbb,aaaaaaaaaaa"],
      ["picked again leaves", [a, b], a, "bbbbbbbbbbb"],
      ["other copy of the same id leaves", [{ ...a, title: "changed" }], a, ""],
      ["entries without an id are dropped", [null, 7, { title: "x" }, { id: "" }, b], a, "bbbbbbbbbbb,aaaaaaaaaaa"],
      ["a doubled id counts once", [b, b], a, "bbbbbbbbbbb,aaaaaaaaaaa"],
    ];
    for (const [name, before, hit, after] of cases) assert.equal(ids(toggleCollected(before, hit)), after, name);
    const before = [a];
    toggleCollected(before, b);
    assert.deepEqual(before, [a], "the given collection is left as it was");
    assert.equal(ids(collectedHits([b, { id: 3 }, a, b])), "bbbbbbbbbbb,aaaaaaaaaaa");
  });
});
