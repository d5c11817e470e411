// French texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Globe",
  "sidebarRadio": "Radio",
  "sidebarPodcasts": "Podcasts",
  "sidebarConverter": "Convertisseur",
  "sidebarLibrary": "Bibliothèque",
  "sidebarRecentlyAdded": "Ajouts récents",
  "sidebarTracks": "Morceaux",
  "sidebarPlaylists": "Playlists",
  "sidebarSettings": "Réglages",
  "sidebar.show": "Afficher la barre latérale",
  "sidebar.hide": "Masquer la barre latérale",
  "searchPlaceholder": "Rechercher dans la bibliothèque et sur YouTube",
  "win.help": "Aide",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Visiter le site web",
  "helpYouTube": "Tutoriels vidéo",
  "helpOpenYouTube": "Ouvrir la chaîne YouTube",
  "helpContactSupport": "Contacter l’assistance",
  "discordHelp": "Rejoindre le chat de la communauté",
  "youtubeHelp": "Astuces et tutoriels sur YouTube",
  "updateButtonHelp": "La version %@ est disponible – cliquez pour en savoir plus",
  "depsMissingTitle": "Il manque quelques outils",
  "depsMissingSubtitle": "L’enregistrement, la conversion et le téléchargement nécessitent ffmpeg et yt-dlp. Sans eux, ces fonctions restent indisponibles.",
  "depsFFmpegDesc": "Enregistre, convertit et modifie l’audio",
  "depsYtdlpDesc": "Télécharge des vidéos et de l’audio depuis le web",
  "depsFound": "Trouvé",
  "depsCheckAgain": "Vérifier à nouveau",
  "depsContinueAnyway": "Continuer quand même",
  "depsDownload": "Télécharger",
  "depsCopyBinaries": "Installez ffmpeg et yt-dlp avec votre gestionnaire de paquets, puis vérifiez à nouveau.",
};

export default texts;
