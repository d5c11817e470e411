// Dutch texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "Nu aan het spelen",
  "menubar.nothingPlaying": "Er speelt niets",
  "menubar.play": "Afspelen",
  "menubar.pause": "Pauzeren",
  "menubar.recordings": "Opnamen",
  "menubar.songsSaved.one": "{n} nummer opgeslagen",
  "menubar.songsSaved.other": "{n} nummers opgeslagen",
  "menubar.favorites": "Favorieten",
  "menubar.noFavorites": "Nog geen favoriete zenders",
  "menubar.openApp": "Wavecask Studio openen",
  "menubar.settings": "Instellingen…",
  "menubar.quit": "Stoppen",
};

export default texts;
