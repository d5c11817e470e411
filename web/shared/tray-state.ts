// The record the main window publishes to the tray panel (through tray_publish, back as
// "tray-state"): one definition for the page that writes it and the page that reads it.

export type Cover =
  | { type: "none" }
  | { type: "track"; title: string; artist: string; filePath: string | null }
  | { type: "station"; favicon: string | null; name: string }
  | { type: "youtube"; title: string; uploader: string }
  | { type: "url"; url: string | null };

export interface NowPlaying {
  kind: "none" | "track" | "station" | "youtube" | "podcast";
  title: string;
  subtitle: string;
  isPlaying: boolean;
  isLoading: boolean;
  stationId: string | null;
  cover: Cover;
}

/** What the main window publishes; the back end adds `seq` when it hands it on. */
export interface PublishedTrayState {
  nowPlaying: NowPlaying;
  lang: string;
  theme: "light" | "dark";
  accent: string;
  uiScale: number;
}
