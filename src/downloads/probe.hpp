#pragma once
// What the downloads learn about a link before it is queued: the site probe of the four sites
// other than YouTube (one "--dump-json" run), the link checks every way into the queue uses,
// and the analysis the options sheet shows (formats, audio streams, playlist entries).
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "downloads/sites.hpp"

namespace wc::downloads {

// {"id","title","uploader","duration","external":{"site","pageUrl","siteName","artist","track",
// "album","thumbnailUrl"}}; errors "YTDLP_MISSING" or a site error text.
Result<nlohmann::ordered_json> probe_site(const ConverterLink& link, const SiteConfig& config);

// Vimeo page links as player links ("?h=" with the hash); others unchanged.
std::string vimeo_player_url(const std::string& url, const SiteConfig& config);

// The synchronous check of `dl_add`: a link of a site, YouTube links normalised, other sites https.
std::optional<std::pair<ConverterSite, std::string>> resolve_link(std::string_view text, const SiteConfig& config);
// The check of quick add and analysis: other sites are probed and take the probe's page URL.
Result<std::pair<ConverterSite, std::string>> check_site(std::string_view text, const SiteConfig& config);

// The `LinkAnalysis` of a link; errors as the check and the JSON run give them.
Result<nlohmann::ordered_json> ytdlp_analyze(std::string_view text, const SiteConfig& config);

}  // namespace wc::downloads
