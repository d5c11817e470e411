// German texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globus",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasts",
  "sidebarConverter": "Konverter",
  "sidebarLibrary": "Bibliothek",
  "sidebarRecentlyAdded": "Zuletzt hinzugefügt",
  "sidebarTracks": "Titel",
  "sidebarPlaylists": "Playlists",
  "sidebarSettings": "Einstellungen",
  "sidebar.show": "Seitenleiste einblenden",
  "sidebar.hide": "Seitenleiste ausblenden",
  "searchPlaceholder": "Bibliothek und YouTube durchsuchen",
  "win.help": "Hilfe",
  "win.keyCtrl": "Strg",
  "helpOpenWebsite": "Website besuchen",
  "helpYouTube": "Video-Anleitungen",
  "helpOpenYouTube": "YouTube-Kanal öffnen",
  "helpContactSupport": "Support kontaktieren",
  "discordHelp": "Zum Community-Chat",
  "youtubeHelp": "Tipps und Anleitungen auf YouTube ansehen",
  "updateButtonHelp": "Version %@ ist verfügbar – klicke für Details",
  "depsMissingTitle": "Es fehlen noch Hilfsprogramme",
  "depsMissingSubtitle": "Aufnehmen, Umwandeln und Herunterladen brauchen ffmpeg und yt-dlp. Ohne sie bleiben diese Funktionen gesperrt.",
  "depsFFmpegDesc": "Nimmt auf, wandelt um und bearbeitet Audio",
  "depsYtdlpDesc": "Lädt Videos und Audio aus dem Netz",
  "depsFound": "Gefunden",
  "depsCheckAgain": "Erneut prüfen",
  "depsContinueAnyway": "Trotzdem fortfahren",
  "depsDownload": "Herunterladen",
  "depsCopyBinaries": "Installiere ffmpeg und yt-dlp über deine Paketverwaltung und prüfe dann erneut.",
};

export default texts;
