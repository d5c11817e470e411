// The library views' pure rules: the metadata-reload toast, the tag editor's values and the
// order of a playlist's entries.
import type { Playlist, PlaylistEntry } from "../../shared/types";

/** The toast after a metadata reload of `asked` tracks of which `failed` found no match. */
export function metadataReloadMessage(asked: number, failed: number, t: (key: string) => string, plural: (family: string, n: number) => string): string {
  if (failed === 0) return asked === 1 ? t("metadataReloadOneDone") : plural("refreshMetadataDone", asked);
  if (asked === 1) return t("metadataReloadNoneSingle");
  return `${asked - failed} ${t("metadataReloadUpdated")}, ${failed} ${t("metadataReloadNoMatch")}.`;
}

export interface TagSet {
  title: string;
  artist: string;
  album: string;
  albumArtist: string;
  composer: string;
  genre: string;
  year: string;
  track: string;
  disc: string;
  comment: string;
  compilation: boolean;
}

export type TagField = Exclude<keyof TagSet, "compilation">;

export const TAG_FIELDS: [TagField, string][] = [
  ["title", "tagTitle"],
  ["artist", "tagArtist"],
  ["album", "tagAlbum"],
  ["albumArtist", "tagAlbumArtist"],
  ["composer", "tagComposer"],
  ["genre", "tagGenre"],
  ["year", "tagYear"],
  ["track", "tagTrack"],
  ["disc", "tagDisc"],
  ["comment", "tagComment"],
];

export function emptyTags(): TagSet {
  return { title: "", artist: "", album: "", albumArtist: "", composer: "", genre: "", year: "", track: "", disc: "", comment: "", compilation: false };
}

/** The tags with every text trimmed. */
export function trimmedTags(tags: TagSet): TagSet {
  const out = { ...tags };
  for (const [key] of TAG_FIELDS) out[key] = String(tags[key] ?? "").trim();
  return out;
}

/** Fills the empty fields of `shown` from the file's tags. */
export function fillEmpty(shown: TagSet, file: Partial<TagSet> | null): TagSet {
  if (!file) return shown;
  const out = { ...shown };
  for (const [key] of TAG_FIELDS) {
    const value = file[key];
    if (out[key] === "" && value !== undefined && value !== null) out[key] = String(value);
  }
  if (typeof file.compilation === "boolean") out.compilation = file.compilation;
  return out;
}

/** The entries of a playlist by their sort order. */
export function sortedEntries(playlist: Playlist | null): PlaylistEntry[] {
  return playlist ? [...playlist.entries].sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id) : [];
}
