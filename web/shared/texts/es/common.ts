// Spanish texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Favoritos",
  "trackCount.one": "{n} canción",
  "trackCount.other": "{n} canciones",
};

export default texts;
