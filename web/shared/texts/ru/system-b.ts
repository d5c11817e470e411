// Russian texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "Сейчас играет",
  "menubar.nothingPlaying": "Ничего не играет",
  "menubar.play": "Воспроизвести",
  "menubar.pause": "Пауза",
  "menubar.recordings": "Записи",
  "menubar.songsSaved.one": "Сохранена {n} песня",
  "menubar.songsSaved.few": "Сохранено {n} песни",
  "menubar.songsSaved.many": "Сохранено {n} песен",
  "menubar.songsSaved.other": "Сохранено {n} песни",
  "menubar.favorites": "Избранное",
  "menubar.noFavorites": "Пока нет избранных станций",
  "menubar.openApp": "Открыть Wavecask Studio",
  "menubar.settings": "Настройки…",
  "menubar.quit": "Выйти",
};

export default texts;
