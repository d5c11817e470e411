// Portuguese texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globo",
  "sidebarRadio": "Rádio",
  "sidebarPodcasts": "Podcasts",
  "sidebarLibrary": "Biblioteca",
  "sidebarRecentlyAdded": "Adicionadas recentemente",
  "sidebarTracks": "Músicas",
  "sidebarPlaylists": "Playlists",
  "sidebarSettings": "Configurações",
  "sidebar.show": "Mostrar a barra lateral",
  "sidebar.hide": "Ocultar a barra lateral",
  "searchPlaceholder": "Pesquisar na biblioteca e no YouTube",
};

export default texts;
