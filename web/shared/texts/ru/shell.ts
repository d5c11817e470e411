// Russian texts of the window frame: sidebar, search bar, help and the missing-tools screen.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "sidebarGlobe": "Глобус",
  "sidebarRadio": "Радио",
  "sidebarPodcasts": "Подкасты",
  "sidebarConverter": "Конвертер",
  "sidebarLibrary": "Медиатека",
  "sidebarRecentlyAdded": "Недавно добавленные",
  "sidebarTracks": "Треки",
  "sidebarPlaylists": "Плейлисты",
  "sidebarSettings": "Настройки",
  "sidebar.show": "Показать боковую панель",
  "sidebar.hide": "Скрыть боковую панель",
  "searchPlaceholder": "Поиск в медиатеке и на YouTube",
  "win.help": "Справка",
  "win.keyCtrl": "Ctrl",
  "helpOpenWebsite": "Открыть сайт",
  "helpYouTube": "Видеоуроки",
  "helpOpenYouTube": "Открыть канал на YouTube",
  "helpContactSupport": "Написать в поддержку",
  "discordHelp": "Присоединиться к чату сообщества",
  "youtubeHelp": "Советы и видеоуроки на YouTube",
  "updateButtonHelp": "Доступна версия %@ — нажмите, чтобы узнать подробности",
  "depsMissingTitle": "Не хватает нескольких вспомогательных программ",
  "depsMissingSubtitle": "Для записи, конвертации и скачивания нужны ffmpeg и yt-dlp. Без них эти функции недоступны.",
  "depsFFmpegDesc": "Записывает, конвертирует и редактирует аудио",
  "depsYtdlpDesc": "Скачивает видео и аудио из интернета",
  "depsFound": "Найдено",
  "depsCheckAgain": "Проверить снова",
  "depsContinueAnyway": "Всё равно продолжить",
  "depsDownload": "Скачать",
  "depsCopyBinaries": "Установите ffmpeg и yt-dlp с помощью менеджера пакетов, затем проверьте снова.",
};

export default texts;
