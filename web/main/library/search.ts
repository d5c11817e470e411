// Library search over fields lower-cased once per load, ranked as the store's rule ranks
// (title starts, title contains, artist starts, artist contains, album contains; ties by
// title with one collator), and the coalescing of library reloads.
import type { LibraryTrack } from "../../shared/types";

interface Indexed {
  track: LibraryTrack;
  title: string;
  artist: string;
  album: string;
}

export class SearchIndex {
  readonly #rows: Indexed[];
  readonly #collator: Intl.Collator;
  readonly source: readonly LibraryTrack[];

  constructor(tracks: readonly LibraryTrack[], locale?: string) {
    this.source = tracks;
    this.#collator = new Intl.Collator(locale);
    this.#rows = tracks.map((track) => ({
      track,
      title: (track.title ?? "").toLowerCase(),
      artist: (track.artist ?? "").toLowerCase(),
      album: (track.album ?? "").toLowerCase(),
    }));
  }

  search(text: string): LibraryTrack[] {
    const query = text.trim().toLowerCase();
    if (!query) return [];
    const hits: { row: Indexed; rank: number }[] = [];
    for (const row of this.#rows) {
      let rank = -1;
      if (row.title.startsWith(query)) rank = 0;
      else if (row.title.includes(query)) rank = 1;
      else if (row.artist.startsWith(query)) rank = 2;
      else if (row.artist.includes(query)) rank = 3;
      else if (row.album.includes(query)) rank = 4;
      if (rank >= 0) hits.push({ row, rank });
    }
    hits.sort((a, b) => a.rank - b.rank || this.#collator.compare(a.row.track.title ?? "", b.row.track.title ?? ""));
    return hits.map((h) => h.row.track);
  }
}

/** Runs `load` so that one run is in flight and at most one more waits: requests during a
 *  run fold into the one that follows it. */
export function coalesced(load: () => Promise<unknown>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let pending: Promise<void> | null = null;
  const run = (): Promise<void> => {
    running = load().then(
      () => undefined,
      () => undefined,
    ).finally(() => {
      running = null;
    });
    return running;
  };
  return () => {
    if (!running) return run();
    pending ??= running.then(() => {
      pending = null;
      return run();
    });
    return pending;
  };
}
