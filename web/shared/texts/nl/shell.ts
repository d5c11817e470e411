// Dutch texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Wereldbol",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasts",
  "sidebarLibrary": "Bibliotheek",
  "sidebarRecentlyAdded": "Recent toegevoegd",
  "sidebarTracks": "Nummers",
  "sidebarPlaylists": "Afspeellijsten",
  "sidebarSettings": "Instellingen",
  "sidebar.show": "Zijbalk tonen",
  "sidebar.hide": "Zijbalk verbergen",
  "searchPlaceholder": "Zoeken in bibliotheek en op YouTube",
};

export default texts;
