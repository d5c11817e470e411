import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  backupFileName,
  backupPrefs,
  ChangeQueue,
  clampLead,
  cleanSample,
  minDurationChoices,
  minDurationLabel,
  patternExample,
  patternValue,
  shortenedPath,
} from "../main/settings/rules";

const day = new Date(2025, 2, 4, 21, 5);

describe("settings rules", () => {
  test("the file-name example", () => {
    const cases: [string, string, string][] = [
      ["%artist% - %title%", "", "Artist - Title.mp3"],
      ["", "", "Artist - Title.mp3"],
      ["%streamtitle%", "%station%/%date%", "Radio Station\\2025-03-04\\Artist - Title.mp3"],
      ["%station%/x", " a \\\\ b /", "a\\b\\Radio Station-x.mp3"],
    ];
    for (const [name, folder, example] of cases) assert.equal(patternExample(name, folder, day), example, `${name} ${folder}`);
    assert.equal(cleanSample(' a/b\\c:d*e?f"g<h>i|j\u0001 '), "a-b-c-d-e-f-g-h-i-j-");
  });

  test("long folders are shortened around an ellipsis", () => {
    const long = `/home/someone/${"x".repeat(60)}/Recordings`;
    const short = shortenedPath(long);
    assert.equal([...short].length, 54);
    assert.ok(short.startsWith(long.slice(0, 22)) && short.endsWith(long.slice(-31)) && short.includes("…"));
    assert.equal(shortenedPath("/home/someone/Music"), "/home/someone/Music");
  });

  test("minimum duration choices and labels", () => {
    assert.deepEqual(minDurationChoices(50), [10, 30, 45, 50, 60, 90, 120, 180, 300]);
    assert.deepEqual(minDurationChoices(45), [10, 30, 45, 60, 90, 120, 180, 300]);
    const labels: [number, string][] = [[10, "10 s"], [60, "1 min"], [90, "1:30 min"], [300, "5 min"]];
    for (const [seconds, label] of labels) assert.equal(minDurationLabel(seconds), label);
  });

  test("typed values", () => {
    const leads: [string, number][] = [["45", 30], ["12", 12], ["-3", 0], ["abc", 0], ["", 0]];
    for (const [typed, stored] of leads) assert.equal(clampLead(typed), stored, typed);
    assert.equal(patternValue("  %title%  "), "%title%");
    assert.equal(patternValue("   "), null);
  });

  test("backup name and preferences", () => {
    assert.equal(backupFileName(day), "Wavecask Studio Backup 2025-03-04.wcbackup");
    assert.deepEqual(
      backupPrefs([["wc.theme", "light"], ["wc.recentStations", "[]"], ["other", "1"], ["wc.uiScale", "0.9"]]),
      { "wc.theme": "light", "wc.uiScale": "0.9" },
    );
  });

  test("queued changes run one after another, also after a failure", async () => {
    const queue = new ChangeQueue();
    const order: string[] = [];
    let value = 0;
    const step = (name: string, fail = false) => async () => {
      const seen = value;
      await new Promise((resolve) => setTimeout(resolve, 5));
      value = seen + 1;
      order.push(name);
      if (fail) throw new Error(name);
      return value;
    };
    const results = await Promise.allSettled([queue.run(step("a")), queue.run(step("b", true)), queue.run(step("c"))]);
    assert.deepEqual(order, ["a", "b", "c"]);
    assert.equal(value, 3);
    assert.equal(results[1].status, "rejected");
  });
});
