#pragma once
// The feed reader: one forgiving pass over a decoded feed text that collects the channel's
// title, author and image and one item per RSS "item" with a playable enclosure. It keeps no
// tree and expands no entity beyond the five XML names and character references, so a hostile
// feed costs time and memory in proportion to its own length.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wc::podcasts {

struct FeedItem {
  std::optional<std::int64_t> pub_date;  // Unix seconds
  std::string title;                     // never empty in a finished item
  std::string audio_url;                 // an absolute http(s) address
  std::optional<std::string> guid;
  std::optional<std::string> image;
  double duration = 0;  // seconds, 0 when unknown
};

struct ParsedFeed {
  std::vector<FeedItem> items;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> image;
};

// `base` resolves relative addresses (the feed's final URL).
ParsedFeed parse_feed(std::string_view text, std::string_view base);

// A reference's name (between "&" and ";") as a character: the five XML names and decimal or
// hexadecimal character references of a Unicode scalar value other than 0.
std::optional<char32_t> resolve_entity(std::string_view name);

// The value of attribute `key` (exact, prefix included) in the attribute text of a start tag,
// normalised and trimmed; none when absent or empty.
std::optional<std::string> rss_attribute_value(std::string_view attributes, std::string_view key);

// The longest text one element keeps; the rest of a longer text is dropped.
inline constexpr std::size_t kMaxFeedTextBytes = 1 << 20;
// Items kept from one feed. Real feeds stay far below; a 100 MiB feed of bare items would
// otherwise make millions of episodes and an answer of gigabytes.
inline constexpr std::size_t kMaxFeedItems = 100'000;

}  // namespace wc::podcasts
