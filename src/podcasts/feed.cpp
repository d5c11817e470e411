/*
 * Fetches a feed address, parses the body and builds the answer, reporting a bad address and a
 * failed fetch as separate errors.
 */
#include "podcasts/feed.hpp"

#include "core/white_space.hpp"
#include "podcasts/codes.hpp"
#include "podcasts/fetch.hpp"
#include "podcasts/text.hpp"

namespace wc::podcasts {

Result<FeedAnswer> podcast_feed(const HttpClient& client, std::string_view feed_url,
                                const std::optional<PodcastShow>& show) {
  const std::string trimmed(trim_white_space(feed_url));
  auto url = parse_web_url(trimmed);
  if (!url) return fail(codes::kInvalidUrl);
  auto fetched = podcast_fetch(client, *url, kFeedTimeLimit, kFeedBodyLimit);
  if (!fetched) return fail(codes::kLoadFailed);
  auto parsed = podcast_feed_job(fetched->body, fetched->final_url);
  // The raw text is not read again, so its memory is given up before the answer is built.
  fetched->body = std::string();
  return build_feed_answer(std::move(parsed), trimmed, show);
}

}  // namespace wc::podcasts
