// The heart toggle of a track. The favourites playlist is the playlist named with the
// favourites name of any language. Its entry for a track is the one linked to the track, or a
// copy of the track (the playlist's own file, linked to that copy) with the same title,
// artist and duration: heart off removes that entry, heart on keeps it rather than adding
// the track again.
import * as api from "../../shared/api";
import type { LibraryTrack, Playlist, PlaylistEntry } from "../../shared/types";

export function favouritesPlaylist(playlists: readonly Playlist[], names: ReadonlySet<string>): Playlist | null {
  return playlists.find((p) => names.has(p.name)) ?? null;
}

/** The favourites entries that stand for `track`. */
export function entriesOf(playlist: Playlist | null, track: LibraryTrack): PlaylistEntry[] {
  if (!playlist) return [];
  return playlist.entries.filter((entry) => {
    if (entry.linkedTrackId === track.id) return true;
    const copy = entry.track;
    return (
      copy !== null &&
      copy.id !== track.id &&
      entry.title === track.title &&
      entry.artist === track.artist &&
      Math.abs(entry.duration - track.duration) < 1
    );
  });
}

export interface FavouriteContext {
  playlists: readonly Playlist[];
  names: ReadonlySet<string>;
  localName: string;
  reload: () => Promise<unknown>;
}

/** Turns the heart of `track` on or off. */
export async function setFavourite(track: LibraryTrack, on: boolean, context: FavouriteContext): Promise<void> {
  await api.setFavorite(track.id, on);
  const playlist = favouritesPlaylist(context.playlists, context.names);
  const entries = entriesOf(playlist, track);
  if (on) {
    if (entries.length === 0) {
      const id = playlist ? playlist.id : Number(await api.createPlaylist(context.localName));
      await api.addTrackToPlaylist(id, track.id);
    }
  } else {
    for (const entry of entries) await api.removeEntry(entry.id);
  }
  await context.reload();
}
