// Polish texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "Teraz gra",
  "menubar.nothingPlaying": "Nic nie gra",
  "menubar.play": "Odtwórz",
  "menubar.pause": "Pauza",
  "menubar.recordings": "Nagrania",
  "menubar.songsSaved.one": "Zapisano {n} utwór",
  "menubar.songsSaved.few": "Zapisano {n} utwory",
  "menubar.songsSaved.many": "Zapisano {n} utworów",
  "menubar.songsSaved.other": "Zapisano {n} utworu",
  "menubar.favorites": "Ulubione",
  "menubar.noFavorites": "Brak ulubionych stacji",
  "menubar.openApp": "Otwórz Wavecask Studio",
  "menubar.settings": "Ustawienia…",
  "menubar.quit": "Zakończ",
};

export default texts;
