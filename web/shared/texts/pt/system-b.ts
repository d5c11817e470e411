// Portuguese texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "Tocando agora",
  "menubar.nothingPlaying": "Nada tocando",
  "menubar.play": "Reproduzir",
  "menubar.pause": "Pausar",
  "menubar.recordings": "Gravações",
  "menubar.songsSaved.one": "{n} música salva",
  "menubar.songsSaved.other": "{n} músicas salvas",
  "menubar.favorites": "Favoritas",
  "menubar.noFavorites": "Nenhuma estação favorita ainda",
  "menubar.openApp": "Abrir o Wavecask Studio",
  "menubar.settings": "Configurações…",
  "menubar.quit": "Sair",
};

export default texts;
