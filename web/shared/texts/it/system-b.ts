// Italian texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "In riproduzione",
  "menubar.nothingPlaying": "Nessuna riproduzione",
  "menubar.play": "Riproduci",
  "menubar.pause": "Pausa",
  "menubar.recordings": "Registrazioni",
  "menubar.songsSaved.one": "{n} brano salvato",
  "menubar.songsSaved.other": "{n} brani salvati",
  "menubar.favorites": "Preferite",
  "menubar.noFavorites": "Nessuna stazione preferita",
  "menubar.openApp": "Apri Wavecask Studio",
  "menubar.settings": "Impostazioni…",
  "menubar.quit": "Esci",
};

export default texts;
