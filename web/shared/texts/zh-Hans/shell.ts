// Simplified Chinese texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "地球",
  "sidebarRadio": "电台",
  "sidebarPodcasts": "播客",
  "sidebarLibrary": "资料库",
  "sidebarRecentlyAdded": "最近添加",
  "sidebarTracks": "歌曲",
  "sidebarPlaylists": "播放列表",
  "sidebarSettings": "设置",
  "sidebar.show": "显示边栏",
  "sidebar.hide": "隐藏边栏",
  "searchPlaceholder": "搜索资料库和 YouTube",
};

export default texts;
