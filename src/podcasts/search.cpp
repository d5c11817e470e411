/*
 * Searches a podcast directory: `podcast_search_target` builds the address, the client fetches it,
 * `result_list` takes the array out of the answer and `shows_of` turns its entries into shows.
 * `podcast_search` reports a failed request or an answer without a "results" array as not reached,
 * which sets it apart from a search that found nothing. `map_search_results` does the same mapping
 * on a given body but returns an empty list in both cases.
 */
#include "podcasts/search.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "core/http_client.hpp"
#include "core/unicode_text.hpp"
#include "core/white_space.hpp"
#include "podcasts/text.hpp"

namespace wc::podcasts {

std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (const char ch : value) {
    // A plain `char` may be negative, which `isalnum` does not allow and which would spoil the
    // index into `kHex`. The two bytes of "é" become `%C3%A9`.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string podcast_search_target(std::string_view base, std::string_view query) {
  const auto trimmed = trim_white_space(query);
  // The length is counted in code points, not bytes: "é" takes two bytes but is one character, so
  // it gives an empty target. `podcast_search` takes that as a sign to send nothing.
  if (utf8_to_u32(trimmed).size() < 2) return {};
  std::string target(base);
  while (!target.empty() && target.back() == '/') target.pop_back();
  target += "/search?media=podcast&entity=podcast&limit=40&term=";
  target += form_urlencode(trimmed);
  return target;
}

namespace {

// The "results" array of a search answer, or none.
std::optional<nlohmann::json> result_list(std::string_view body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto results = parsed.find("results");
  if (results == parsed.end() || !results->is_array()) return std::nullopt;
  return std::move(*results);
}

std::vector<PodcastShow> shows_of(const nlohmann::json& results) {
  std::vector<PodcastShow> shows;
  std::unordered_set<std::string> taken;
  // Returns a pointer into `results` rather than a copy, so it holds only while the parsed answer
  // lives.
  const auto text_of = [](const nlohmann::json& r, const char* key) -> const std::string* {
    auto it = r.find(key);
    return it != r.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  for (const auto& r : results) {
    if (!r.is_object()) continue;
    const auto* feed = text_of(r, "feedUrl");
    // `insert` both tests and records the address, so the first entry of a feed wins and later
    // ones are skipped.
    if (!feed || feed->empty() || !taken.insert(*feed).second) continue;
    PodcastShow show;
    auto id = r.find("collectionId");
    // A whole number that fits a signed 64-bit value becomes the id. Anything else, such as a
    // missing key, a string or a larger number, falls back to the feed address, which is not empty
    // here, so a show always has an id.
    if (id != r.end() && id->is_number_integer() &&
        (!id->is_number_unsigned() || id->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)))
      show.id = std::to_string(id->get<std::int64_t>());
    else
      show.id = *feed;
    const auto* name = text_of(r, "collectionName");
    if (!name) name = text_of(r, "trackName");
    show.name = collapse_whitespace(name ? *name : std::string("Podcast"));
    const auto* author = text_of(r, "artistName");
    show.author = author ? collapse_whitespace(*author) : std::string();
    show.feed_url = *feed;
    const auto* art = text_of(r, "artworkUrl600");
    if (!art) art = text_of(r, "artworkUrl100");
    if (art) show.artwork_url = *art;
    shows.push_back(std::move(show));
  }
  return shows;
}

}  // namespace

std::vector<PodcastShow> map_search_results(std::string_view body) {
  auto results = result_list(body);
  return results ? shows_of(*results) : std::vector<PodcastShow>{};
}

PodcastSearchAnswer podcast_search(const HttpClient& client, std::string_view base, std::string_view query) {
  const auto target = podcast_search_target(base, query);
  if (target.empty()) return {};
  HttpRequest request;
  request.url = target;
  request.timeout = std::chrono::seconds(60);
  auto response = client.perform(request);
  if (!response) return {.reached = false};
  auto results = result_list(response->body);
  // The status is not examined: an error page counts as not reached because it is not a JSON
  // object with a "results" array.
  if (!results) return {.reached = false};
  return {shows_of(*results)};
}

}  // namespace wc::podcasts
