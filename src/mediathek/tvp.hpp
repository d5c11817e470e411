#pragma once
// The Polish TV source: product search (VOD and EPISODE lists merged), the anonymous-viewer
// availability rule, product mapping, and the home page with newest series episodes.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

struct TvpPage {
  std::vector<nlohmann::json> items;
  std::int64_t total = 0;
};

// What an episode takes over from its series.
struct TvpSeries {
  std::string title;
  std::string lead;
  std::optional<std::string> image;
  std::uint64_t id = 0;
};

std::string tvp_search_url(const SourceContext& context, std::string_view kind, std::string_view keyword,
                           std::uint64_t first, std::uint64_t max);
Result<TvpPage> tvp_fetch_list(const SourceContext& context, std::string_view kind, std::string_view keyword,
                               std::uint64_t first, std::uint64_t max);
MtSearchResult tvp_merge_search(const SourceContext& context, const TvpPage& vod, const TvpPage& episode, double now);
bool tvp_available(const nlohmann::json& product, double now);
std::optional<MtItem> tvp_parse_product(const SourceContext& context, const nlohmann::json& product,
                                        const TvpSeries* series = nullptr);
std::string tvp_clean_text(std::string_view text);
std::optional<std::string> tvp_image_url(const nlohmann::json& object);
std::string tvp_section_title(std::string_view title);

Result<MtSearchResult> tvp_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                  std::uint64_t size);
Result<std::vector<MtHomeRow>> tvp_home_rows(const SourceContext& context);

}  // namespace wc::mediathek
