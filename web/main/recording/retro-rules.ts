// The retro button's pure rules: what the back end's ring buffer is attached to, the button's
// state for the playing station, its label and tooltip, and the toast of each kind.
import type { Station } from "../../shared/types";

export type RetroAvailability = "connecting" | "ready" | "unsupported" | "failed";
export type RetroPhase = "capturing" | "saving" | "saved" | "alreadyInLibrary" | "failed" | "streamLost";

export interface RetroJob {
  station: Station;
  title: string | null;
  truncated: boolean;
  phase: RetroPhase;
}

export interface RetroState {
  stationId: string | null;
  availability: RetroAvailability;
  bufferTitle: string;
  job: RetroJob | null;
  bufferMinutes: number;
}

export type RetroButtonState =
  | "capturing" | "saving" | "busyOther" | "saved" | "exists" | "problem" | "recording"
  | "waiting" | "unavailable" | "offline" | "idle" | "noMeta";

export function retroButtonState(state: RetroState | null, station: Station, recording: boolean): RetroButtonState {
  const job = state?.job ?? null;
  if (job && (job.phase === "capturing" || job.phase === "saving")) return job.station.id === station.id ? job.phase : "busyOther";
  if (job && job.station.id === station.id) {
    if (job.phase === "saved") return "saved";
    if (job.phase === "alreadyInLibrary") return "exists";
    return "problem";
  }
  if (recording) return "recording";
  if (!state || state.stationId !== station.id) return "waiting";
  switch (state.availability) {
    case "connecting": return "waiting";
    case "unsupported": return "unavailable";
    case "failed": return "offline";
    default: return state.bufferTitle ? "idle" : "noMeta";
  }
}

export const RETRO_ACTIVE: readonly RetroButtonState[] = ["idle", "noMeta", "capturing"];

export function retroButtonEnabled(state: RetroButtonState): boolean {
  return RETRO_ACTIVE.includes(state);
}

export type TextFn = (key: string, ...args: (string | number)[]) => string;

export function retroLabel(button: RetroButtonState, minutes: number, t: TextFn): string {
  switch (button) {
    case "noMeta": return t("retro.buttonNoMeta", minutes);
    case "recording": return t("retro.recording");
    case "capturing": return t("retro.capturing");
    case "saving": return t("retro.saving");
    case "saved": return t("retro.saved");
    case "exists": return t("retro.exists");
    case "problem": return t("retro.notSaved");
    default: return t("retro.button");
  }
}

export function retroTooltip(button: RetroButtonState, state: RetroState | null, t: TextFn): string {
  const minutes = state?.bufferMinutes ?? 5;
  const bufferTitle = state?.bufferTitle ?? "";
  const job = state?.job ?? null;
  const jobTitle = job?.title ?? job?.station.name ?? "";
  let tip: string;
  switch (button) {
    case "idle": tip = t("retro.help", bufferTitle); break;
    case "noMeta": tip = t("retro.helpNoMeta", minutes); break;
    case "recording": tip = t("retro.recordingHelp"); break;
    case "waiting": tip = t("retro.connecting"); break;
    case "unavailable": tip = t("retro.unsupported"); break;
    case "offline": tip = t("retro.offline"); break;
    case "busyOther": tip = t("retro.busyOther", job?.station.name ?? ""); break;
    case "capturing": tip = t("retro.capturingHelp", job?.title ?? bufferTitle); break;
    case "saving": tip = t("retro.saving"); break;
    case "saved": tip = t("retro.toast.saved", jobTitle); break;
    case "exists": tip = t("retro.toast.exists", jobTitle); break;
    default: tip = t("retro.toast.failed", jobTitle); break;
  }
  return retroButtonEnabled(button) ? `${tip}\n${t("win.retro.shortcut")}` : tip;
}

export interface RetroToast {
  message: string;
  iconName?: string;
  ms: number;
}

export function retroToast(kind: string, title: string, minutes: number, t: TextFn): RetroToast | null {
  switch (kind) {
    case "truncatedStart": return { message: t("retro.toast.truncatedStart", minutes), iconName: "scissors", ms: 4000 };
    case "saved": return { message: t("retro.toast.saved", title), ms: 3000 };
    case "savedTruncated": return { message: t("retro.toast.savedTruncated", title), ms: 3000 };
    case "alreadyInLibrary": return { message: t("retro.toast.exists", title), ms: 3000 };
    case "failed": return { message: t("retro.toast.failed", title), iconName: "exclamationmark.triangle.fill", ms: 3000 };
    case "streamLost": return { message: t("retro.toast.streamLost", title), iconName: "exclamationmark.triangle.fill", ms: 3000 };
    case "cancelled": return { message: t("retro.toast.cancelled"), ms: 3000 };
    default: return null;
  }
}

/** What the attachment should do for the station that plays now (null: none plays). */
export type RetroAttachStep = { kind: "attach"; station: Station } | { kind: "keep" } | { kind: "detachLater" };

export function retroAttachStep(playing: Station | null, attachedId: string | null): RetroAttachStep {
  if (!playing) return { kind: "detachLater" };
  return playing.id === attachedId ? { kind: "keep" } : { kind: "attach", station: playing };
}

/** The live title the player shows for a station: the buffer's when the retro state is that
 *  station's, else the running recording's current title, else empty. */
export function retroLiveTitle(state: RetroState | null, station: Station, sessionTitle: string | null): string {
  if (state && state.stationId === station.id && state.bufferTitle) return state.bufferTitle;
  return sessionTitle ?? "";
}
