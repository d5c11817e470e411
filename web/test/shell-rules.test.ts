import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { PagePlayer } from "../main/player";
import { queueCounts } from "../main/downloads";
import { FEATURE_ORDER, runFeatures } from "../main/shell/features";
import { toolsMissing } from "../main/shell/missing-tools";
import { startsYouTubeSearch } from "../main/shell/search-bar";
import { keyOf, type KeyLike, ShortcutTable } from "../main/shell/shortcuts";
import { sidebarWidth, withScrollbar } from "../main/shell/sidebar-width";
import { createTrayPublisher, nowPlayingOf, type TrayState } from "../main/shell/tray-publish";
import { placeMenu, placePopover, placeSubmenu } from "../shared/ui/place";

function key(fields: Partial<KeyLike>): KeyLike {
  return { key: "", code: "", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...fields };
}

describe("shortcuts", () => {
  test("the key is the printed character, a named key, or the physical key on other layouts", () => {
    const cases: [Partial<KeyLike>, string][] = [
      [{ key: "B", code: "KeyB" }, "b"],
      [{ key: "и", code: "KeyB" }, "b"],
      [{ key: "ß", code: "Minus" }, "ß"],
      [{ key: "б", code: "Comma" }, ","],
      [{ key: "Escape", code: "Escape" }, "Escape"],
      [{ key: "F1", code: "F1" }, "F1"],
      [{ key: "Delete", code: "Delete" }, "Delete"],
      [{ key: "ق", code: "Digit1" }, "1"],
      [{ key: "Dead", code: "BracketLeft" }, "["],
    ];
    for (const [fields, expected] of cases) assert.equal(keyOf(key(fields)), expected, JSON.stringify(fields));
  });

  test("modifiers match exactly, text fields only where allowed, a declining handler passes on", () => {
    const table = new ShortcutTable();
    const seen: string[] = [];
    table.register({ key: "b", ctrl: true, inTextFields: true, handler: () => void seen.push("sidebar") });
    table.register({ key: "m", ctrl: true, handler: () => void seen.push("mute") });
    table.register({ key: "d", ctrl: true, inTextFields: true, handler: () => false });
    table.register({ key: "d", ctrl: true, inTextFields: true, handler: () => void seen.push("second d") });
    const ctrl = (k: string, extra: Partial<KeyLike> = {}) => key({ key: k, code: `Key${k.toUpperCase()}`, ctrlKey: true, ...extra });
    assert.equal(table.dispatch(ctrl("b"), true), true);
    assert.equal(table.dispatch(ctrl("m"), true), false, "Ctrl+M does nothing in the search field");
    assert.equal(table.dispatch(ctrl("m"), false), true);
    assert.equal(table.dispatch(ctrl("b", { shiftKey: true }), false), false);
    assert.equal(table.dispatch(ctrl("b", { metaKey: true }), false), false);
    assert.equal(table.dispatch(ctrl("b", { isComposing: true }), false), false);
    assert.equal(table.dispatch(ctrl("b", { keyCode: 229 }), false), false);
    assert.equal(table.dispatch(ctrl("b", { defaultPrevented: true }), false), false);
    assert.equal(table.dispatch(ctrl("d"), false), true);
    assert.deepEqual(seen, ["sidebar", "mute", "second d"]);
  });
});

describe("sidebar width", () => {
  test("the widest need, plus 1, rounded up and kept within 196..300", () => {
    const cases: [number, number, number, number][] = [
      [0, 0, 0, 210],
      [100, 60, 50, 196],
      [150.2, 60, 50, 218],
      [100, 120, 50, 215],
      [100, 60, 190, 249],
      [400, 60, 50, 300],
    ];
    for (const [widestLabel, settingsLabel, widestSection, width] of cases) {
      assert.equal(sidebarWidth({ widestLabel, settingsLabel, widestSection }), width, JSON.stringify([widestLabel, settingsLabel, widestSection]));
    }
    assert.equal(withScrollbar(218, 12), 230);
    assert.equal(withScrollbar(295, 12), 300);
    assert.equal(withScrollbar(218, 0), 218);
  });
});

describe("placement", () => {
  const view = { width: 1000, height: 700 };
  test("a menu stays 8 px inside the right and bottom edges and 6 px from the left and top", () => {
    assert.deepEqual(placeMenu({ x: 990, y: 690 }, { width: 200, height: 300 }, view), { x: 792, y: 392 });
    assert.deepEqual(placeMenu({ x: 100, y: 100 }, { width: 200, height: 300 }, view), { x: 100, y: 100 });
    assert.deepEqual(placeMenu({ x: -20, y: 2 }, { width: 200, height: 300 }, view), { x: 6, y: 6 });
    assert.deepEqual(placeMenu({ x: 10, y: 10 }, { width: 200, height: 900 }, view), { x: 10, y: 6 });
  });

  test("a submenu goes beside its item, flipping to the left where the right has no room", () => {
    const size = { width: 150, height: 100 };
    const cases: [string, { left: number; right: number; top: number }, { x: number; y: number }][] = [
      ["room on the right", { left: 100, right: 300, top: 100 }, { x: 296, y: 95 }],
      ["just room on the right", { left: 650, right: 846, top: 100 }, { x: 842, y: 95 }],
      ["at the right edge", { left: 800, right: 990, top: 100 }, { x: 654, y: 95 }],
      ["at the bottom edge", { left: 800, right: 990, top: 680 }, { x: 654, y: 592 }],
      ["no room either side, more on the right", { left: 60, right: 900, top: 100 }, { x: 842, y: 95 }],
      ["no room either side, more on the left", { left: 120, right: 960, top: 100 }, { x: 6, y: 95 }],
    ];
    for (const [name, item, expected] of cases) {
      const placed = placeSubmenu(item, size, view);
      assert.deepEqual(placed, expected, name);
      const beside = placed.x >= item.right - 4 || placed.x + size.width <= item.left + 4;
      if (!name.startsWith("no room")) assert.ok(beside, `${name}: the submenu covers its item`);
    }
  });

  test("a popover is centred above its anchor with a 10 px gap, 8 px inside the window", () => {
    assert.deepEqual(placePopover({ left: 400, top: 500, width: 40 }, { width: 200, height: 100 }, view), { x: 320, y: 390 });
    assert.deepEqual(placePopover({ left: 0, top: 50, width: 20 }, { width: 200, height: 100 }, view), { x: 8, y: 8 });
  });
});

describe("features", () => {
  test("run in their fixed order; a failing one is logged and the others still run", () => {
    const ran: string[] = [];
    const logged: string[] = [];
    const setups = Object.fromEntries([...FEATURE_ORDER].reverse().map((name) => [name, () => {
      if (name === "radio") throw new Error("NOT_IMPLEMENTED: station_meta_get");
      ran.push(name);
    }]));
    const done = runFeatures(setups, (message) => logged.push(message));
    assert.deepEqual(ran, FEATURE_ORDER.filter((n) => n !== "radio"));
    assert.deepEqual(done, ran);
    assert.equal(logged.length, 1);
    assert.match(logged[0]!, /radio/);
  });

  test("the missing-tools screen is needed only when app_info says a tool is missing", () => {
    assert.equal(toolsMissing(null), false);
    assert.equal(toolsMissing({ hasFfmpeg: true, hasYtdlp: true }), false);
    assert.equal(toolsMissing({ hasFfmpeg: false, hasYtdlp: true }), true);
    assert.equal(toolsMissing({ hasFfmpeg: true, hasYtdlp: false }), true);
  });

  test("the same YouTube query while results exist starts nothing", () => {
    assert.equal(startsYouTubeSearch("abba", "abba", true), false);
    assert.equal(startsYouTubeSearch(" abba ", "abba", false), true);
    assert.equal(startsYouTubeSearch("abba", "queen", true), true);
    assert.equal(startsYouTubeSearch("   ", "", false), false);
  });

  test("download counts: done is completed, failed is failed, the rest is the queue", () => {
    const states = ["waiting", "active", "paused", "done", "done", "failed"];
    assert.deepEqual(queueCounts(states.map((state, i) => ({ id: String(i), state }))), { queue: 3, completed: 2, failed: 1 });
  });
});

function fakePlayer(fields: Partial<PagePlayer>): PagePlayer {
  return {
    currentTrack: null, currentStation: null, currentYouTube: null, currentPodcast: null, isPlaying: false, isLoadingStream: false,
    liveTitle: "", behindLive: false, shuffle: false, repeat: false, hasMedia: false, queue: [],
    togglePlayPause() {}, play() {}, stop() {}, releaseFile() {}, playStation() {}, playYouTube() {}, playPodcast() {}, toggleMute() {}, setLiveTitle() {}, subscribe: () => () => {},
    ...fields,
  };
}

describe("tray publishing", () => {
  test("now playing by what the player holds", () => {
    const station = { id: "s1", name: "Radio X", streamUrl: "http://x", country: "Germany", favicon: "http://x/icon.png" };
    const logo = () => "data:logo";
    assert.deepEqual(nowPlayingOf(fakePlayer({}), logo), { kind: "none", title: "", subtitle: "", isPlaying: false, isLoading: false, stationId: null, cover: { type: "none" } });
    const live = nowPlayingOf(fakePlayer({ currentStation: station, liveTitle: "Song", isPlaying: true }), logo);
    assert.deepEqual([live.kind, live.title, live.subtitle, live.stationId, live.cover], ["station", "Song", "Radio X", "s1", { type: "station", favicon: "data:logo", name: "Radio X" }]);
    const quiet = nowPlayingOf(fakePlayer({ currentStation: { ...station, country: "" }, isLoadingStream: true }), logo);
    assert.deepEqual([quiet.title, quiet.subtitle, quiet.isLoading], ["Radio X", "Radio", true]);
    const t = nowPlayingOf(fakePlayer({ currentTrack: { id: 1, title: "T", artist: "A", album: "", duration: 1, dateAdded: 0, isFavorite: false, genre: "", playCount: 0, source: "library", station: null, filePath: "/m/t.mp3" } }), logo);
    assert.deepEqual([t.kind, t.title, t.subtitle, t.cover], ["track", "T", "A", { type: "track", title: "T", artist: "A", filePath: "/m/t.mp3" }]);
  });

  test("one publish per turn, only on change, and again after a failed send", async () => {
    let state: TrayState = { nowPlaying: nowPlayingOf(fakePlayer({}), () => null), lang: "en", theme: "dark", accent: "red", uiScale: 0.85 };
    const sent: string[] = [];
    let fail = false;
    const publisher = createTrayPublisher(
      () => state,
      (s) => {
        sent.push(s.lang);
        return fail ? Promise.reject(new Error("NOT_IMPLEMENTED: tray_publish")) : Promise.resolve(null);
      },
    );
    const turn = () => new Promise((resolve) => setImmediate(resolve));
    publisher.request();
    publisher.request();
    await turn();
    publisher.request();
    await turn();
    assert.deepEqual(sent, ["en"], "two identical states send once");
    state = { ...state, lang: "ru" };
    fail = true;
    publisher.request();
    await turn();
    fail = false;
    publisher.request();
    await turn();
    assert.deepEqual(sent, ["en", "ru", "ru"], "after a failure the same state is sent again");
  });
});
