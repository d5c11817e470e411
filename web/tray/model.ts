// The tray panel's rules, free of the page: which published state counts, what a recording
// row says, how big the panel is, and when a section must be rebuilt.
import type { NowPlaying, PublishedTrayState } from "../shared/tray-state";
import type { RecordingSessionInfo, Station } from "../shared/types";

export type { NowPlaying } from "../shared/tray-state";

/** A published state as the panel receives it: numbered, and read without trusting its fields. */
export type TrayState = Partial<PublishedTrayState> & { nowPlaying: NowPlaying; seq: number };

export const NOTHING_PLAYING: NowPlaying = {
  kind: "none",
  title: "",
  subtitle: "",
  isPlaying: false,
  isLoading: false,
  stationId: null,
  cover: { type: "none" },
};

/** A state is taken only when its seq is greater than the held one's. */
export function isNewerState(held: TrayState | null, incoming: unknown): incoming is TrayState {
  const seq = (incoming as { seq?: unknown } | null)?.seq;
  if (typeof seq !== "number" || !Number.isFinite(seq)) return false;
  return held === null || seq > held.seq;
}

/** The now-playing record of a state, or nothing playing. */
export function nowPlayingOf(state: TrayState | null): NowPlaying {
  const np = state?.nowPlaying;
  return np && typeof np === "object" && typeof np.kind === "string" ? np : NOTHING_PLAYING;
}

/** The second line of a recording row: the stream title and the saved-songs text joined by
 *  " · ", whichever exist, else the "recording" text. */
export function recordingLine(session: Pick<RecordingSessionInfo, "currentStreamTitle" | "recordedCount">, songsSaved: (n: number) => string, recording: string): string {
  const parts = [session.currentStreamTitle?.trim() ?? "", session.recordedCount > 0 ? songsSaved(session.recordedCount) : ""].filter((p) => p !== "");
  return parts.length > 0 ? parts.join(" · ") : recording;
}

export const PANEL_WIDTH = 320;

/** The window size for the content at a zoom, in whole pixels. */
export function panelSize(zoom: number, contentHeight: number): { width: number; height: number } {
  return { width: Math.ceil(PANEL_WIDTH * zoom), height: Math.ceil(contentHeight * zoom) };
}

/** How a favourite's row shows: current when it is the playing station, playing when it also plays. */
export function favouriteState(station: Station, np: NowPlaying): { current: boolean; playing: boolean } {
  const current = np.kind === "station" && np.stationId === station.id;
  return { current, playing: current && np.isPlaying };
}

export function nowPlayingFingerprint(lang: string, np: NowPlaying): string {
  return JSON.stringify([lang, np]);
}

export function recordingsFingerprint(lang: string, sessions: readonly RecordingSessionInfo[]): string {
  return JSON.stringify([lang, sessions]);
}

export function favouritesFingerprint(lang: string, favourites: readonly Station[], np: NowPlaying, recordingIds: readonly string[]): string {
  return JSON.stringify([lang, favourites, np.kind, np.stationId, np.isPlaying, recordingIds]);
}
