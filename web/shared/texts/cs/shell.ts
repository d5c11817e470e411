// Czech texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Glóbus",
  "sidebarRadio": "Rádio",
  "sidebarPodcasts": "Podcasty",
  "sidebarLibrary": "Knihovna",
  "sidebarRecentlyAdded": "Nedávno přidané",
  "sidebarTracks": "Skladby",
  "sidebarPlaylists": "Playlisty",
  "sidebarSettings": "Nastavení",
  "sidebar.show": "Zobrazit postranní panel",
  "sidebar.hide": "Skrýt postranní panel",
  "searchPlaceholder": "Hledat v knihovně a na YouTube",
};

export default texts;
