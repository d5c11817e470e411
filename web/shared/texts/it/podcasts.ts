// Italian texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Cerca podcast",
  "podcastAddFeed": "Indirizzo del feed",
  "podcastFeedPlaceholder": "Incolla l’indirizzo di un feed (https://…)",
  "podcastOpenFeed": "Apri",
  "podcastBackToSearch": "Indietro",
  "podcastRecents": "Aperti di recente",
  "podcastEmptyTitle": "Trova podcast",
  "podcastEmptyHint": "Digita un nome nella barra di ricerca o incolla l’indirizzo di un feed.",
  "podcastNoEpisodes": "Nessun episodio",
  "podcastErrorInvalidUrl": "Non è un indirizzo di feed valido.",
  "podcastErrorFeedLoad": "Impossibile caricare il feed.",
  "podcastErrorNoEpisodes": "Questo feed non ha episodi riproducibili.",
  "podcastErrorNetwork": "Nessuna connessione al server.",
  "podcastServerError": "Il server ha risposto con l’errore %d.",
  "podcastDownloadFailed": "Download non riuscito",
};

export default texts;
