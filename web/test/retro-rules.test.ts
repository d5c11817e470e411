import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { retroAttachStep, retroButtonEnabled, retroButtonState, retroLiveTitle, retroToast, retroTooltip, type RetroState } from "../main/recording/retro-rules";
import type { Station } from "../shared/types";

const station = (id: string): Station => ({ id, name: `Radio ${id}`, streamUrl: `http://127.0.0.1/${id}` }) as Station;
const here = station("a");
const other = station("b");

function retro(partial: Partial<RetroState>): RetroState {
  return { stationId: "a", availability: "ready", bufferTitle: "", job: null, bufferMinutes: 5, ...partial };
}
const job = (s: Station, phase: NonNullable<RetroState["job"]>["phase"]) => ({ station: s, title: "Song", truncated: false, phase });
const t = (key: string, ...args: (string | number)[]) => [key, ...args].join("|");

describe("retro button", () => {
  test("its state for the playing station, in order of precedence", () => {
    const cases: [RetroState | null, boolean, string][] = [
      [retro({ job: job(here, "capturing") }), true, "capturing"],
      [retro({ job: job(here, "saving") }), false, "saving"],
      [retro({ job: job(other, "capturing") }), false, "busyOther"],
      [retro({ job: job(here, "saved") }), true, "saved"],
      [retro({ job: job(here, "alreadyInLibrary") }), false, "exists"],
      [retro({ job: job(here, "failed") }), false, "problem"],
      [retro({ job: job(here, "streamLost") }), false, "problem"],
      [retro({ job: job(other, "saved") }), true, "recording"],
      [retro({ stationId: "b" }), false, "waiting"],
      [null, false, "waiting"],
      [retro({ availability: "connecting" }), false, "waiting"],
      [retro({ availability: "unsupported" }), false, "unavailable"],
      [retro({ availability: "failed" }), false, "offline"],
      [retro({ bufferTitle: "Band - Song" }), false, "idle"],
      [retro({}), false, "noMeta"],
    ];
    for (const [state, recording, expected] of cases) assert.equal(retroButtonState(state, here, recording), expected, JSON.stringify(state));
    assert.deepEqual(["idle", "noMeta", "capturing", "busyOther", "saving", "recording"].map((s) => retroButtonEnabled(s as never)), [true, true, true, false, false, false]);
  });

  test("tooltips: the shortcut line only in active states, the other station's name when busy", () => {
    assert.equal(retroTooltip("idle", retro({ bufferTitle: "X" }), t), "retro.help|X\nwin.retro.shortcut");
    assert.equal(retroTooltip("busyOther", retro({ job: job(other, "capturing") }), t), "retro.busyOther|Radio b");
    assert.equal(retroTooltip("capturing", retro({ job: { ...job(here, "capturing"), title: null }, bufferTitle: "Buf" }), t), "retro.capturingHelp|Buf\nwin.retro.shortcut");
  });

  test("toasts by kind; unknown kinds show nothing", () => {
    assert.deepEqual(retroToast("truncatedStart", "S", 5, t), { message: "retro.toast.truncatedStart|5", iconName: "scissors", ms: 4000 });
    assert.equal(retroToast("alreadyInLibrary", "S", 5, t)?.message, "retro.toast.exists|S");
    assert.equal(retroToast("cancelled", "S", 5, t)?.message, "retro.toast.cancelled");
    assert.equal(retroToast("nonsense", "S", 5, t), null);
  });

  test("a station switch attaches the new station without a detach in between", () => {
    assert.deepEqual(retroAttachStep(other, "a"), { kind: "attach", station: other });
    assert.deepEqual(retroAttachStep(here, "a"), { kind: "keep" });
    assert.deepEqual(retroAttachStep(null, "a"), { kind: "detachLater" });
  });

  test("the live title: the buffer's for its own station, else the recording's", () => {
    assert.equal(retroLiveTitle(retro({ bufferTitle: "Buf" }), here, "Rec"), "Buf");
    assert.equal(retroLiveTitle(retro({ stationId: "b", bufferTitle: "Buf" }), here, "Rec"), "Rec");
    assert.equal(retroLiveTitle(null, here, null), "");
  });
});
