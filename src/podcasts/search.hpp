#pragma once
// Podcast search through the directory's search service: the request and the mapping of its
// answer to shows. Never fails: every problem is an empty list, with `reached` telling
// whether the service answered at all.
#include <string>
#include <string_view>
#include <vector>

#include "podcasts/records.hpp"

namespace wc {
class HttpClient;
}

namespace wc::podcasts {

// "/search?media=podcast&entity=podcast&limit=40&term=..." below `base`; none for a query of
// fewer than two characters after trimming.
std::string podcast_search_target(std::string_view base, std::string_view query);
// The application/x-www-form-urlencoded form of a value ("rock & roll" -> "rock+%26+roll").
std::string form_urlencode(std::string_view value);
// The shows of a search answer, first of each feed address, in the service's order; none when
// the body is not an object with a "results" array.
std::vector<PodcastShow> map_search_results(std::string_view body);

// The shows found and whether the service was reached: no connection, a time-out or an answer
// that is not a result list leave `reached` false ("not reached", not "nothing found").
struct PodcastSearchAnswer {
  std::vector<PodcastShow> shows;
  bool reached = true;
};

PodcastSearchAnswer podcast_search(const HttpClient& client, std::string_view base, std::string_view query);

}  // namespace wc::podcasts
