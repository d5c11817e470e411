// French texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "En cours de lecture",
  "menubar.nothingPlaying": "Aucune lecture en cours",
  "menubar.play": "Lire",
  "menubar.pause": "Pause",
  "menubar.recordings": "Enregistrements",
  "menubar.songsSaved.one": "{n} morceau enregistré",
  "menubar.songsSaved.other": "{n} morceaux enregistrés",
  "menubar.favorites": "Favoris",
  "menubar.noFavorites": "Aucune station favorite pour l’instant",
  "menubar.openApp": "Ouvrir Wavecask Studio",
  "menubar.settings": "Réglages…",
  "menubar.quit": "Quitter",
};

export default texts;
