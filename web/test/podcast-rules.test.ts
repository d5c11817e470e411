import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  artworkPixels, episodeLength, feedAddress, Latest, missStillHolds, moreVisible, podcastErrorText, searchable,
} from "../main/podcasts/rules";

const textOf = (key: string, ...args: unknown[]) => (args.length ? `${key}(${args.join(",")})` : key);
const fallback = (err: unknown) => `errorText(${String(err)})`;

describe("podcast view rules", () => {
  test("error texts", () => {
    const cases: [unknown, string][] = [
      [" HTTP_STATUS: 404 ", "podcastServerError(404)"],
      ["INVALID_URL", "podcastErrorInvalidUrl"],
      [new Error("NETWORK_FAILED"), "podcastErrorNetwork"],
      ["FILE_SAVE_FAILED: disk full", "errorText(FILE_SAVE_FAILED: disk full)"],
      ["HTTP_STATUS: x", "errorText(HTTP_STATUS: x)"],
    ];
    for (const [err, shown] of cases) assert.equal(podcastErrorText(err, textOf, fallback), shown);
  });

  test("artwork sizes, searches, pages, addresses, lengths", () => {
    assert.deepEqual([[44, 1], [44, 3], [40, 2], [10, 1], [600, 2]].map(([px, r]) => artworkPixels(px, r)), [96, 192, 96, 64, 1024]);
    assert.deepEqual(["a", " a ", "ab", "😀😀", "😀"].map(searchable), [false, false, true, true, false]);
    assert.deepEqual([moreVisible(100, 250), moreVisible(200, 250), moreVisible(250, 250)], [200, 250, 250]);
    assert.deepEqual(["feed.xml", " https://a/f ", "ftp://a/f", ""].map(feedAddress), [null, "https://a/f", null, null]);
    assert.deepEqual([59, 61.9, 3600, 3723, NaN].map(episodeLength), ["0:59", "1:01", "1:00:00", "1:02:03", "0:00"]);
    assert.equal(missStillHolds(1000, 120_999), true);
    assert.equal(missStillHolds(1000, 121_000), false);
    assert.equal(missStillHolds(undefined, 0), false);
  });

  test("only the latest answer counts", () => {
    const latest = new Latest();
    const a = latest.next();
    const b = latest.next();
    assert.equal(latest.isLatest(a), false);
    assert.equal(latest.isLatest(b), true);
    latest.cancel();
    assert.equal(latest.isLatest(b), false);
  });
});
