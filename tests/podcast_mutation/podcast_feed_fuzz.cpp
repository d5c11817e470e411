// libFuzzer target for the feed reader (run by hand: scripts/fuzz-podcast-feed.sh). Checks the
// same invariants as the mutation test on whatever the fuzzer makes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "podcasts/feed.hpp"
#include "podcasts/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wc::podcasts;
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto answer = build_feed_answer(podcast_feed_job(body, "https://feeds.example/dir/feed.xml"),
                                  "https://feeds.example/dir/feed.xml", std::nullopt);
  std::unordered_set<std::string> ids;
  for (const auto& e : answer.episodes)
    if (!parse_web_url(e.audio_url) || e.title.empty() || !ids.insert(e.id).second) std::abort();
  return 0;
}
