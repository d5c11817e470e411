// Italian texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globo",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcast",
  "sidebarLibrary": "Libreria",
  "sidebarRecentlyAdded": "Aggiunti di recente",
  "sidebarTracks": "Brani",
  "sidebarPlaylists": "Playlist",
  "sidebarSettings": "Impostazioni",
  "sidebar.show": "Mostra la barra laterale",
  "sidebar.hide": "Nascondi la barra laterale",
  "searchPlaceholder": "Cerca nella libreria e su YouTube",
};

export default texts;
