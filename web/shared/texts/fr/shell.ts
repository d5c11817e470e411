// French texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globe",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasts",
  "sidebarLibrary": "Bibliothèque",
  "sidebarRecentlyAdded": "Ajouts récents",
  "sidebarTracks": "Morceaux",
  "sidebarPlaylists": "Playlists",
  "sidebarSettings": "Réglages",
  "sidebar.show": "Afficher la barre latérale",
  "sidebar.hide": "Masquer la barre latérale",
  "searchPlaceholder": "Rechercher dans la bibliothèque et sur YouTube",
};

export default texts;
