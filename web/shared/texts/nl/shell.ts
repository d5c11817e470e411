// Dutch texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Wereldbol",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasts",
  "sidebarConverter": "Converter",
  "sidebarLibrary": "Bibliotheek",
  "sidebarRecentlyAdded": "Recent toegevoegd",
  "sidebarTracks": "Nummers",
  "sidebarPlaylists": "Afspeellijsten",
  "sidebarSettings": "Instellingen",
  "sidebar.show": "Zijbalk tonen",
  "sidebar.hide": "Zijbalk verbergen",
  "searchPlaceholder": "Zoeken in bibliotheek en op YouTube",
  "win.help": "Help",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Website bezoeken",
  "helpYouTube": "Videohandleidingen",
  "helpOpenYouTube": "YouTube-kanaal openen",
  "helpContactSupport": "Contact opnemen met support",
  "discordHelp": "Meedoen aan de communitychat",
  "youtubeHelp": "Tips en handleidingen bekijken op YouTube",
  "updateButtonHelp": "Versie %@ is beschikbaar – klik voor details",
  "depsMissingTitle": "Er ontbreken een paar hulpprogramma’s",
  "depsMissingSubtitle": "Voor opnemen, converteren en downloaden zijn ffmpeg en yt-dlp nodig. Zonder deze programma’s blijven die functies niet beschikbaar.",
  "depsFFmpegDesc": "Neemt op, converteert en bewerkt audio",
  "depsYtdlpDesc": "Downloadt video’s en audio van het web",
  "depsFound": "Gevonden",
  "depsCheckAgain": "Opnieuw controleren",
  "depsContinueAnyway": "Toch doorgaan",
  "depsDownload": "Downloaden",
  "depsCopyBinaries": "Installeer ffmpeg en yt-dlp met je pakketbeheerder en controleer daarna opnieuw.",
};

export default texts;
