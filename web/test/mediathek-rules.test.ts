import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  addGermanPage, addProviderPage, type BrowseState, carouselItems, channelHue, DEFAULT_FILTER, errorClass, escapeClosesOverlay, errorTextKey, finished,
  germanPageLimit, germanQuery, type Job, linkFor, matchingSources, type MtItem, type MtLinks, mustResolve,
  offeredQualities, otherSources, periodCutoff, withProgress,
} from "../main/mediathek/rules";

const links = (over: Partial<MtLinks>): MtLinks => ({ low: null, standard: null, hd: null, hls: false, ...over });
const item = (id: string, date: number | null = 1000, variants = [{ id: "v", label: "", links: links({ hd: "https://h" }) }]): MtItem => ({
  id, channel: "ARD", channelDisplay: "ARD", topic: "", title: id, description: "", date, duration: 60, websiteUrl: null,
  variants, providerId: "mvw", imageUrl: null,
});
const fresh = (): BrowseState => ({ results: [], total: 0, rawOffset: 0, exhausted: false });

describe("sources", () => {
  test("per language and region", () => {
    const cases: [string, string, string[]][] = [
      ["en", "AT", ["german", "nhk-en", "arte-en", "archive"]],
      ["ja", "", ["archive", "nhk-en"]],
      ["en", "US", ["nhk-en", "arte-en", "archive"]],
      ["de", "DE", ["german", "archive"]],
      ["cs", "", ["ct", "archive"]],
      ["es", "MX", ["rtve", "arte-es", "archive"]],
      ["zh-Hans", "", ["nhk-zh", "archive"]],
      ["fr", "SK", ["ct", "arte-fr", "archive"]],
    ];
    for (const [language, region, expected] of cases) assert.deepEqual(matchingSources(language, region), expected, `${language} ${region}`);
    assert.deepEqual(otherSources("ja", ""), ["german", "ct", "tvp", "rtve", "nhk-zh", "arte-fr", "arte-en", "arte-es", "arte-it", "arte-pl"]);
  });
});

describe("German queries and paging", () => {
  test("query fields", () => {
    assert.deepEqual(germanQuery("", { ...DEFAULT_FILTER, channel: 1 }, 0, null),
      { text: "", textFields: ["title", "topic"], channel: "zdf", category: null, sort: "newest", offset: 0, size: 60, durationMin: 900 });
    assert.equal(germanQuery(" kyoto ", DEFAULT_FILTER, 60, null).durationMin, undefined);
    assert.equal(germanQuery("x", { ...DEFAULT_FILTER, category: "films" }, 0, null).durationMin, 3600);
    const length = germanQuery("x", { ...DEFAULT_FILTER, category: "films", length: "under15" }, 0, null);
    assert.deepEqual([length.durationMin, length.durationMax], [null, 900]);
    // An oldest-first period search asks the index newest first.
    assert.equal(germanQuery("x", { ...DEFAULT_FILTER, sort: "oldest", period: "week" }, 0, 5).sort, "newest");
    assert.equal(germanQuery("x", { ...DEFAULT_FILTER, sort: "oldest" }, 0, null).sort, "oldest");
  });

  test("pages with a cutoff", () => {
    const cutoff = periodCutoff("week", 1_000_000)!;
    assert.equal(cutoff, 1_000_000 - 7 * 86400);
    assert.equal(periodCutoff("any", 5), null);
    assert.deepEqual([germanPageLimit(null, "newest"), germanPageLimit(cutoff, "oldest"), germanPageLimit(cutoff, "longest")], [1, 10, 5]);
    const state = fresh();
    const items = Array.from({ length: 60 }, (_, i) => item(`i${i}`, i < 30 ? cutoff + 10 : cutoff - 10));
    const added = addGermanPage(state, { items, total: 500, rawCount: 60, oldest: cutoff - 10 }, cutoff, "newest");
    assert.equal(added, 30);
    assert.equal(state.rawOffset, 60);
    assert.equal(state.exhausted, true);  // the page reached back past the cutoff
    const plain = fresh();
    addGermanPage(plain, { items: [item("a"), item("a")], total: 0, rawCount: 0, oldest: null }, null, "newest");
    assert.deepEqual([plain.results.length, plain.rawOffset, plain.exhausted], [1, 1, true]);
  });

  test("provider pages", () => {
    const state = fresh();
    addProviderPage(state, { items: [item("a"), item("b")], total: 100, rawCount: 40, oldest: null });
    assert.deepEqual([state.rawOffset, state.exhausted], [40, false]);
    addProviderPage(state, { items: [item("b"), item("c")], total: 100, rawCount: 40, oldest: null });
    assert.deepEqual(state.results.map((i) => i.id), ["a", "b", "c"]);
    addProviderPage(state, { items: [], total: 100, rawCount: 20, oldest: null });
    assert.equal(state.exhausted, true);
  });
});

describe("links and qualities", () => {
  test("fallback order", () => {
    const cases: [MtLinks, "hd" | "standard" | "low", string | null][] = [
      [links({ hd: "h" }), "low", "h"],
      [links({ low: "l" }), "hd", "l"],
      [links({ low: "l", standard: "s", hd: "h" }), "standard", "s"],
      [links({ standard: "s", hd: "h" }), "low", "s"],
      [links({}), "hd", null],
    ];
    for (const [l, q, expected] of cases) assert.equal(linkFor(l, q), expected);
    assert.deepEqual(offeredQualities(links({ low: "l", hd: "h" })), ["hd", "low"]);
    assert.equal(mustResolve(item("x", 0, [])), true);
    assert.equal(mustResolve(item("x", 0, [{ id: "", label: "", links: links({}) }])), true);
    assert.equal(mustResolve(item("x")), false);
  });
});

describe("errors and jobs", () => {
  test("error classes", () => {
    const cases: [string, string, string][] = [
      ["MT_GEO_BLOCKED", "geoBlocked", "mediathek.geoBlocked"],
      ["MT_UNAVAILABLE", "unavailable", "mediathek.unavailableItem"],
      ["MT_SERVER: TVP HTTP 500", "server", "mediathek.downloadFailed"],
      ["MT_FAILED", "failed", "mediathek.downloadFailed"],
      ["MT_CANCELLED", "cancelled", "mediathek.downloadFailed"],
      ["socket closed", "badResponse", "mediathek.downloadFailed"],
    ];
    for (const [message, kind, key] of cases) {
      assert.equal(errorClass(message), kind);
      assert.equal(errorTextKey(errorClass(message)), key);
    }
  });

  test("progress and endings", () => {
    const job: Job = { id: "j", item: item("a"), audioOnly: false, quality: "hd", progress: 0, status: "running", failure: null, filePath: null };
    assert.equal(withProgress(withProgress(job, 0.5), 0.3).progress, 0.5);
    assert.equal(withProgress(job, 3).progress, 1);
    assert.equal(withProgress({ ...job, status: "cancelled" }, 0.5).progress, 0);
    // A cancel the back end could no longer honour: the saved file shows as done.
    assert.deepEqual(finished(job, { filePath: "/v/a.mp4" }), { ...job, status: "done", progress: 1, filePath: "/v/a.mp4" });
    assert.equal(finished(job, { error: "MT_CANCELLED" }).status, "cancelled");
    assert.deepEqual([finished(job, { error: "MT_FAILED" }).failure, finished(job, { error: "MT_GEO_BLOCKED" }).failure], [null, "geoBlocked"]);
  });

  test("carousel items", () => {
    const web = (id: string) => ({ ...item(id), websiteUrl: `https://w/${id}` });
    const rows = [{ id: "new", title: "", items: [web("n1")] }, { id: "films", title: "", items: [item("f0"), ...["f1", "f2", "f3", "f4", "f5", "f6", "f7"].map(web)] }];
    assert.deepEqual(carouselItems(rows, true).map((i) => i.id), ["f1", "f2", "f3", "f4", "f5", "f6"]);
    assert.deepEqual(carouselItems([rows[0]], true).map((i) => i.id), ["n1"]);
    assert.deepEqual(carouselItems([{ id: "r", title: "", items: [item("a"), { ...item("b"), imageUrl: "https://i/b" }] }], false).map((i) => i.id), ["b"]);
  });

  test("Escape and the overlay's full screen", () => {
    const cases: [boolean, number, boolean][] = [
      [true, 5000, false], [false, 0, false], [false, 399, false], [false, 400, true], [false, Infinity, true],
    ];
    for (const [fullscreen, since, closes] of cases) assert.equal(escapeClosesOverlay(fullscreen, since), closes, `${fullscreen} ${since}`);
  });

  test("placeholder hue", () => {
    assert.equal(channelHue(""), 0);
    assert.equal(channelHue("A"), 65);
    assert.equal(channelHue("AB"), (65 * 31 + 66) % 360);
  });
});
