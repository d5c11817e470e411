// Spanish texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Buscar pódcasts",
  "podcastAddFeed": "Dirección del feed",
  "podcastFeedPlaceholder": "Pega la dirección de un feed (https://…)",
  "podcastOpenFeed": "Abrir",
  "podcastBackToSearch": "Atrás",
  "podcastRecents": "Abiertos recientemente",
  "podcastEmptyTitle": "Encuentra pódcasts",
  "podcastEmptyHint": "Escribe un nombre en la barra de búsqueda o pega la dirección de un feed.",
  "podcastNoEpisodes": "No hay episodios",
  "podcastErrorInvalidUrl": "No es una dirección de feed válida.",
  "podcastErrorFeedLoad": "No se ha podido cargar el feed.",
  "podcastErrorNoEpisodes": "Este feed no tiene episodios que se puedan reproducir.",
  "podcastErrorNetwork": "No hay conexión con el servidor.",
  "podcastServerError": "El servidor ha respondido con el error %d.",
  "podcastDownloadFailed": "Error en la descarga",
};

export default texts;
