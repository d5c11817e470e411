// The main window's one store: what the views show, loaded from the back end, announced to
// every subscriber on change. The views re-render from it; nothing else holds page state of
// general scope.
import * as api from "./api";
import { Signal } from "./observable";
import { favouritesPlaylistNames } from "./texts";
import type { AppInfo, LibraryTrack, Playlist, RecordingSessionInfo, ScheduledRecording, Settings, Station } from "./types";

export type DownloaderSection = "queue" | "completed" | "failed";

export type Destination =
  | { kind: "songs" | "recentlyAdded" | "radio" | "globe" | "favorites" | "wishlist" | "podcasts" | "mediathek" | "recorder" | "broadcast" | "settings" }
  | { kind: "downloader"; section: DownloaderSection }
  | { kind: "playlist"; id: number };

export type DestinationKind = Destination["kind"];

/** "playlist:" plus the id, "downloader:" plus the section, else the kind. */
export function destinationKey(d: Destination): string {
  if (d.kind === "playlist") return `playlist:${d.id}`;
  if (d.kind === "downloader") return `downloader:${d.section}`;
  return d.kind;
}

/** The commands the store reads; tests hand in fakes. */
export interface StoreCommands {
  libraryTracks(): Promise<LibraryTrack[]>;
  libraryPlaylists(): Promise<Playlist[]>;
  getSettings(): Promise<Settings>;
  recordingSessions(): Promise<RecordingSessionInfo[]>;
  recordingLastStation(): Promise<Station | null>;
  recordingStats(): Promise<unknown>;
  sniperItems(): Promise<ScheduledRecording[]>;
}

const pageCommands: StoreCommands = {
  libraryTracks: () => api.libraryTracks<LibraryTrack>(),
  libraryPlaylists: () => api.libraryPlaylists<Playlist>(),
  getSettings: () => api.getSettings<Settings>(),
  recordingSessions: () => api.recordingSessions<RecordingSessionInfo>(),
  recordingLastStation: () => api.recordingLastStation<Station | null>(),
  recordingStats: () => api.recordingStats(),
  sniperItems: () => api.sniperItems<ScheduledRecording>(),
};

/** Whether a track belongs to the library's own list: not a playlist file or a device
 *  recording; radio recordings always; files only when they lie directly in the library
 *  folder or outside it, not in one of its subfolders. */
export function isRootLibraryTrack(track: LibraryTrack, libraryDir: string | null | undefined): boolean {
  if (track.source === "playlist-file" || track.source === "recorder") return false;
  if (track.source === "radio") return true;
  if (!libraryDir || !track.filePath) return true;
  const folder = libraryDir.endsWith("/") ? libraryDir : `${libraryDir}/`;
  if (!track.filePath.startsWith(folder)) return true;
  return !track.filePath.slice(folder.length).includes("/");
}

/** The tracks a destination lists: recently added (the first 15 unless searching), the radio
 *  or recorder recordings, else every root track. */
export function libraryTracksFor(
  tracks: readonly LibraryTrack[],
  kind: DestinationKind,
  searching: boolean,
  libraryDir: string | null | undefined,
): LibraryTrack[] {
  if (kind === "radio") return tracks.filter((t) => t.source === "radio");
  if (kind === "recorder") return tracks.filter((t) => t.source === "recorder");
  const root = tracks.filter((t) => isRootLibraryTrack(t, libraryDir));
  return kind === "recentlyAdded" && !searching ? root.slice(0, 15) : root;
}

/** The tracks matching a search text, best first: title starts with it, title contains it,
 *  artist starts with it, artist contains it, album contains it; ties by title. */
export function matchingTracks(tracks: readonly LibraryTrack[], searchText: string, locale?: string): LibraryTrack[] {
  const query = searchText.trim().toLowerCase();
  if (!query) return [];
  const rank = (t: LibraryTrack): number => {
    const title = (t.title ?? "").toLowerCase();
    const artist = (t.artist ?? "").toLowerCase();
    if (title.startsWith(query)) return 0;
    if (title.includes(query)) return 1;
    if (artist.startsWith(query)) return 2;
    if (artist.includes(query)) return 3;
    if ((t.album ?? "").toLowerCase().includes(query)) return 4;
    return -1;
  };
  const collator = new Intl.Collator(locale);
  return tracks
    .map((track) => ({ track, rank: rank(track) }))
    .filter((r) => r.rank >= 0)
    .sort((a, b) => a.rank - b.rank || collator.compare(a.track.title ?? "", b.track.title ?? ""))
    .map((r) => r.track);
}

export class AppStore {
  tracks: LibraryTrack[] = [];
  /** Whether the library answered once (a failure counts): until then its views say it loads. */
  libraryLoaded = false;
  playlists: Playlist[] = [];
  info: AppInfo | null = null;
  settings: Settings | null = null;
  destination: Destination = { kind: "songs" };
  searchText = "";
  searchByDestination = new Map<string, string>();
  ytResults: unknown[] = [];
  ytCollected: unknown[] = [];
  ytSearching = false;
  ytRequestId = "";
  ytLastQuery = "";
  ytDownloading = new Set<string>();
  ytProgress = new Map<string, number>();
  ytError: string | null = null;
  /** The running or last YouTube search could not reach the site (not: found nothing). */
  ytUnreachable = false;
  stationResults: Station[] = [];
  stationQuery = "";
  stationOffset = 0;
  stationHasMore = false;
  stationSearching = false;
  stationLoadingMore = false;
  /** The last search could not reach the station directory (not: found nothing). */
  stationUnreachable = false;
  icyStatus = new Map<string, boolean>();
  recommendations: Station[] = [];
  /** The recommendations' lookup could not reach the station directory (the built-in one is listed). */
  recommendationsUnreachable = false;
  sessions: RecordingSessionInfo[] = [];
  lastStation: Station | null = null;
  stats: unknown = null;
  sniper: ScheduledRecording[] = [];
  globe: Station[] = [];
  globeLoading = false;
  /** The globe's list could not be fetched and nothing was cached (not: no located station). */
  globeUnreachable = false;
  trimTrackId: number | null = null;
  showNowPlaying = false;
  update: { version: string } | null = null;
  sessionFingerprint = "";

  readonly #signal = new Signal();
  readonly #commands: StoreCommands;

  constructor(commands: StoreCommands = pageCommands) {
    this.#commands = commands;
  }

  subscribe(listener: () => void): () => void {
    return this.#signal.subscribe(listener);
  }

  emit(): void {
    this.#signal.emit();
  }

  /** Shows another destination, remembering the search text per destination. */
  navigate(destination: Destination): void {
    const currentKey = destinationKey(this.destination);
    const nextKey = destinationKey(destination);
    if (currentKey === nextKey) return;
    this.searchByDestination.set(currentKey, this.searchText);
    this.destination = destination;
    this.searchText = this.searchByDestination.get(nextKey) ?? "";
    this.emit();
  }

  async loadLibrary(): Promise<void> {
    let tracks: LibraryTrack[];
    let playlists: Playlist[];
    try {
      [tracks, playlists] = await Promise.all([this.#commands.libraryTracks(), this.#commands.libraryPlaylists()]);
    } catch (err) {
      if (!this.libraryLoaded) {
        this.libraryLoaded = true;
        this.emit();
      }
      throw err;
    }
    this.tracks = Array.isArray(tracks) ? tracks : [];
    this.playlists = Array.isArray(playlists) ? playlists : [];
    this.libraryLoaded = true;
    this.emit();
  }

  async loadSettings(): Promise<void> {
    this.settings = await this.#commands.getSettings();
    this.emit();
  }

  /** Reads the running recordings; announces a change only when the answers differ. */
  async loadSessions(): Promise<void> {
    const [sessions, lastStation, stats] = await Promise.all([
      this.#commands.recordingSessions(),
      this.#commands.recordingLastStation(),
      this.#commands.recordingStats(),
    ]);
    const fingerprint = JSON.stringify([sessions, lastStation, stats]);
    this.sessions = Array.isArray(sessions) ? sessions : [];
    this.lastStation = lastStation ?? null;
    this.stats = stats ?? null;
    if (fingerprint === this.sessionFingerprint) return;
    this.sessionFingerprint = fingerprint;
    this.emit();
  }

  async loadSniper(): Promise<void> {
    const items = await this.#commands.sniperItems();
    this.sniper = Array.isArray(items) ? items : [];
    this.emit();
  }

  isRootLibraryTrack(track: LibraryTrack): boolean {
    return isRootLibraryTrack(track, this.info?.libraryDir);
  }

  libraryTracks(): LibraryTrack[] {
    return libraryTracksFor(this.tracks, this.destination.kind, this.searchText.trim() !== "", this.info?.libraryDir);
  }

  matchingLibraryTracks(locale?: string): LibraryTrack[] {
    return matchingTracks(this.libraryTracks(), this.searchText, locale);
  }

  playlistById(id: number): Playlist | null {
    return this.playlists.find((p) => p.id === id) ?? null;
  }

  isRecording(stationId: string): boolean {
    return this.sessions.some((s) => s.station?.id === stationId);
  }

  sessionFor(stationId: string): RecordingSessionInfo | null {
    return this.sessions.find((s) => s.station?.id === stationId) ?? null;
  }

  /** The playlist named as the favourites playlist in any UI language. */
  favoritesPlaylist(): Playlist | null {
    const names = favouritesPlaylistNames();
    return this.playlists.find((p) => names.has(p.name)) ?? null;
  }
}
