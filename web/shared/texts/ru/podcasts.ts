// Russian texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Поиск подкастов",
  "podcastAddFeed": "Адрес ленты",
  "podcastFeedPlaceholder": "Вставьте адрес ленты (https://…)",
  "podcastOpenFeed": "Открыть",
  "podcastBackToSearch": "Назад",
  "podcastRecents": "Недавно открытые",
  "podcastEmptyTitle": "Поиск подкастов",
  "podcastEmptyHint": "Введите название в строку поиска или вставьте адрес ленты.",
  "podcastNoEpisodes": "Нет выпусков",
  "podcastErrorInvalidUrl": "Это неверный адрес ленты.",
  "podcastErrorFeedLoad": "Не удалось загрузить ленту.",
  "podcastErrorNoEpisodes": "В этой ленте нет выпусков, которые можно воспроизвести.",
  "podcastErrorNetwork": "Нет соединения с сервером.",
  "podcastServerError": "Сервер вернул ошибку %d.",
  "podcastDownloadFailed": "Не удалось скачать",
};

export default texts;
