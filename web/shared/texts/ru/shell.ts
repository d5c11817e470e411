// Russian texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Глобус",
  "sidebarRadio": "Радио",
  "sidebarPodcasts": "Подкасты",
  "sidebarLibrary": "Медиатека",
  "sidebarRecentlyAdded": "Недавно добавленные",
  "sidebarTracks": "Треки",
  "sidebarPlaylists": "Плейлисты",
  "sidebarSettings": "Настройки",
  "sidebar.show": "Показать боковую панель",
  "sidebar.hide": "Скрыть боковую панель",
  "searchPlaceholder": "Поиск в медиатеке и на YouTube",
};

export default texts;
