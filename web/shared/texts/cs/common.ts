// Czech texts of the library, playlists, YouTube results, sending to devices, the downloader and converter.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "favoritesPlaylistName": "Oblíbené",
  "trackCount.one": "{n} skladba",
  "trackCount.few": "{n} skladby",
  "trackCount.other": "{n} skladeb",
};

export default texts;
