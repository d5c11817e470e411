// Portuguese texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Favoritas",
  "trackCount.one": "{n} música",
  "trackCount.other": "{n} músicas",
};

export default texts;
