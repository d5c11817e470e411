// Dutch texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Favorieten",
  "trackCount.one": "{n} nummer",
  "trackCount.other": "{n} nummers",
};

export default texts;
