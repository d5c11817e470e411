import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { failureTextKey, isBusy, isManualDownloadAddress, notesFor, notesScroll, type UpdateInfo } from "../main/settings/update-rules";

const info = (notesByLanguage: Record<string, string>): UpdateInfo => ({
  version: "2.0",
  url: "https://x.example/a",
  notes: "general",
  sha256: null,
  notesByLanguage,
  minimumSystemVersion: null,
});

describe("update rules", () => {
  test("release notes follow the UI language, then English, then the general notes", () => {
    const both = info({ de: "Neu", en: "New" });
    assert.equal(notesFor(both, "de"), "Neu");
    assert.equal(notesFor(both, "fr"), "New");
    assert.equal(notesFor(info({}), "de"), "general");
  });

  test("failure words and phases", () => {
    const words: [string, string][] = [["verify", "update.verifyFailed"], ["install", "update.installFailed"], ["notWritable", "update.notWritable"], ["download", "update.downloadFailed"], ["NOT_IMPLEMENTED", "update.downloadFailed"]];
    for (const [word, key] of words) assert.equal(failureTextKey(word), key);
    assert.equal(isBusy({ phase: "downloading", fraction: 0.5 }), true);
    assert.equal(isBusy({ phase: "failed", error: "x" }), false);
    assert.equal(notesScroll("é".repeat(900)), false);
    assert.equal(notesScroll("é".repeat(901)), true);
  });

  test("only https addresses go to the browser", () => {
    for (const [url, ok] of [["https://x.example/a", true], ["http://x.example/a", false], ["file:///etc/passwd", false], ["nonsense", false]] as const)
      assert.equal(isManualDownloadAddress(url), ok, url);
  });
});
