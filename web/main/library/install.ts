// Puts the library's views in place: the track table, the library search, the playlists;
// library reloads coalesced; Escape clears the selections.
import { isMenuOpen } from "../../shared/ui/menu";
import { isDialogOpen } from "../../shared/ui/sheet";
import { clearSelections, registerLibraryViews } from "./views";

registerLibraryViews();

document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  clearSelections(isMenuOpen() || isDialogOpen());
}, true);
