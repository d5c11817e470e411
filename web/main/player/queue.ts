// The player's queue rules: which track comes next, what next and previous do, and whether a
// library track plays on the deck engine or the media element. Pure: the player hands in its
// state.
import type { LibraryTrack } from "../../shared/types";

export interface QueueState {
  current: LibraryTrack | null;
  queue: readonly LibraryTrack[];
  shuffle: boolean;
  repeat: boolean;
  trimming: boolean;
}

/** The shuffle choice, kept per current track while the chosen track stays queued. */
export class ShuffleMemo {
  #currentId: number | null = null;
  #next: LibraryTrack | null = null;

  constructor(private readonly random: () => number = Math.random) {}

  has(current: LibraryTrack | null): boolean {
    return current !== null && this.#currentId === current.id && this.#next !== null;
  }

  set(current: LibraryTrack, next: LibraryTrack): void {
    this.#currentId = current.id;
    this.#next = next;
  }

  choose(state: QueueState): LibraryTrack | null {
    const current = state.current;
    if (!current) return null;
    if (this.#currentId === current.id && this.#next && state.queue.some((t) => t.id === this.#next!.id)) return this.#next;
    const others = state.queue.filter((t) => t.id !== current.id);
    if (others.length === 0) return null;
    const pick = others[Math.min(others.length - 1, Math.floor(this.random() * others.length))]!;
    this.set(current, pick);
    return pick;
  }
}

function queuedIndex(state: QueueState): number {
  return state.current ? state.queue.findIndex((t) => t.id === state.current!.id) : -1;
}

/** The track a transition is planned towards; null when none. */
export function upcomingTrack(state: QueueState, memo: ShuffleMemo): LibraryTrack | null {
  if (state.trimming || state.queue.length === 0 || !state.current) return null;
  if (state.repeat) return state.current;
  const index = queuedIndex(state);
  if (index < 0) return null;
  if (state.shuffle) return memo.choose(state);
  return state.queue[index + 1] ?? null;
}

/** What `playNext` plays; null when nothing. */
export function nextTrack(state: QueueState, memo: ShuffleMemo): LibraryTrack | null {
  if (state.trimming || state.queue.length === 0 || !state.current || queuedIndex(state) < 0) return null;
  if (state.shuffle) return memo.choose(state);
  return state.queue[queuedIndex(state) + 1] ?? null;
}

export type PreviousAction = { kind: "restart" } | { kind: "play"; track: LibraryTrack } | { kind: "none" };

/** What `playPrevious` does `elapsed` seconds into the current track. */
export function previousAction(state: QueueState, elapsed: number): PreviousAction {
  if (!state.current) return { kind: "none" };
  if (elapsed > 3) return { kind: "restart" };
  const index = queuedIndex(state);
  if (index > 0) return { kind: "play", track: state.queue[index - 1]! };
  return { kind: "restart" };
}

/** What the end of a track does: play it again (repeat), the next one, or stop. */
export function afterTrackEnd(state: QueueState, memo: ShuffleMemo): LibraryTrack | null {
  if (state.trimming || state.queue.length === 0) return null;
  if (state.repeat) return state.current;
  return nextTrack(state, memo);
}

export type TransitionMode = "off" | "gapless" | "crossfade" | "automix";

export interface PathInputs {
  mode: TransitionMode;
  engineBroken: boolean;
  trimming: boolean;
  duration: number;
  legacy: boolean;  // "wc.engine.legacy" is "1"
}

/** Whether a library track plays on the deck engine (else on the media element). */
export function usesEngine(p: PathInputs): boolean {
  return p.mode !== "off" && !p.engineBroken && !p.trimming && p.duration <= 1200 && !p.legacy;
}

/** In automix with shuffle, the next track is the one the analysis prefers: asked once per
 *  current track, its answer (or a random pick when it has none) becomes the shuffle choice.
 *  While the question is open, nothing is planned. */
export class PreferredNext {
  #askedFor: number | null = null;
  #pending = false;

  constructor(private readonly ask: (after: string, candidates: string[]) => Promise<string | null>) {}

  upcoming(state: QueueState, memo: ShuffleMemo, mode: TransitionMode, current: () => LibraryTrack | null): LibraryTrack | null {
    const track = state.current;
    if (mode === "automix" && state.shuffle && !state.trimming && track?.filePath && state.queue.length > 1 && !memo.has(track)) {
      if (this.#askedFor !== track.id) {
        this.#askedFor = track.id;
        this.#pending = true;
        const candidates = state.queue.filter((t) => t.id !== track.id && t.filePath).map((t) => t.filePath!);
        const queue = [...state.queue];
        const settle = (path: string | null) => {
          this.#pending = false;
          if (current()?.id !== track.id) return;
          const pick = path ? queue.find((t) => t.id !== track.id && t.filePath === path) : undefined;
          if (pick) memo.set(track, pick);
        };
        this.ask(track.filePath, candidates).then((path) => settle(typeof path === "string" ? path : null), () => settle(null));
      }
      if (this.#pending) return null;
    }
    return upcomingTrack(state, memo);
  }
}
