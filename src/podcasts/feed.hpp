#pragma once
// Reading one podcast feed: the address checked, the body fetched within its limits, decoded
// and parsed, and the show with its episodes built from what the feed holds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "podcasts/records.hpp"
#include "podcasts/rss_parser.hpp"

namespace wc {
class HttpClient;
}

namespace wc::podcasts {

struct FeedAnswer {
  PodcastShow show;
  std::vector<PodcastEpisode> episodes;
};

// The body's text parsed against its final URL.
ParsedFeed podcast_feed_job(std::string_view body, std::string_view base);

// The records of a parsed feed: `feed_url` is the trimmed address as given, `show` the record
// the page already holds. Episode ids are the guid or the audio address, made unique with
// "#2", "#3", ... without ever repeating an id the feed itself gave.
FeedAnswer build_feed_answer(ParsedFeed feed, const std::string& feed_url, const std::optional<PodcastShow>& show);

// INVALID_URL for an address that is not http(s), LOAD_FAILED when the download fails.
Result<FeedAnswer> podcast_feed(const HttpClient& client, std::string_view feed_url,
                                const std::optional<PodcastShow>& show);

nlohmann::ordered_json feed_answer_json(const FeedAnswer& answer);

}  // namespace wc::podcasts
