import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import { errorText, setErrorTextLookup, type TextLookup } from "../shared/errors";

describe("errorText", () => {
  afterEach(() => setErrorTextLookup(null));

  test("codes with a text become that text, with a trimmed detail in parentheses", () => {
    const cases: [unknown, string][] = [
      ["TRACK_NOT_FOUND", "The track was not found."],
      ["  TRACK_NOT_FOUND \n", "The track was not found."],
      ["FILE_SAVE_FAILED: Permission denied", "Could not save file (Permission denied)"],
      ["FILE_SAVE_FAILED:Permission denied", "Could not save file (Permission denied)"],
      ["FILE_SAVE_FAILED:   ", "Could not save file"],
      ["FILE_SAVE_FAILED:", "Could not save file"],
      ["FILE_SAVE_FAILED: \t first line\nsecond line \n", "Could not save file (first line\nsecond line)"],
      ["PEER_CONNECT_FAILED: connection refused", "Could not connect to the device. (connection refused)"],
      [new Error("FFMPEG_MISSING"), "ffmpeg was not found."],
      [{ message: "YTDLP_MISSING: not on PATH" }, "yt-dlp was not found. (not on PATH)"],
    ];
    for (const [value, shown] of cases) assert.equal(errorText(value), shown, JSON.stringify(String(value)));
  });

  test("anything that is no known code is shown trimmed, as it came", () => {
    const cases: [unknown, string][] = [
      ["AB", "AB"],
      ["AB: detail", "AB: detail"],
      ["Track_NOT_FOUND", "Track_NOT_FOUND"],
      ["TRACK_NOT_FOUNd", "TRACK_NOT_FOUNd"],
      ["NOT_A_KNOWN_CODE", "NOT_A_KNOWN_CODE"],
      ["NOT_A_KNOWN_CODE: with detail", "NOT_A_KNOWN_CODE: with detail"],
      ["TRACK_NOT_FOUND because", "TRACK_NOT_FOUND because"],
      ["HTTP_STATUS: 404", "HTTP_STATUS: 404"],
      ["\tSITE_ERR:geo", "SITE_ERR:geo"],
      ["not-a-backup", "not-a-backup"],
      [" Permission denied (os error 13) ", "Permission denied (os error 13)"],
      [null, ""],
      [undefined, ""],
      [42, "42"],
      [new Error("  disk on fire "), "disk on fire"],
    ];
    for (const [value, shown] of cases) assert.equal(errorText(value), shown, String(value));
  });

  test("the current language comes first, English is the fallback", () => {
    const german: TextLookup = (key) =>
      ({
        "coreError.TRACK_NOT_FOUND": "Der Titel wurde nicht gefunden.",
        "coreError.FILE_SAVE_FAILED": "",
        "coreError.ONLY_IN_GERMAN": "Nur deutsch",
      })[key];
    assert.equal(errorText("TRACK_NOT_FOUND", german), "Der Titel wurde nicht gefunden.");
    assert.equal(errorText("FILE_SAVE_FAILED: x", german), "Could not save file (x)");
    assert.equal(errorText("ONLY_IN_GERMAN: x", german), "Nur deutsch (x)");
    assert.equal(errorText("ONLY_IN_GERMAN"), "ONLY_IN_GERMAN");

    setErrorTextLookup(german);
    assert.equal(errorText("TRACK_NOT_FOUND"), "Der Titel wurde nicht gefunden.");
    setErrorTextLookup(null);
    assert.equal(errorText("TRACK_NOT_FOUND"), "The track was not found.");
  });
});
