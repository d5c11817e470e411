// What the library's views and menus share: the error toast of a refused action, the
// library reload after a change, and playing a track from a list.
import { errorText } from "../../shared/errors";
import type { LibraryTrack } from "../../shared/types";
import { showToast } from "../../shared/ui/toast";
import { store } from "../app";
import { player } from "../player";

export function showError(err: unknown): void {
  showToast(errorText(err), { iconName: "exclamationmark.triangle.fill", className: "error" });
}

export function reload(): Promise<void> {
  return store.loadLibrary().catch(() => {});
}

/** Plays `track` with `list` as the queue. */
export function playFrom(list: readonly LibraryTrack[], track: LibraryTrack): void {
  if (!track.filePath) return;
  const p = player();
  p.queue = [...list];
  p.play(track);
}
