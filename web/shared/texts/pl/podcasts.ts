// Polish texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Szukaj podcastów",
  "podcastAddFeed": "Adres kanału RSS",
  "podcastFeedPlaceholder": "Wklej adres kanału RSS (https://…)",
  "podcastOpenFeed": "Otwórz",
  "podcastBackToSearch": "Wstecz",
  "podcastRecents": "Ostatnio otwierane",
  "podcastEmptyTitle": "Znajdź podcasty",
  "podcastEmptyHint": "Wpisz nazwę w pasku wyszukiwania lub wklej adres kanału.",
  "podcastNoEpisodes": "Brak odcinków",
  "podcastErrorInvalidUrl": "To nie jest prawidłowy adres kanału.",
  "podcastErrorFeedLoad": "Nie udało się wczytać kanału.",
  "podcastErrorNoEpisodes": "Ten kanał nie zawiera odcinków do odtworzenia.",
  "podcastErrorNetwork": "Brak połączenia z serwerem.",
  "podcastServerError": "Serwer zwrócił błąd %d.",
  "podcastDownloadFailed": "Pobieranie nie powiodło się",
};

export default texts;
