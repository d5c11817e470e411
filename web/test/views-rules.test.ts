import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { AppStore, matchingTracks } from "../shared/app-store";
import { createTexts, useTexts } from "../shared/texts";
import { TEXT_TABLES } from "../shared/texts/tables";
import type { LibraryTrack, Playlist, PlaylistEntry, Station } from "../shared/types";
import { emptyTags, fillEmpty, metadataReloadMessage, sortedEntries, trimmedTags } from "../main/library/rules";
import { coalesced, SearchIndex } from "../main/library/search";
import { type Camera, cameraAt, DEFAULT_CAMERA, dragCamera, forward, inverse, isLocated, pick, projectTexture, readCamera, searchGlobe, shade, zoomCamera } from "../main/globe/projection";
import { stationDetails } from "../main/broadcast/model";
import { audioRows } from "../main/downloader/rules";
import { logoSize } from "../main/radio/logo";
import { appendUnique, bitrateCodec, editedStation, favouritesFirst, favouritesTarget, filterStations, Generations, isStreamAddress, movedIds, pageHasMore, removalDecision, type RemovalFrom } from "../main/radio/rules";
import { StationSearchController } from "../main/radio/search";
import { addToField, clampSeconds, completeOptions, endSeconds, ignoreLines, isBbcStream } from "../main/recording/rules";
import { autoScrollStep, ReorderDrag } from "../main/table/reorder";
import { dragColumn, isDoublePress, readColumnWidths, RowSelection, windowRange } from "../main/table/rules";

const ORDER = ["a", "b", "c", "d", "e"];

describe("row selection", () => {
  type Step = ["press", string, "" | "ctrl" | "shift"] | ["enter", string] | ["release"] | ["context", string];
  const cases: [string, Step[], string[]][] = [
    ["a plain press selects one row", [["press", "c", ""]], ["c"]],
    ["shift without an anchor selects only that row", [["press", "d", "shift"]], ["d"]],
    ["shift selects the range from the anchor, either way", [["press", "d", ""], ["release"], ["press", "b", "shift"]], ["b", "c", "d"]],
    ["ctrl toggles and moves the anchor", [["press", "a", ""], ["release"], ["press", "c", "ctrl"], ["press", "e", "shift"]], ["c", "d", "e"]],
    ["ctrl on a selected row deselects it", [["press", "a", ""], ["press", "b", "ctrl"], ["press", "a", "ctrl"]], ["b"]],
    ["dragging selects anchor..row while held", [["press", "b", ""], ["enter", "d"]], ["b", "c", "d"]],
    ["entering after release changes nothing", [["press", "b", ""], ["release"], ["enter", "d"]], ["b"]],
    ["right-click on an unselected row selects only it", [["press", "a", ""], ["press", "b", "ctrl"], ["context", "d"]], ["d"]],
    ["right-click inside the selection keeps it", [["press", "a", ""], ["press", "b", "ctrl"], ["context", "b"]], ["a", "b"]],
  ];
  for (const [name, steps, expected] of cases) {
    test(name, () => {
      const s = new RowSelection<string>();
      for (const step of steps) {
        if (step[0] === "press") s.press(step[1], { ctrl: step[2] === "ctrl", shift: step[2] === "shift" }, ORDER);
        else if (step[0] === "enter") s.enter(step[1], ORDER);
        else if (step[0] === "release") s.release();
        else s.contextPress(step[1]);
      }
      assert.deepEqual(s.inOrder(ORDER), expected);
    });
  }
});

describe("windowed rows", () => {
  test("the visible rows plus the margin, clamped to the list", () => {
    const cases: [number, number, number, number, number, { first: number; end: number }][] = [
      [0, 200, 20, 1000, 8, { first: 0, end: 19 }],
      [2000, 200, 20, 1000, 8, { first: 92, end: 119 }],
      [19990, 200, 20, 1000, 8, { first: 991, end: 1000 }],
      [0, 200, 20, 0, 8, { first: 0, end: 0 }],
      [0, 200, 20, 5, 8, { first: 0, end: 5 }],
      [99999, 200, 20, 5, 8, { first: 4, end: 5 }],
    ];
    for (const [top, viewport, height, count, margin, expected] of cases) assert.deepEqual(windowRange(top, viewport, height, count, margin), expected, `${top}/${count}`);
  });
});

describe("columns", () => {
  test("a drag moves width from the right neighbour, neither below 48", () => {
    const cases: [number[], number, number, number[]][] = [
      [[200, 80, 150], 0, 20, [220, 60, 150]],
      [[200, 80, 150], 0, 100, [232, 48, 150]],
      [[200, 80, 150], 1, -100, [200, 48, 182]],
      [[200, 80, 150], 2, 10, [200, 80, 150]],
      [[40, 80], 0, -10, [40, 80]],
    ];
    for (const [widths, index, dx, expected] of cases) assert.deepEqual(dragColumn(widths, index, dx), expected, `${widths}@${index}+${dx}`);
  });

  test("stored widths keep numbers of at least 48; a double press is two within 400 ms", () => {
    assert.deepEqual(readColumnWidths('{"col-title": 300, "col-artist": 20, "c4": "x", "col-album": 48}'), { "col-title": 300, "col-album": 48 });
    for (const raw of [null, "", "[1,2]", "{broken", "7"]) assert.deepEqual(readColumnWidths(raw), {}, String(raw));
    assert.equal(isDoublePress(null, 100), false);
    assert.equal(isDoublePress(100, 500), true);
    assert.equal(isDoublePress(100, 501), false);
  });
});

describe("drag reorder", () => {
  test("the gap sent, or nothing when the drop keeps the order", () => {
    const cases: [string[], number, { ids: string[]; to: number } | null][] = [
      [["b"], 4, { ids: ["b"], to: 4 }],
      [["b"], 1, null],
      [["b"], 2, null],
      [["d", "b"], 0, { ids: ["b", "d"], to: 0 }],
      [["b", "c"], 3, null],
      [["b", "d"], 3, { ids: ["b", "d"], to: 3 }],
      [["x"], 0, null],
    ];
    for (const [ids, gap, expected] of cases) {
      const drag = new ReorderDrag<string>();
      drag.begin(ids);
      assert.deepEqual(drag.finish(gap, ORDER), expected, `${ids}->${gap}`);
    }
  });

  test("the pointer's gap is clamped, auto-scroll runs only near the edges", () => {
    const drag = new ReorderDrag<string>();
    assert.deepEqual([-3, 0.4, 2.6, 99, Number.NaN].map((p) => drag.over(p, 5)), [0, 0, 3, 5, 0]);
    assert.equal(autoScrollStep(300, 100, 500), 0);
    assert.ok(autoScrollStep(102, 100, 500) < 0);
    assert.ok(autoScrollStep(498, 100, 500) > 0);
    assert.equal(autoScrollStep(-1000, 100, 500), -16);
    assert.equal(autoScrollStep(129, 100, 500), -1);
  });
});

function track(id: number, title: string, artist = "", album = ""): LibraryTrack {
  return { id, title, artist, album, duration: 60, dateAdded: 0, isFavorite: false, genre: "", playCount: 0, source: "local", station: null, filePath: `/m/${id}.mp3` };
}

describe("library search", () => {
  test("the index ranks as the store's rule does", () => {
    const tracks = [
      track(1, "Rockabilly", "Zed"),
      track(2, "Hard Rock Song", "Amy"),
      track(3, "Calm", "Rocket Band"),
      track(4, "Quiet", "The Rockers"),
      track(5, "Other", "Nobody", "Rock Album"),
      track(6, "ROCK", "Up"),
      track(7, "Nothing", "Here"),
      track(8, "Rock", "Second of two equal titles"),
      track(9, "rock", "Only the case differs"),
      track(10, "Rock", "Third of the equal titles"),
      track(11, "Ärger Rock", "A letter after Z in code points"),
      track(12, "Zebra Rock", "Z"),
    ];
    const index = new SearchIndex(tracks, "en");
    for (const query of ["rock", " ROCK ", "o", "zzz", ""]) {
      assert.deepEqual(index.search(query).map((t) => t.id), matchingTracks(tracks, query, "en").map((t) => t.id), query);
    }
    // Ties by title in the collator's order (Ä before Z, lower case first), equal titles in the list's order.
    assert.deepEqual(index.search("rock").map((t) => t.id), [9, 8, 10, 6, 1, 11, 2, 12, 3, 4, 5]);
  });

  test("reloads coalesce: one in flight, at most one more", async () => {
    let runs = 0;
    let release: () => void = () => {};
    const load = coalesced(() => {
      runs++;
      return new Promise<void>((r) => (release = r));
    });
    const first = load();
    const waiting = [load(), load(), load()];
    assert.equal(runs, 1);
    release();
    await first;
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(runs, 2);
    release();
    await Promise.all(waiting);
    assert.equal(runs, 2);
    const after = load();
    assert.equal(runs, 3);
    release();
    await after;
  });
});

describe("library texts and values", () => {
  const t = (key: string) => `[${key}]`;
  const plural = (family: string, n: number) => `${family}:${n}`;

  test("the metadata reload toast", () => {
    const cases: [number, number, string][] = [
      [1, 0, "[metadataReloadOneDone]"],
      [3, 0, "refreshMetadataDone:3"],
      [1, 1, "[metadataReloadNoneSingle]"],
      [2, 1, "1 [metadataReloadUpdated], 1 [metadataReloadNoMatch]."],
      [4, 4, "0 [metadataReloadUpdated], 4 [metadataReloadNoMatch]."],
    ];
    for (const [asked, failed, expected] of cases) assert.equal(metadataReloadMessage(asked, failed, t, plural), expected);
  });

  test("the file's tags fill only empty fields; a save trims every text", () => {
    const shown = { ...emptyTags(), title: "Typed", album: "" };
    const filled = fillEmpty(shown, { title: "From file", album: "Album", year: "1999", compilation: true });
    assert.equal(filled.title, "Typed");
    assert.equal(filled.album, "Album");
    assert.equal(filled.year, "1999");
    assert.equal(filled.compilation, true);
    assert.deepEqual(fillEmpty(shown, null), shown);
    assert.deepEqual(trimmedTags({ ...emptyTags(), title: "  a ", comment: "\tb\n" }), { ...emptyTags(), title: "a", comment: "b" });
  });

  test("playlist entries by sort order", () => {
    const entry = (id: number, sortOrder: number) => ({ id, sortOrder }) as PlaylistEntry;
    const playlist = { id: 1, name: "p", dateCreated: 0, entries: [entry(1, 2), entry(2, 0), entry(3, 1)] } as Playlist;
    assert.deepEqual(sortedEntries(playlist).map((e) => e.id), [2, 3, 1]);
    assert.deepEqual(sortedEntries(null), []);
  });
});

describe("station search and editor rules", () => {
  const st = (id: string, extra: Partial<Station> = {}): Station => ({ id, name: id, streamUrl: `http://h/${id}`, ...extra });

  test("paging: a full page may have more; appended pages skip known ids", () => {
    assert.deepEqual([40, 39, 0, 41].map(pageHasMore), [true, false, false, false]);
    assert.deepEqual(appendUnique([st("a"), st("b")], [st("b"), st("c"), st("c")]).map((s) => s.id), ["a", "b", "c"]);
    const g = new Generations();
    const first = g.next();
    const second = g.next();
    assert.equal(g.isCurrent(first), false);
    assert.equal(g.isCurrent(second), true);
  });

  test("a search answered after the text changed is dropped; a page of 39 asks no more", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const store = new AppStore({} as never);
    const asked: [string, number][] = [];
    const answers = new Map<string, (list: Station[]) => void>();
    const search = new StationSearchController(store, {
      search: (query, offset) => {
        asked.push([query, offset]);
        return new Promise((resolve) => answers.set(`${query}@${offset}`, (value) => resolve({ value, unreachable: false })));
      },
      checkIcy: async () => false,
    });
    search.onInput("Ro");
    t.mock.timers.tick(449);
    assert.deepEqual(asked, []);
    t.mock.timers.tick(1);
    search.onInput("Rock");
    t.mock.timers.tick(450);
    assert.deepEqual(asked, [["Ro", 0], ["Rock", 0]]);
    answers.get("Rock@0")!(Array.from({ length: 40 }, (_, i) => st(`r${i}`)));
    await Promise.resolve();
    answers.get("Ro@0")!([st("stale")]);
    await Promise.resolve();
    assert.equal(store.stationResults.length, 40);
    assert.equal(store.stationHasMore, true);
    search.loadMore();
    search.loadMore();
    assert.deepEqual(asked.slice(2), [["Rock", 40]]);
    answers.get("Rock@40")!(Array.from({ length: 39 }, (_, i) => st(`s${i}`)));
    await Promise.resolve();
    assert.equal(store.stationResults.length, 79);
    assert.equal(store.stationHasMore, false);
    search.loadMore();
    assert.equal(asked.length, 3);
    search.onInput("  ");
    assert.deepEqual([store.stationResults.length, store.stationQuery, store.stationHasMore], [0, "", false]);
  });

  test("a search that could not reach the directory is not 'nothing found' and runs again on retry", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const store = new AppStore({} as never);
    const answers: { value: Station[]; unreachable: boolean }[] = [
      { value: [], unreachable: true },
      { value: [st("a")], unreachable: false },
    ];
    let asked = 0;
    const search = new StationSearchController(store, { search: async () => answers[asked++]!, checkIcy: async () => false });
    search.onInput("Rock");
    t.mock.timers.tick(450);
    await Promise.resolve();
    await Promise.resolve();
    assert.deepEqual([store.stationUnreachable, store.stationSearching, store.stationResults.length], [true, false, 0]);
    search.retry();
    assert.equal(store.stationUnreachable, false);
    await Promise.resolve();
    await Promise.resolve();
    assert.deepEqual([asked, store.stationUnreachable, store.stationResults.length], [2, false, 1]);
  });

  test("the editor's station: ids, names and validity", () => {
    const cases: [string, string, Station | null, string, string][] = [
      [" https://radio.example:8000/live ", "", null, "custom:https://radio.example:8000/live", "radio.example:8000"],
      ["http://x.test/a", "  My FM ", null, "custom:http://x.test/a", "My FM"],
      ["http://x.test/b", "Edited", st("custom:http://old"), "custom:http://x.test/b", "Edited"],
      ["http://x.test/c", "Dir", st("uuid-7"), "uuid-7", "Dir"],
    ];
    for (const [address, name, edited, id, shownName] of cases) {
      const s = editedStation({ address, name, country: "Germany" }, edited, { bitrate: 128, codec: "MP3" });
      assert.deepEqual([s.id, s.name, s.bitrate, s.codec, s.country], [id, shownName, 128, "MP3", "Germany"], address);
    }
    assert.equal(editedStation({ address: "http://a", name: "", country: "" }, null, null).favicon, null);
    for (const [address, valid] of [["http://a", true], ["HTTPS://b", true], ["https://", false], ["ftp://a", false], ["radio.fm", false]] as const) {
      assert.equal(isStreamAddress(address), valid, address);
    }
    assert.deepEqual([bitrateCodec(128, "MP3"), bitrateCodec(0, "AAC"), bitrateCodec(64, ""), bitrateCodec(undefined, undefined)], ["128 kbps · MP3", "AAC", "64 kbps", ""]);
  });

  test("bit rates in lists are written in the language's unit", () => {
    useTexts(createTexts({ tables: TEXT_TABLES, readLanguage: () => "de", storeLanguage: () => {}, browserTags: () => ["de"], setDocumentLanguage: () => {}, sendNativeTexts: () => Promise.resolve() }));
    try {
      const audio = audioRows([{ formatId: "140", ext: "m4a", acodec: "mp4a.40.2", abr: 129.5, size: 1 }], 60).map((r) => r.bitrate);
      assert.deepEqual([bitrateCodec(128, "MP3"), stationDetails({ country: "Österreich", bitrate: 320 }), ...audio],
        ["128 kbit/s · MP3", "Österreich · 320 kbit/s", "≈ 245 kbit/s", "130 kbit/s", "130 kbit/s", "≈ 900 kbit/s", "1411 kbit/s"]);
    } finally {
      useTexts(null);
    }
  });

  test("removal: asked only when the station is kept elsewhere", () => {
    const cases: [RemovalFrom, boolean, boolean, [boolean, boolean, boolean, boolean]][] = [
      ["recent", false, false, [false, false, false, false]],
      ["recent", true, false, [true, true, false, false]],
      ["recent", false, true, [true, false, true, false]],
      ["favorites", true, false, [false, false, false, true]],
      ["favorites", true, true, [true, false, true, true]],
    ];
    for (const [from, fav, group, expected] of cases) {
      const d = removalDecision(from, fav, group);
      assert.deepEqual([d.ask, d.showFavouritesBox, d.showGroupsBox, d.groupsBoxChecked], expected, `${from} ${fav} ${group}`);
    }
  });

  test("favourites: the reorder target in the full list, the move, the filter, favourites first", () => {
    const all = ["a", "b", "c", "d", "e"];
    assert.equal(favouritesTarget(["b", "d"], all, 0), 1);
    assert.equal(favouritesTarget(["b", "d"], all, 1), 3);
    assert.equal(favouritesTarget(["b", "d"], all, 2), 4);
    assert.equal(favouritesTarget([], all, 0), 5);
    assert.deepEqual(movedIds(all, ["c"], 0), ["c", "a", "b", "d", "e"]);
    assert.deepEqual(movedIds(all, ["a"], 5), ["b", "c", "d", "e", "a"]);
    assert.deepEqual(movedIds(all, ["d", "b"], 1), ["a", "b", "d", "c", "e"]);
    assert.deepEqual(movedIds(all, ["c"], 3), all, "its own place");
    const list = [st("1", { name: "Jazz FM", country: "France" }), st("2", { name: "Rock", codec: "AAC" }), st("3", { name: "Talk", country: "Austria" })];
    assert.deepEqual(filterStations(list, " aac ").map((s) => s.id), ["2"]);
    assert.deepEqual(filterStations(list, "FRANCE").map((s) => s.id), ["1"]);
    assert.equal(filterStations(list, "").length, 3);
    assert.deepEqual(favouritesFirst(list, (id) => id === "3").map((s) => s.id), ["3", "1", "2"]);
  });

  test("logos scale their longer side to at most 256 px", () => {
    assert.deepEqual(logoSize(600, 400), { width: 256, height: 171 });
    assert.deepEqual(logoSize(100, 300), { width: 85, height: 256 });
    assert.deepEqual(logoSize(64, 64), { width: 64, height: 64 });
  });
});

describe("recording rules", () => {
  test("the end time: today, or tomorrow when not more than 30 s ahead; quick additions", () => {
    const at = (h: number, m: number, s = 0) => new Date(2026, 5, 10, h, m, s);
    assert.equal(endSeconds("23:50", at(23, 50, 10)), Math.floor(new Date(2026, 5, 11, 23, 50).getTime() / 1000));
    assert.equal(endSeconds("23:51", at(23, 50, 10)), Math.floor(new Date(2026, 5, 10, 23, 51).getTime() / 1000));
    assert.equal(endSeconds("25:00", at(1, 0)), null);
    assert.equal(addToField("", 15, at(10, 0)), "10:15");
    assert.equal(addToField("10:30", 30, at(10, 0)), "11:00");
    assert.equal(addToField("23:50", 60, at(12, 0)), "00:50");
  });

  test("option values: clamps, defaults for what is missing, ignore lines", () => {
    const cases: [string, number, number][] = [["12", 30, 12], ["45", 30, 30], ["-3", 30, 0], ["abc", 600, 0], ["", 600, 0], ["7.6", 600, 8], ["700", 600, 600]];
    for (const [typed, max, expected] of cases) assert.equal(clampSeconds(typed, max), expected, typed);
    const complete = completeOptions({ minDurationSec: 20, skipJingles: "yes", ignoreTitles: ["News", 4] });
    assert.equal(complete.minDurationSec, 20);
    assert.equal(complete.skipJingles, true, "a mistyped value takes the default");
    assert.deepEqual(complete.ignoreTitles, ["News"]);
    assert.deepEqual(Object.keys(complete).sort(), Object.keys(completeOptions(null)).sort());
    assert.deepEqual(ignoreLines(" News \n\n  Traffic\r\n "), ["News", "Traffic"]);
  });

  test("BBC streams by host and a /bbc_ path segment", () => {
    const cases: [string, boolean][] = [
      ["http://as-hls-ww-live.akamaized.net/pool_904/live/ww/bbc_radio_one/bbc_radio_one.isml/bbc_radio_one-audio%3d96000.norewind.m3u8", true],
      ["https://stream.live.vc.bbcmedia.co.uk/bbc_world_service", false],
      ["http://open.live.bbc.co.uk/mediaselector/5/select/version/2.0/mediaset/http-icy-mp3-a/vpid/bbc_radio_two/format/pls.pls", true],
      ["https://example.com/bbc_radio_one", false],
      ["https://www.bbc.co.uk/sounds/play/live:bbc_Radio", false],
      ["not an address", false],
    ];
    for (const [address, expected] of cases) assert.equal(isBbcStream(address), expected, address);
  });
});

describe("globe maths", () => {
  const near = (a: number, b: number, eps = 1e-6) => Math.abs(a - b) < eps;
  const lonNear = (a: number, b: number, eps = 1e-6) => near(((a - b + 540) % 360) - 180, 0, eps);

  test("the centre pixel maps to the camera; forward then inverse is the identity, at the poles and across the date line", () => {
    const cameras: Camera[] = [
      { lat: 30, lon: 10, zoom: 1 },
      { lat: 85, lon: 0, zoom: 1 },
      { lat: -85, lon: 120, zoom: 2 },
      { lat: 0, lon: 179.5, zoom: 1 },
      { lat: -20, lon: -179.9, zoom: 1 },
    ];
    const places: [number, number][] = [[0, 0], [45, 170], [-33, -179], [60, 179.9], [10, -175], [89, 30]];
    for (const cam of cameras) {
      const centre = inverse(0, 0, cam)!;
      assert.ok(near(centre.lat, cam.lat) && lonNear(centre.lon, cam.lon), JSON.stringify(cam));
      for (const [lat, lon] of places) {
        const p = forward(lat, lon, cam);
        if (!p.visible) continue;
        const back = inverse(p.x, p.y, cam)!;
        assert.ok(near(back.lat, lat, 1e-5) && lonNear(back.lon, lon, 1e-5), `${lat},${lon} from ${JSON.stringify(cam)}: ${JSON.stringify(back)}`);
      }
    }
    assert.equal(inverse(0.8, 0.8, DEFAULT_CAMERA), null, "outside the disc");
    assert.equal(forward(-30, -170, DEFAULT_CAMERA).visible, false, "the far side");
  });

  test("the projected image: the centre pixel is the texture at the camera, shaded; the corners are clear", () => {
    const texture = { width: 4, height: 2, data: new Uint8Array(4 * 2 * 4) };
    // Every texel red = its column, so the centre's column tells the sampled longitude.
    for (let i = 0; i < 8; i++) texture.data.set([(i % 4) * 60, 100, 100, 255], i * 4);
    const out = new Uint8ClampedArray(9 * 9 * 4);
    projectTexture(texture, 9, { lat: 0, lon: 0, zoom: 1 }, out);
    const centre = (4 * 9 + 4) * 4;
    assert.equal(out[centre + 3], 255);
    assert.ok(out[centre + 1]! > 95 && out[centre + 1]! <= 100, `green ${out[centre + 1]}`);
    assert.equal(out[3], 0, "a corner lies outside the disc");
    assert.deepEqual(shade(1), { light: 1, blueHaze: 0 });
    assert.ok(near(shade(0).light, 0.32) && shade(0).blueHaze === 6);
  });

  test("the projected image is the texture sampled at each pixel's inverse projection, at even and odd sides", () => {
    const tw = 64;
    const th = 32;
    const texture = { width: tw, height: th, data: new Uint8Array(tw * th * 4) };
    for (let i = 0; i < tw * th; i++) texture.data.set([(i * 37) & 255, (i * 11) & 255, (i * 5) & 255, 255], i * 4);
    const texel = (x: number, y: number, c: number) => texture.data[(y * tw + (((x % tw) + tw) % tw)) * 4 + c]!;
    for (const side of [15, 16]) {
      for (const cam of [{ lat: 30, lon: 10, zoom: 1 }, { lat: -85, lon: 179.9, zoom: 1 }, { lat: 0, lon: -180, zoom: 1 }]) {
        const out = new Uint8ClampedArray(side * side * 4);
        projectTexture(texture, side, cam, out);
        for (let py = 0; py < side; py++) {
          for (let px = 0; px < side; px++) {
            const o = (py * side + px) * 4;
            const place = inverse(((px + 0.5) / side) * 2 - 1, 1 - ((py + 0.5) / side) * 2, cam);
            if (!place) {
              assert.equal(out[o + 3], 0);
              continue;
            }
            const fx = ((place.lon + 180) / 360) * tw - 0.5;
            const fy = Math.min(th - 1, Math.max(0, ((90 - place.lat) / 180) * th - 0.5));
            const x0 = Math.floor(fx);
            const y0 = Math.floor(fy);
            const ax = fx - x0;
            const ay = fy - y0;
            const y1 = Math.min(th - 1, y0 + 1);
            const { light, blueHaze } = shade(place.cosc);
            for (let c = 0; c < 3; c++) {
              const value = (texel(x0, y0, c) * (1 - ax) * (1 - ay) + texel(x0 + 1, y0, c) * ax * (1 - ay) + texel(x0, y1, c) * (1 - ax) * ay + texel(x0 + 1, y1, c) * ax * ay) * light;
              const expected = c === 2 ? value * 1.04 + blueHaze : value;
              assert.ok(Math.abs(out[o + c]! - Math.min(255, expected)) <= 1.5, `side ${side} ${JSON.stringify(cam)} pixel ${px},${py} channel ${c}: ${out[o + c]} against ${expected}`);
            }
            assert.equal(out[o + 3], 255);
          }
        }
      }
    }
  });

  test("drag wraps the longitude and stops the latitude at 85; zoom stays within 0.6..8", () => {
    const cases: [Camera, number, number, Camera][] = [
      [{ lat: 0, lon: 170, zoom: 1 }, -100, 0, { lat: 0, lon: -155, zoom: 1 }],
      [{ lat: 0, lon: -175, zoom: 1 }, 100, 0, { lat: 0, lon: 150, zoom: 1 }],
      [{ lat: 80, lon: 0, zoom: 1 }, 0, 100, { lat: 85, lon: 0, zoom: 1 }],
      [{ lat: -80, lon: 0, zoom: 2 }, 0, -100, { lat: -85, lon: 0, zoom: 2 }],
      [{ lat: 10, lon: 0, zoom: 2 }, 20, 20, { lat: 13.5, lon: -3.5, zoom: 2 }],
    ];
    for (const [cam, dx, dy, expected] of cases) {
      const next = dragCamera(cam, dx, dy);
      assert.ok(near(next.lat, expected.lat) && near(next.lon, expected.lon) && next.zoom === expected.zoom, `${JSON.stringify(cam)} ${dx},${dy}: ${JSON.stringify(next)}`);
    }
    let cam: Camera = { ...DEFAULT_CAMERA };
    for (let i = 0; i < 40; i++) cam = zoomCamera(cam, -1);
    assert.equal(cam.zoom, 8);
    for (let i = 0; i < 40; i++) cam = zoomCamera(cam, 1);
    assert.equal(cam.zoom, 0.6);
    assert.deepEqual(readCamera('{"lat": 99, "lon": 190, "zoom": 20}'), { lat: 85, lon: -170, zoom: 8 });
    assert.deepEqual(readCamera("broken"), DEFAULT_CAMERA);
  });

  const gs = (id: string, name: string, lat: number | null = 0, lon: number | null = 0, country = ""): Station => ({ id, name, streamUrl: "http://x", country, geoLat: lat, geoLong: lon });

  test("picking: within 12 px, nearest first, at most 40", () => {
    const placed = [
      { station: gs("far", "far"), x: 112, y: 100 },
      { station: gs("near", "near"), x: 101, y: 101 },
      { station: gs("out", "out"), x: 113, y: 100 },
    ];
    assert.deepEqual(pick(placed, 100, 100).map((s) => s.id), ["near", "far"]);
    const crowd = Array.from({ length: 60 }, (_, i) => ({ station: gs(`c${i}`, "c"), x: 50 + (i % 10) * 0.1, y: 50 }));
    assert.equal(pick(crowd, 50, 50).length, 40);
    assert.deepEqual(pick(placed, 0, 0), []);
  });

  test("search: two characters, name or country, at most 50; turning to a station", () => {
    const list = [gs("1", "Rock One", 1, 2, "Chile"), gs("2", "Jazz", 3, 4, "Rockall"), gs("3", "Pop", null, null), ...Array.from({ length: 80 }, (_, i) => gs(`m${i}`, `Rock ${i}`))];
    assert.deepEqual(searchGlobe(list, "r"), []);
    assert.deepEqual(searchGlobe(list, "ROCK").slice(0, 2).map((s) => s.id), ["1", "2"]);
    assert.equal(searchGlobe(list, "rock").length, 50);
    assert.deepEqual(searchGlobe(list, " pop ").map((s) => s.id), ["3"]);
    const cam: Camera = { lat: 0, lon: 0, zoom: 3 };
    assert.equal(cameraAt(list[2]!, cam), cam, "no place: the camera stays");
    assert.deepEqual(cameraAt(list[0]!, { lat: 0, lon: 0, zoom: 1 }), { lat: 1, lon: 2, zoom: 2.4 });
    assert.deepEqual(cameraAt(list[0]!, cam), { lat: 1, lon: 2, zoom: 3 });
    assert.equal(isLocated(list[2]!), false);
  });
});
