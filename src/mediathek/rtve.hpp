#pragma once
// The Spanish TV source: video lists and single videos, the availability rule (DRM, login,
// payment, withdrawal, expiry), video-to-item mapping, the search and the home rows. The item
// resolver uses rtve_resolve_video and rtve_item_available for the one video it resolves.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

// The video objects of a {"page": {"items": [...]}} document; nothing when the request or the
// document fails.
std::optional<std::vector<nlohmann::json>> rtve_fetch_items(const std::string& url);
// Details of the videos found, in the order of `ids` (at most 8 in progress, an ordered window).
std::vector<nlohmann::json> rtve_resolve_video(const SourceContext& context, const std::vector<std::string>& ids);
bool rtve_item_available(const nlohmann::json& video, double now);
std::optional<MtItem> rtve_parse_item(const SourceContext& context, const nlohmann::json& video);
std::optional<double> rtve_item_date(const nlohmann::json& video);

Result<MtSearchResult> rtve_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                   std::uint64_t size);
Result<std::vector<MtHomeRow>> rtve_home_rows(const SourceContext& context);

}  // namespace wc::mediathek
