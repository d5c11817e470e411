// German texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Podcasts suchen",
  "podcastAddFeed": "Feed-Adresse",
  "podcastFeedPlaceholder": "Feed-Adresse einfügen (https://…)",
  "podcastOpenFeed": "Öffnen",
  "podcastBackToSearch": "Zurück",
  "podcastRecents": "Zuletzt geöffnet",
  "podcastEmptyTitle": "Podcasts finden",
  "podcastEmptyHint": "Gib einen Namen in die Suchleiste ein oder füge die Adresse eines Feeds ein.",
  "podcastNoEpisodes": "Keine Folgen",
  "podcastErrorInvalidUrl": "Das ist keine gültige Feed-Adresse.",
  "podcastErrorFeedLoad": "Der Feed konnte nicht geladen werden.",
  "podcastErrorNoEpisodes": "Dieser Feed enthält keine abspielbaren Folgen.",
  "podcastErrorNetwork": "Keine Verbindung zum Server.",
  "podcastServerError": "Der Server hat mit Fehler %d geantwortet.",
  "podcastDownloadFailed": "Download fehlgeschlagen",
};

export default texts;
