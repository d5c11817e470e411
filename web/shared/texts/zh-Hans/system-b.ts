// Simplified Chinese texts of the notification-area panel and menu, quitting, the laptop lid, usage statistics and backups.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "menubar.nowPlaying": "正在播放",
  "menubar.nothingPlaying": "没有正在播放的内容",
  "menubar.play": "播放",
  "menubar.pause": "暂停",
  "menubar.recordings": "录音",
  "menubar.songsSaved.other": "已保存 {n} 首歌曲",
  "menubar.favorites": "收藏",
  "menubar.noFavorites": "还没有收藏的电台",
  "menubar.openApp": "打开 Wavecask Studio",
  "menubar.settings": "设置…",
  "menubar.quit": "退出",
};

export default texts;
