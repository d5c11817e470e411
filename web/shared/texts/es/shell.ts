// Spanish texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globo",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Pódcasts",
  "sidebarLibrary": "Biblioteca",
  "sidebarRecentlyAdded": "Añadido recientemente",
  "sidebarTracks": "Canciones",
  "sidebarPlaylists": "Listas",
  "sidebarSettings": "Ajustes",
  "sidebar.show": "Mostrar la barra lateral",
  "sidebar.hide": "Ocultar la barra lateral",
  "searchPlaceholder": "Buscar en la biblioteca y en YouTube",
};

export default texts;
