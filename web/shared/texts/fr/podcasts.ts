// French texts of the podcasts view.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Rechercher des podcasts",
  "podcastAddFeed": "Adresse du flux",
  "podcastFeedPlaceholder": "Collez l’adresse d’un flux (https://…)",
  "podcastOpenFeed": "Ouvrir",
  "podcastBackToSearch": "Retour",
  "podcastRecents": "Ouverts récemment",
  "podcastEmptyTitle": "Trouver des podcasts",
  "podcastEmptyHint": "Saisissez un nom dans la barre de recherche ou collez l’adresse d’un flux.",
  "podcastNoEpisodes": "Aucun épisode",
  "podcastErrorInvalidUrl": "Ce n’est pas une adresse de flux valide.",
  "podcastErrorFeedLoad": "Le flux n’a pas pu être chargé.",
  "podcastErrorNoEpisodes": "Ce flux ne contient aucun épisode lisible.",
  "podcastErrorNetwork": "Pas de connexion au serveur.",
  "podcastServerError": "Le serveur a répondu avec l’erreur %d.",
  "podcastDownloadFailed": "Échec du téléchargement",
};

export default texts;
