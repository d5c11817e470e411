// Library search over fields lower-cased once per load, ranked as the store's rule ranks
// (title starts, title contains, artist starts, artist contains, album contains; ties by
// title with one collator), and the coalescing of library reloads. The rows are put in title
// order once per load, so a search only sorts its hits into the five ranks, keeping that order.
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
    // A stable sort: equal titles keep the list's order, as they do among a search's hits.
    this.#rows.sort((a, b) => this.#collator.compare(a.track.title ?? "", b.track.title ?? ""));
  }

  search(text: string): LibraryTrack[] {
    const query = text.trim().toLowerCase();
    if (!query) return [];
    const ranks: LibraryTrack[][] = [[], [], [], [], []];
    for (const row of this.#rows) {
      if (row.title.startsWith(query)) ranks[0]!.push(row.track);
      else if (row.title.includes(query)) ranks[1]!.push(row.track);
      else if (row.artist.startsWith(query)) ranks[2]!.push(row.track);
      else if (row.artist.includes(query)) ranks[3]!.push(row.track);
      else if (row.album.includes(query)) ranks[4]!.push(row.track);
    }
    return ranks.flat();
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
