// Simplified Chinese texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "收藏",
  "trackCount.other": "{n} 首歌曲",
};

export default texts;
