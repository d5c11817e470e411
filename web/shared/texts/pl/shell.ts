// Polish texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globus",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasty",
  "sidebarLibrary": "Biblioteka",
  "sidebarRecentlyAdded": "Ostatnio dodane",
  "sidebarTracks": "Utwory",
  "sidebarPlaylists": "Playlisty",
  "sidebarSettings": "Ustawienia",
  "sidebar.show": "Pokaż pasek boczny",
  "sidebar.hide": "Ukryj pasek boczny",
  "searchPlaceholder": "Szukaj w bibliotece i na YouTube",
};

export default texts;
