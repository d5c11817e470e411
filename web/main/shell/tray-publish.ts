// Publishing the now-playing state to the tray panel (through tray_publish): built at most
// once per micro-task turn and sent only when its JSON differs from the last one sent.
import type { NowPlaying, PublishedTrayState } from "../../shared/tray-state";
import type { PagePlayer } from "../player";

export type { Cover, NowPlaying } from "../../shared/tray-state";
export type TrayState = PublishedTrayState;

/** What plays, in order of precedence track, station, YouTube, podcast. */
export function nowPlayingOf(p: PagePlayer, logoOf: (station: NonNullable<PagePlayer["currentStation"]>) => string | null): NowPlaying {
  const common = { isPlaying: p.isPlaying, isLoading: p.isLoadingStream, stationId: p.currentStation?.id ?? null };
  if (p.currentTrack) {
    const t = p.currentTrack;
    return { kind: "track", title: t.title, subtitle: t.artist, ...common, cover: { type: "track", title: t.title, artist: t.artist, filePath: t.filePath } };
  }
  if (p.currentStation) {
    const s = p.currentStation;
    const live = p.liveTitle.trim();
    return {
      kind: "station",
      title: live || s.name,
      subtitle: live ? s.name : s.country || "Radio",
      ...common,
      cover: { type: "station", favicon: logoOf(s), name: s.name },
    };
  }
  if (p.currentYouTube) {
    const y = p.currentYouTube;
    return { kind: "youtube", title: y.title, subtitle: y.uploader, ...common, cover: { type: "youtube", title: y.title, uploader: y.uploader } };
  }
  if (p.currentPodcast) {
    const e = p.currentPodcast;
    return { kind: "podcast", title: e.title, subtitle: e.showName, ...common, cover: { type: "url", url: e.artworkUrl } };
  }
  return { kind: "none", title: "", subtitle: "", ...common, cover: { type: "none" } };
}

export interface TrayPublisher {
  /** Asks for a publish; several requests in one turn build and compare once. */
  request(): void;
}

export function createTrayPublisher(
  build: () => TrayState,
  send: (state: TrayState) => Promise<unknown>,
  schedule: (run: () => void) => void = queueMicrotask,
): TrayPublisher {
  let lastSent: string | null = null;
  let pending = false;
  return {
    request() {
      if (pending) return;
      pending = true;
      schedule(() => {
        pending = false;
        const state = build();
        const json = JSON.stringify(state);
        if (json === lastSent) return;
        lastSent = json;
        send(state).catch(() => {
          // Forget it, so that the next change is sent again.
          if (lastSent === json) lastSent = null;
        });
      });
    },
  };
}
