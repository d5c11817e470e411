// Czech texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "Právě hraje",
  "menubar.nothingPlaying": "Nic nehraje",
  "menubar.play": "Přehrát",
  "menubar.pause": "Pozastavit",
  "menubar.recordings": "Nahrávky",
  "menubar.songsSaved.one": "Uložena {n} skladba",
  "menubar.songsSaved.few": "Uloženy {n} skladby",
  "menubar.songsSaved.other": "Uloženo {n} skladeb",
  "menubar.favorites": "Oblíbené",
  "menubar.noFavorites": "Zatím žádné oblíbené stanice",
  "menubar.openApp": "Otevřít Wavecask Studio",
  "menubar.settings": "Nastavení…",
  "menubar.quit": "Ukončit",
};

export default texts;
