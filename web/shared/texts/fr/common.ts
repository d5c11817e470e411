// French texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Favoris",
  "trackCount.one": "{n} morceau",
  "trackCount.other": "{n} morceaux",
};

export default texts;
