/*
 * Turns a downloaded feed body into show and episode records, and those into JSON.
 * podcast_feed_job parses the bytes where they lie or, failing that, a decoded copy.
 * build_feed_answer then moves the strings out of the parsed items into the episodes, and
 * feed_answer_json writes the finished records.
 */
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "podcasts/feed.hpp"
#include "podcasts/feed_encoding.hpp"

namespace wc::podcasts {

ParsedFeed podcast_feed_job(std::string_view body, std::string_view base) {
  // The view points into `body`, so well-formed UTF-8 is parsed without a copy.
  if (auto text = feed_text_in_place(body)) return parse_feed(*text, base);
  const auto text = decode_feed_text(body);
  return parse_feed(text, base);
}

FeedAnswer build_feed_answer(ParsedFeed feed, const std::string& feed_url, const std::optional<PodcastShow>& show) {
  FeedAnswer answer;
  std::string show_name = "Podcast";
  if (show && !show->name.empty()) show_name = show->name;
  else if (feed.title) show_name = *feed.title;
  const auto fallback_art = show && show->artwork_url ? show->artwork_url : feed.image;

  std::unordered_set<std::string> used;
  std::unordered_map<std::string, std::uint64_t> seen;
  used.reserve(feed.items.size() * 2);
  answer.episodes.reserve(feed.items.size());
  for (auto& item : feed.items) {
    std::string base = item.guid ? *item.guid : item.audio_url;
    std::string id = base;
    if (used.contains(id)) {
      // `n` remembers the last number tried for this base: three items with guid "a" become "a",
      // "a#2" and "a#3", and the search does not start over for each.
      auto& n = seen[base];
      if (n == 0) n = 1;
      do id = base + "#" + std::to_string(++n);
      while (used.contains(id));
    }
    used.insert(id);
    PodcastEpisode episode;
    episode.id = std::move(id);
    episode.title = std::move(item.title);
    episode.audio_url = std::move(item.audio_url);
    episode.duration = item.duration;
    episode.pub_date = item.pub_date;
    episode.show_name = show_name;
    episode.artwork_url = item.image ? std::move(item.image) : fallback_art;
    answer.episodes.push_back(std::move(episode));
  }

  if (show) {
    // A show already held is returned as it is; the feed's own title, author and image do not
    // update it.
    answer.show = *show;
  } else {
    answer.show.id = feed_url;
    answer.show.name = show_name;
    answer.show.author = feed.author.value_or("");
    answer.show.feed_url = feed_url;
    answer.show.artwork_url = feed.image;
  }
  return answer;
}

nlohmann::ordered_json feed_answer_json(const FeedAnswer& answer) {
  nlohmann::ordered_json j;
  j["show"] = show_json(answer.show);
  auto& episodes = j["episodes"] = nlohmann::ordered_json::array();
  for (const auto& e : answer.episodes) episodes.push_back(episode_json(e));
  return j;
}

}  // namespace wc::podcasts
