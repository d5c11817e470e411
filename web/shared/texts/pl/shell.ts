// Polish texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globus",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasty",
  "sidebarConverter": "Konwerter",
  "sidebarLibrary": "Biblioteka",
  "sidebarRecentlyAdded": "Ostatnio dodane",
  "sidebarTracks": "Utwory",
  "sidebarPlaylists": "Playlisty",
  "sidebarSettings": "Ustawienia",
  "sidebar.show": "Pokaż pasek boczny",
  "sidebar.hide": "Ukryj pasek boczny",
  "searchPlaceholder": "Szukaj w bibliotece i na YouTube",
  "win.help": "Pomoc",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Odwiedź stronę internetową",
  "helpYouTube": "Poradniki wideo",
  "helpOpenYouTube": "Otwórz kanał w YouTube",
  "helpContactSupport": "Skontaktuj się z pomocą techniczną",
  "discordHelp": "Dołącz do czatu społeczności",
  "youtubeHelp": "Oglądaj porady i poradniki w YouTube",
  "updateButtonHelp": "Dostępna jest wersja %@ – kliknij, aby zobaczyć szczegóły",
  "depsMissingTitle": "Brakuje kilku programów pomocniczych",
  "depsMissingSubtitle": "Nagrywanie, konwertowanie i pobieranie wymagają programów ffmpeg i yt-dlp. Bez nich te funkcje pozostaną niedostępne.",
  "depsFFmpegDesc": "Nagrywa, konwertuje i edytuje dźwięk",
  "depsYtdlpDesc": "Pobiera filmy i dźwięk z internetu",
  "depsFound": "Znaleziono",
  "depsCheckAgain": "Sprawdź ponownie",
  "depsContinueAnyway": "Kontynuuj mimo to",
  "depsDownload": "Pobierz",
  "depsCopyBinaries": "Zainstaluj ffmpeg i yt-dlp za pomocą menedżera pakietów, a potem sprawdź ponownie.",
};

export default texts;
