// Spanish texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "Sonando ahora",
  "menubar.nothingPlaying": "No suena nada",
  "menubar.play": "Reproducir",
  "menubar.pause": "Pausa",
  "menubar.recordings": "Grabaciones",
  "menubar.songsSaved.one": "{n} canción guardada",
  "menubar.songsSaved.other": "{n} canciones guardadas",
  "menubar.favorites": "Favoritas",
  "menubar.noFavorites": "Aún no hay emisoras favoritas",
  "menubar.openApp": "Abrir Wavecask Studio",
  "menubar.settings": "Ajustes…",
  "menubar.quit": "Salir",
};

export default texts;
