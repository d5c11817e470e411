// Japanese texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "お気に入り",
  "trackCount.other": "{n} 曲",
};

export default texts;
