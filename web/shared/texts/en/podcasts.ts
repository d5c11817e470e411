// English texts of the podcasts view.
// The reference table: every other language follows its keys, order and placeholders.
import type { AreaTexts } from "../area";

const texts: AreaTexts = {
  "podcastSearchPlaceholder": "Search podcasts",
  "podcastAddFeed": "Feed address",
  "podcastFeedPlaceholder": "Paste a feed address (https://…)",
  "podcastOpenFeed": "Open",
  "podcastBackToSearch": "Back",
  "podcastRecents": "Recently opened",
  "podcastEmptyTitle": "Find podcasts",
  "podcastEmptyHint": "Type a name into the search bar, or paste the address of a feed.",
  "podcastNoEpisodes": "No episodes",
  "podcastErrorInvalidUrl": "That is not a valid feed address.",
  "podcastErrorFeedLoad": "The feed could not be loaded.",
  "podcastErrorNoEpisodes": "This feed has no playable episodes.",
  "podcastErrorNetwork": "No connection to the server.",
  // %d: the HTTP status number
  "podcastServerError": "The server answered with error %d.",
  "podcastDownloadFailed": "Download failed",
};

export default texts;
