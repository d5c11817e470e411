// Dutch texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Podcasts zoeken",
  "podcastAddFeed": "Feedadres",
  "podcastFeedPlaceholder": "Plak een feedadres (https://…)",
  "podcastOpenFeed": "Openen",
  "podcastBackToSearch": "Terug",
  "podcastRecents": "Recent geopend",
  "podcastEmptyTitle": "Podcasts zoeken",
  "podcastEmptyHint": "Typ een naam in de zoekbalk of plak het adres van een feed.",
  "podcastNoEpisodes": "Geen afleveringen",
  "podcastErrorInvalidUrl": "Dat is geen geldig feedadres.",
  "podcastErrorFeedLoad": "De feed kon niet worden geladen.",
  "podcastErrorNoEpisodes": "Deze feed heeft geen afspeelbare afleveringen.",
  "podcastErrorNetwork": "Geen verbinding met de server.",
  "podcastServerError": "De server antwoordde met fout %d.",
  "podcastDownloadFailed": "Downloaden mislukt",
};

export default texts;
