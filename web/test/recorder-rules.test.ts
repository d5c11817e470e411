import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appPickerLabel, canStart, choiceOfState, elapsedText, startButtonText, stopAppName, type RecorderChoice } from "../main/recorder/rules";

const t = (key: string) => `<${key}>`;
const choice = (appPid: number | null, appName: string | null, deviceName: string | null): RecorderChoice => ({ appPid, appName, deviceName });

describe("device recorder view", () => {
  test("start needs a source; stop is always possible", () => {
    const cases: [RecorderChoice, boolean, boolean][] = [
      [choice(null, null, null), false, false],
      [choice(0, null, null), false, true],
      [choice(null, null, "mic"), false, true],
      [choice(null, null, null), true, true],
    ];
    for (const [c, recording, expected] of cases) assert.equal(canStart(c, recording), expected, JSON.stringify(c));
  });

  test("the album a recording is stopped with, and the picker's label", () => {
    const cases: [RecorderChoice, string, string][] = [
      [choice(0, null, null), "<recorderSystemAudio>", "<recorderSystemAudio>"],
      [choice(4242, "paplay", null), "paplay", "paplay"],
      [choice(null, null, "mic"), "<recorderSidebar>", "<recorderChooseApp>"],
    ];
    for (const [c, album, label] of cases) {
      assert.equal(stopAppName(c, t), album);
      assert.equal(appPickerLabel(c, t), label);
    }
  });

  test("a running recording's sources replace the choice (a reloaded page stops it with them)", () => {
    const mine = choice(null, null, null);
    const cases: [Parameters<typeof choiceOfState>[0], RecorderChoice, string][] = [
      [{ isRecording: true, elapsed: 3, appPid: 4242, appName: "paplay", deviceName: null }, choice(4242, "paplay", null), "paplay"],
      [{ isRecording: true, elapsed: 3, appPid: 0, appName: null, deviceName: "mic" }, choice(0, null, "mic"), "<recorderSystemAudio>"],
      [{ isRecording: false, elapsed: 0, appPid: null, appName: null, deviceName: null }, mine, "<recorderSidebar>"],
      [{ isRecording: false, elapsed: 0 }, choice(7, "vlc", null), "vlc"],
    ];
    for (const [state, expected, album] of cases) {
      const current = state.isRecording ? mine : expected;
      const shown = choiceOfState(state, current);
      assert.deepEqual(shown, expected, JSON.stringify(state));
      assert.equal(stopAppName(shown, t), album);
    }
  });

  test("the button counts minutes and seconds while recording", () => {
    assert.equal(startButtonText(false, 0, t), "<recorderStart>");
    assert.equal(startButtonText(true, 65.7, t), "<recorderStop>  ·  1:05");
    assert.equal(elapsedText(-3), "0:00");
  });
});
