// The back end's records as the pages read them.

export interface Station {
  id: string;
  name: string;
  streamUrl: string;
  country?: string;
  bitrate?: number;
  codec?: string;
  favicon?: string | null;
  geoLat?: number | null;
  geoLong?: number | null;
}

export interface LibraryTrack {
  id: number;
  title: string;
  artist: string;
  album: string;
  duration: number;
  dateAdded: number;
  isFavorite: boolean;
  genre: string;
  playCount: number;
  source: string;
  station: string | null;
  filePath: string | null;
}

export interface PlaylistEntry {
  id: number;
  playlistId: number;
  title: string;
  artist: string;
  duration: number;
  youtubeVideoId: string | null;
  sortOrder: number;
  linkedTrackId: number | null;
  track: LibraryTrack | null;
}

export interface Playlist {
  id: number;
  name: string;
  dateCreated: number;
  entries: PlaylistEntry[];
}

export interface RecordingSessionInfo {
  station: Station;
  currentStreamTitle: string;
  recordedCount: number;
  errorMessage: string | null;
  fullShow: boolean;
  startedAt: number;
  endsAt: number | null;
  scheduled: boolean;
}

export interface ScheduledRecording {
  id: string;
  station: Station;
  start: number;
  end: number;
  mode: "splitTracks" | "fullShow";
  repeatRule: string;
  repeatDays: number[];
  repeatEvery: number;
  monthlyNth: number;
}

export interface AppInfo {
  version: string;
  libraryDir: string;
  radioDir: string;
  defaultRadioDir: string;
  hasYtdlp: boolean;
  hasFfmpeg: boolean;
}

/** settings.json as get_settings answers it; the shell reads only a few fields. */
export interface Settings {
  trayShow?: boolean;
  keepRunning?: boolean;
  [key: string]: unknown;
}

export interface StationGroup {
  id: string;
  name: string;
  stationIds: string[];
  stations: Station[];
}
