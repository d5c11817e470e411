import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { matchingTracks } from "../shared/app-store";
import type { LibraryTrack, Playlist, PlaylistEntry } from "../shared/types";
import { emptyTags, fillEmpty, metadataReloadMessage, sortedEntries, trimmedTags } from "../main/library/rules";
import { coalesced, SearchIndex } from "../main/library/search";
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
    assert.equal(autoScrollStep(-1000, 100, 500), -18);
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
    ];
    const index = new SearchIndex(tracks, "en");
    for (const query of ["rock", " ROCK ", "o", "zzz", ""]) {
      assert.deepEqual(index.search(query).map((t) => t.id), matchingTracks(tracks, query, "en").map((t) => t.id), query);
    }
    assert.deepEqual(index.search("rock").map((t) => t.id), [6, 1, 2, 3, 4, 5]);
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
