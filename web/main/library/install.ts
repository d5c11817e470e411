// Puts the library's views in place: the track table, the library search, the playlists;
// library reloads coalesced; Escape clears the selections.
import * as api from "../../shared/api";
import type { LibraryTrack, Playlist } from "../../shared/types";
import { isMenuOpen } from "../../shared/ui/menu";
import { isDialogOpen } from "../../shared/ui/sheet";
import { store } from "../app";
import { clearSelections, registerLibraryViews } from "./views";

registerLibraryViews();

document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  clearSelections(isMenuOpen() || isDialogOpen());
}, true);

/** One library load timed for scripted measurements: the answer of library_tracks, then the
 *  first painted frame of the view that shows it. */
async function timedReload(): Promise<{ answerMs: number; paintMs: number; rowsInDom: number }> {
  const start = performance.now();
  const [tracks, playlists] = await Promise.all([api.libraryTracks<LibraryTrack>(), api.libraryPlaylists<Playlist>()]);
  const answered = performance.now();
  store.tracks = tracks;
  store.playlists = playlists;
  store.emit();
  await new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  return { answerMs: answered - start, paintMs: performance.now() - answered, rowsInDom: document.querySelectorAll(".vtable-row").length };
}

Object.defineProperty(globalThis, "wavecaskLibrary", {
  value: Object.freeze({ timedReload }),
  configurable: false,
  writable: false,
});
