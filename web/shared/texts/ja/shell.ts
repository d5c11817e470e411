// Japanese texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "地球儀",
  "sidebarRadio": "ラジオ",
  "sidebarPodcasts": "ポッドキャスト",
  "sidebarLibrary": "ライブラリ",
  "sidebarRecentlyAdded": "最近追加した項目",
  "sidebarTracks": "曲",
  "sidebarPlaylists": "プレイリスト",
  "sidebarSettings": "設定",
  "sidebar.show": "サイドバーを表示",
  "sidebar.hide": "サイドバーを隠す",
  "searchPlaceholder": "ライブラリと YouTube を検索",
};

export default texts;
