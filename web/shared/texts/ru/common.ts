// Russian texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Избранное",
  "trackCount.one": "{n} трек",
  "trackCount.few": "{n} трека",
  "trackCount.many": "{n} треков",
  "trackCount.other": "{n} трека",
};

export default texts;
