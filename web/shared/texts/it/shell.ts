// Italian texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globo",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcast",
  "sidebarConverter": "Convertitore",
  "sidebarLibrary": "Libreria",
  "sidebarRecentlyAdded": "Aggiunti di recente",
  "sidebarTracks": "Brani",
  "sidebarPlaylists": "Playlist",
  "sidebarSettings": "Impostazioni",
  "sidebar.show": "Mostra la barra laterale",
  "sidebar.hide": "Nascondi la barra laterale",
  "searchPlaceholder": "Cerca nella libreria e su YouTube",
  "win.help": "Aiuto",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Visita il sito web",
  "helpYouTube": "Video tutorial",
  "helpOpenYouTube": "Apri il canale YouTube",
  "helpContactSupport": "Contatta l’assistenza",
  "discordHelp": "Unisciti alla chat della community",
  "youtubeHelp": "Guarda consigli e tutorial su YouTube",
  "updateButtonHelp": "È disponibile la versione %@ – fai clic per i dettagli",
  "depsMissingTitle": "Mancano alcuni strumenti",
  "depsMissingSubtitle": "Registrazione, conversione e download richiedono ffmpeg e yt-dlp. Senza di essi, queste funzioni non sono disponibili.",
  "depsFFmpegDesc": "Registra, converte e modifica l’audio",
  "depsYtdlpDesc": "Scarica video e audio dal web",
  "depsFound": "Trovato",
  "depsCheckAgain": "Controlla di nuovo",
  "depsContinueAnyway": "Continua comunque",
  "depsDownload": "Scarica",
  "depsCopyBinaries": "Installa ffmpeg e yt-dlp con il tuo gestore di pacchetti, poi controlla di nuovo.",
};

export default texts;
