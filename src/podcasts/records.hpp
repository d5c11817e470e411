#pragma once
// The two records the podcast commands exchange with the pages, their JSON writers (keys in
// a fixed order, absent values as null) and their readers (any key order, unknown keys
// ignored, every key optional, a wrong type refuses the record).
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace wc::podcasts {

struct PodcastShow {
  std::string id;
  std::string name;
  std::string author;
  std::string feed_url;
  std::optional<std::string> artwork_url;

  bool operator==(const PodcastShow&) const = default;
};

struct PodcastEpisode {
  std::string id;
  std::string title;
  std::string audio_url;
  double duration = 0;  // seconds
  std::optional<std::int64_t> pub_date;  // Unix seconds
  std::string show_name;
  std::optional<std::string> artwork_url;

  bool operator==(const PodcastEpisode&) const = default;
};

nlohmann::ordered_json show_json(const PodcastShow& show);
nlohmann::ordered_json shows_json(const std::vector<PodcastShow>& shows);
nlohmann::ordered_json episode_json(const PodcastEpisode& episode);

std::expected<PodcastShow, std::string> read_podcast_show(const nlohmann::json& value);
std::expected<PodcastEpisode, std::string> read_podcast_episode(const nlohmann::json& value);

}  // namespace wc::podcasts
