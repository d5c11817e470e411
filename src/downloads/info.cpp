/*
 * Reads yt-dlp's loosely typed JSON without throwing on absent or mistyped members: the small
 * readers turn those into empty text or 0. The size, thumbnail and playlist functions build on
 * them and treat such a value as a cue to try the next source.
 */
#include "downloads/info.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace wc::downloads {

std::uint64_t saturating_u64(double value) {
  // Written as a negated comparison so that NaN also ends here. Together with the next check,
  // against 2 to the power of 64, it keeps the cast in range, which would otherwise be undefined.
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string json_member_text(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return (it != value.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::uint64_t json_member_u64(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return 0;
  auto it = value.find(key);
  if (it == value.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_float()) return saturating_u64(it->get<double>());
  return 0;  // negative integers and everything else
}

double json_member_number(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return 0;
  auto it = value.find(key);
  return (it != value.end() && it->is_number()) ? it->get<double>() : 0;
}

std::uint64_t estimate_format_size(const nlohmann::json& format, double duration) {
  // A size of 0 counts as unknown and moves on to the next source.
  if (auto size = json_member_u64(format, "filesize")) return size;
  if (auto size = json_member_u64(format, "filesize_approx")) return size;
  const double tbr = json_member_number(format, "tbr");
  // "tbr" is in kilobits per second, and 1000 / 8 gives the 125: 200 s at 128 makes 3,200,000
  // bytes.
  if (tbr > 0 && duration > 0) return saturating_u64(duration * tbr * 125);
  return 0;
}

std::string pick_thumbnail_url(const nlohmann::json& value) {
  auto direct = json_member_text(value, "thumbnail");
  if (!direct.empty()) return direct;
  if (!value.is_object()) return {};
  auto list = value.find("thumbnails");
  if (list == value.end() || !list->is_array()) return {};
  // Walks backwards because yt-dlp lists thumbnails from worst to best; entries without a text
  // "url" are skipped.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (!it->is_object()) continue;
    auto url = it->find("url");
    if (url == it->end() || !url->is_string()) continue;
    return url->get<std::string>();
  }
  return {};
}

std::optional<AnalysisEntry> playlist_entry_from_json(const nlohmann::json& entry, const std::string& channel,
                                                      const SiteConfig& config) {
  const std::string id = json_member_text(entry, "id");
  if (id.size() != 11) return std::nullopt;
  AnalysisEntry out;
  out.url = config.youtube_watch_base + "/watch?v=" + id;
  out.title = json_member_text(entry, "title");
  out.channel = json_member_text(entry, "channel");
  // The entry's own channel wins, then its uploader, then the channel the caller passed for the
  // whole list.
  if (out.channel.empty()) out.channel = json_member_text(entry, "uploader");
  if (out.channel.empty()) out.channel = channel;
  out.thumbnail = pick_thumbnail_url(entry);
  // Without a listed picture the address is built from the video id.
  if (out.thumbnail.empty()) out.thumbnail = "https://" + config.youtube_images + "/vi/" + id + "/mqdefault.jpg";
  out.duration = json_member_number(entry, "duration");
  return out;
}

}  // namespace wc::downloads
