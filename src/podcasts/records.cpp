/*
 * Converts shows and episodes to JSON and back. The writers build `ordered_json`, so keys appear
 * in the order of the assignments. The readers first insist on an object, then fill a default-made
 * record field by field; a field reader returns a refusal text or nothing, and the first refusal
 * becomes the reader's answer. An absent key leaves the default, and null is accepted only for
 * `artworkUrl` and `pubDate`.
 */
#include "podcasts/records.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_describe.hpp"

namespace wc::podcasts {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Fault = std::unexpected<std::string>;

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Each field reader fills its target or answers the refusal.
std::optional<std::string> read_text(const json& object, const char* key, std::string& target) {
  auto it = object.find(key);
  // Absent is fine, but a null goes on to the type check and is refused, unlike in
  // `read_optional_text`.
  if (it == object.end()) return std::nullopt;
  if (!it->is_string()) return invalid_type_text(*it, "a string");
  target = it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_optional_text(const json& object, const char* key,
                                              std::optional<std::string>& target) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return invalid_type_text(*it, "a string");
  target = it->get<std::string>();
  return std::nullopt;
}

}  // namespace

ordered_json show_json(const PodcastShow& show) {
  ordered_json j;
  j["id"] = show.id;
  j["name"] = show.name;
  j["author"] = show.author;
  j["feedUrl"] = show.feed_url;
  j["artworkUrl"] = optional_text(show.artwork_url);
  return j;
}

ordered_json shows_json(const std::vector<PodcastShow>& shows) {
  auto array = ordered_json::array();
  for (const auto& show : shows) array.push_back(show_json(show));
  return array;
}

ordered_json episode_json(const PodcastEpisode& episode) {
  ordered_json j;
  j["id"] = episode.id;
  j["title"] = episode.title;
  j["audioUrl"] = episode.audio_url;
  // JSON has no notation for infinity or NaN, so such a duration is written as null.
  j["duration"] = std::isfinite(episode.duration) ? ordered_json(episode.duration) : ordered_json(nullptr);
  j["pubDate"] = episode.pub_date ? ordered_json(*episode.pub_date) : ordered_json(nullptr);
  j["showName"] = episode.show_name;
  j["artworkUrl"] = optional_text(episode.artwork_url);
  return j;
}

std::expected<PodcastShow, std::string> read_podcast_show(const json& value) {
  if (!value.is_object()) return Fault(invalid_type_text(value, "struct PodcastShow"));
  PodcastShow show;
  // The braced list runs the field readers from left to right before the loop looks at the first
  // result. The order of the list therefore decides which refusal is reported: with both `id` and
  // `name` of a wrong type, it is the one for `id`.
  for (auto fault : {read_text(value, "id", show.id), read_text(value, "name", show.name),
                     read_text(value, "author", show.author), read_text(value, "feedUrl", show.feed_url),
                     read_optional_text(value, "artworkUrl", show.artwork_url)})
    if (fault) return Fault(*fault);
  return show;
}

std::expected<PodcastEpisode, std::string> read_podcast_episode(const json& value) {
  if (!value.is_object()) return Fault(invalid_type_text(value, "struct PodcastEpisode"));
  PodcastEpisode episode;
  for (auto fault : {read_text(value, "id", episode.id), read_text(value, "title", episode.title),
                     read_text(value, "audioUrl", episode.audio_url), read_text(value, "showName", episode.show_name),
                     read_optional_text(value, "artworkUrl", episode.artwork_url)})
    if (fault) return Fault(*fault);
  if (auto it = value.find("duration"); it != value.end()) {
    // Whole numbers pass too: 90 is read as 90.0.
    if (!it->is_number()) return Fault(invalid_type_text(*it, "f64"));
    episode.duration = it->get<double>();
  }
  if (auto it = value.find("pubDate"); it != value.end() && !it->is_null()) {
    // The parser holds non-negative integers as unsigned, and `is_number_integer` is true for both
    // kinds, so the unsigned case must come first. It refuses 9223372036854775808, one above the
    // signed maximum, which the cast would otherwise turn negative.
    if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Fault(invalid_value_text(*it, "i64"));
      episode.pub_date = static_cast<std::int64_t>(u);
    } else if (it->is_number_integer()) {
      episode.pub_date = it->get<std::int64_t>();
    } else {
      // Floating-point numbers end here as well, so even 1.0 is refused as a date.
      return Fault(invalid_type_text(*it, "i64"));
    }
  }
  return episode;
}

}  // namespace wc::podcasts
