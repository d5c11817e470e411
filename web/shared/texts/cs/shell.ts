// Czech texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Glóbus",
  "sidebarRadio": "Rádio",
  "sidebarPodcasts": "Podcasty",
  "sidebarConverter": "Převodník",
  "sidebarLibrary": "Knihovna",
  "sidebarRecentlyAdded": "Nedávno přidané",
  "sidebarTracks": "Skladby",
  "sidebarPlaylists": "Playlisty",
  "sidebarSettings": "Nastavení",
  "sidebar.show": "Zobrazit postranní panel",
  "sidebar.hide": "Skrýt postranní panel",
  "searchPlaceholder": "Hledat v knihovně a na YouTube",
  "win.help": "Nápověda",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Navštívit web",
  "helpYouTube": "Videonávody",
  "helpOpenYouTube": "Otevřít kanál na YouTube",
  "helpContactSupport": "Kontaktovat podporu",
  "discordHelp": "Připojit se ke komunitnímu chatu",
  "youtubeHelp": "Tipy a návody na YouTube",
  "updateButtonHelp": "Je k dispozici verze %@ – klikněte pro podrobnosti",
  "depsMissingTitle": "Chybí několik pomocných programů",
  "depsMissingSubtitle": "Nahrávání, převod a stahování vyžadují programy ffmpeg a yt-dlp. Bez nich tyto funkce zůstanou nedostupné.",
  "depsFFmpegDesc": "Nahrává, převádí a upravuje zvuk",
  "depsYtdlpDesc": "Stahuje videa a zvuk z webu",
  "depsFound": "Nalezeno",
  "depsCheckAgain": "Zkontrolovat znovu",
  "depsContinueAnyway": "Přesto pokračovat",
  "depsDownload": "Stáhnout",
  "depsCopyBinaries": "Nainstalujte ffmpeg a yt-dlp pomocí správce balíčků a pak kontrolu zopakujte.",
};

export default texts;
