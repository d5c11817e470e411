#pragma once
// The NHK World source: its API has no text search, so the whole episode list of a language is
// loaded page by page, cached for 30 minutes and searched here. Every parsed video's end of
// availability goes into the expiry registry, which the item resolver consults.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "mediathek/context.hpp"
#include "mediathek/records.hpp"

namespace wc::mediathek {

struct NhkEntry {
  MtItem item;
  bool hasExpiry = false;
  double expiresAt = 0;  // Unix seconds
  std::vector<std::string> categories;
  // Title, topic and description folded once when parsed, so a search over the cached list
  // only compares.
  std::string foldedTitle;
  std::string foldedTopic;
  std::string foldedDescription;
};

// One list per language ("en", "zh"), each behind its own lock, stamped with the steady time it
// was filled. Searches hold a language's lock while they load it; home rows only try it. A list
// is never changed once stored, so readers take a shared snapshot rather than a copy.
class NhkCache {
 public:
  using List = std::shared_ptr<const std::vector<NhkEntry>>;
  struct Cell {
    std::mutex lock;
    std::optional<std::pair<List, std::chrono::steady_clock::time_point>> list;
  };
  Cell& cell(std::string_view language) { return language == "zh" ? zh_ : en_; }

 private:
  Cell en_;
  Cell zh_;
};

NhkCache& process_nhk_cache();

// The item's end of availability as the last page fetch saw it: (has expiry, expires at).
std::optional<std::pair<bool, double>> nhk_expiry(const std::string& item_id);

struct NhkPage {
  std::vector<NhkEntry> entries;
  std::int64_t total = 0;
};

Result<NhkPage> nhk_fetch_page(const SourceContext& context, std::string_view language, std::uint64_t offset);
std::optional<NhkEntry> nhk_parse_video(const SourceContext& context, const nlohmann::json& video, double now);
std::vector<NhkEntry> nhk_dedupe(std::vector<NhkEntry> entries);
std::string nhk_fold(std::string_view text);

Result<MtSearchResult> nhk_search(const SourceContext& context, std::string_view language, std::string_view query,
                                  std::uint64_t offset, std::uint64_t size);
Result<std::vector<MtHomeRow>> nhk_home_rows(const SourceContext& context, std::string_view language);

}  // namespace wc::mediathek
