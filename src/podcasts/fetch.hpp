#pragma once
// The bounded fetch every podcast download of a feed or a picture goes through: a GET with its
// own time limit and body limit, a 2xx status, and the body in memory.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace wc {
class HttpClient;
}

namespace wc::podcasts {

struct FetchedBody {
  std::string body;
  std::string final_url;  // after redirects
};

// None on a transport failure, a status outside 200..299, an announced length above
// `max_bytes` (refused from the head) or a body that grows past it.
std::optional<FetchedBody> podcast_fetch(const HttpClient& client, const std::string& url,
                                         std::chrono::milliseconds time_limit, std::uint64_t max_bytes);

inline constexpr std::uint64_t kFeedBodyLimit = 104'857'600;
inline constexpr std::chrono::seconds kFeedTimeLimit{300};
inline constexpr std::uint64_t kPictureBodyLimit = 20'971'520;
inline constexpr std::chrono::seconds kPictureTimeLimit{60};

}  // namespace wc::podcasts
