#pragma once
// Readers of yt-dlp's JSON descriptions: members, size estimates, thumbnails, playlist entries.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "downloads/sites.hpp"

namespace wc::downloads {

// The member's text; empty when the value is no object or the member is no text.
std::string json_member_text(const nlohmann::json& value, const char* key);
// The member as an unsigned number: negative 0, fractions truncated, saturating.
std::uint64_t json_member_u64(const nlohmann::json& value, const char* key);
// Any JSON number as seconds; 0 otherwise.
double json_member_number(const nlohmann::json& value, const char* key);
std::uint64_t saturating_u64(double value);

// "filesize", else "filesize_approx", else duration x "tbr" x 125; 0 when unknown.
std::uint64_t estimate_format_size(const nlohmann::json& format, double duration);
// "thumbnail", else the last usable "thumbnails" entry; empty when none.
std::string pick_thumbnail_url(const nlohmann::json& value);

struct AnalysisEntry {
  std::string url;
  std::string title;
  std::string channel;
  double duration = 0;
  std::string thumbnail;
};

// A playlist entry with an 11-character "id" as a watch link; none otherwise.
std::optional<AnalysisEntry> playlist_entry_from_json(const nlohmann::json& entry, const std::string& channel,
                                                      const SiteConfig& config);

}  // namespace wc::downloads
