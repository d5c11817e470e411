// Polish texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Ulubione",
  "trackCount.one": "{n} utwór",
  "trackCount.few": "{n} utwory",
  "trackCount.many": "{n} utworów",
  "trackCount.other": "{n} utworu",
};

export default texts;
