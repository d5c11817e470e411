// Japanese texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "再生中",
  "menubar.nothingPlaying": "再生していません",
  "menubar.play": "再生",
  "menubar.pause": "一時停止",
  "menubar.recordings": "録音",
  "menubar.songsSaved.other": "{n} 曲を保存しました",
  "menubar.favorites": "お気に入り",
  "menubar.noFavorites": "お気に入りの局はまだありません",
  "menubar.openApp": "Wavecask Studio を開く",
  "menubar.settings": "設定…",
  "menubar.quit": "終了",
};

export default texts;
