// Czech texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Hledat podcasty",
  "podcastAddFeed": "Adresa kanálu RSS",
  "podcastFeedPlaceholder": "Vložte adresu kanálu RSS (https://…)",
  "podcastOpenFeed": "Otevřít",
  "podcastBackToSearch": "Zpět",
  "podcastRecents": "Nedávno otevřené",
  "podcastEmptyTitle": "Najděte podcasty",
  "podcastEmptyHint": "Zadejte název do vyhledávacího pole nebo vložte adresu kanálu.",
  "podcastNoEpisodes": "Žádné epizody",
  "podcastErrorInvalidUrl": "To není platná adresa kanálu.",
  "podcastErrorFeedLoad": "Kanál se nepodařilo načíst.",
  "podcastErrorNoEpisodes": "Tento kanál neobsahuje žádné přehratelné epizody.",
  "podcastErrorNetwork": "Žádné spojení se serverem.",
  "podcastServerError": "Server odpověděl chybou %d.",
  "podcastDownloadFailed": "Stažení se nezdařilo",
};

export default texts;
