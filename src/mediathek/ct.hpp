#pragma once
// The Czech TV source: its GraphQL endpoint, show look-ups, the newest episodes of many shows
// in one aliased request, and the home page's rows.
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

struct CtShow {
  std::string id;
  std::string idec;
  std::string slug;
  std::string title;
  std::string shortDescription;
  std::optional<std::string> image;
};

using CtShowMap = std::map<std::string, CtShow>;
using CtEpisodeMap = std::map<std::string, std::vector<MtItem>>;

// The "data" object of an answer; bad response, or the first GraphQL error's message.
Result<nlohmann::json> ct_graphql(const SourceContext& context, std::string_view query, const nlohmann::json& variables);
// Shows that cannot be read are left out; at most 8 look-ups in flight.
CtShowMap ct_show(const SourceContext& context, const std::vector<std::string>& ids);
Result<CtEpisodeMap> ct_episodes(const SourceContext& context, const CtShowMap& shows, std::uint32_t limit);
// The query text of one batch of at most 25 shows (aliases e0, e1, ...).
std::string ct_episode_batch_query(const std::vector<const CtShow*>& batch, std::uint32_t limit);

std::vector<std::string> ct_playable_ids(const std::vector<const nlohmann::json*>& items);
std::vector<MtItem> ct_items_in_order(const std::vector<std::string>& ids, const CtEpisodeMap& episodes);

Result<MtSearchResult> ct_search(const SourceContext& context, std::string_view text, std::uint64_t offset,
                                 std::uint64_t size);
Result<std::vector<MtHomeRow>> ct_home_rows(const SourceContext& context);

}  // namespace wc::mediathek
