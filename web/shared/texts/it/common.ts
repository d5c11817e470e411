// Italian texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Preferiti",
  "trackCount.one": "{n} brano",
  "trackCount.other": "{n} brani",
};

export default texts;
