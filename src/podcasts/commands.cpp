// Handlers of the podcast commands: thin adapters from the arguments to the subsystem's own
// functions. Network work runs on the blocking pool (the search as a job of its task).
#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/podcasts.hpp"
#include "core/ffmpeg_probe.hpp"
#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "library/decoded_duration.hpp"
#include "podcasts/artwork.hpp"
#include "podcasts/download.hpp"
#include "podcasts/feed.hpp"
#include "podcasts/recents.hpp"
#include "podcasts/search.hpp"
#include "shell/events.hpp"
#include "shell/service_reach.hpp"

namespace wc::podcasts::commands {
namespace {

// A store supplied in the context takes precedence over the shared one.
RecentShows& recents_of(const PodcastServices& context) {
  return context.recents ? *context.recents : recent_shows();
}

// Decoding is the fallback for when the probe gives no positive duration.
double measure_track_duration(const std::filesystem::path& path) {
  const double probed = probe_duration(path);
  return probed > 0 ? probed : library::measure_decoded_duration(path);
}

}  // namespace

// The arguments come by value because the coroutine outlives the call expression; `context` is a
// reference read again after the wait, so its owner must keep it alive until the reply.
boost::asio::awaitable<shell::Reply> podcast_search(const PodcastServices& context, PodcastSearchArgs args) {
  // The job holds its own base and query, so the pool thread touches neither `args` nor `context`.
  auto job = [base = (context.urls ? *context.urls : service_urls()).itunes_search, query = std::move(args.query)] {
    return podcasts::podcast_search(podcast_app_client_init(), base, query);
  };
  auto found = co_await run_blocking(context.blocking ? *context.blocking : runtime().blocking_pool(), std::move(job));
  // An unreachable service is announced as an event, not returned as an error; the reply is still
  // the list of shows found.
  if (!found.reached) shell::announce_unreachable(context.events.get(), shell::kPodcastSearchService, "podcast_search");
  co_return shows_json(found.shows);
}

shell::Reply podcast_feed(const PodcastServices&, const PodcastFeedArgs& args) {
  auto answer = podcasts::podcast_feed(podcast_app_client_init(), args.feed_url, args.show);
  if (!answer) return std::unexpected(answer.error());
  return feed_answer_json(*answer);
}

// Fills a DownloadEnvironment with clients, folder, clock and callbacks, then runs the whole
// download on the calling thread.
shell::Reply podcast_download(const PodcastServices& context, const PodcastDownloadArgs& args) {
  DownloadEnvironment env;
  env.browser = &podcast_browser_client_init();
  env.app = &podcast_app_client_init();
  env.music_dir = music_output_dir();
  env.measure_duration = measure_track_duration;
  // Used for the time suffix of a name that is already taken; a clock from the context wins over
  // the system one.
  env.now_unix_seconds = context.now ? context.now : [] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  // Each callback captures its own copy of `events`. Without events both stay empty, which
  // podcast_download checks before calling them.
  if (auto events = context.events) {
    env.progress = [events](const std::string& id, double progress) {
      nlohmann::ordered_json payload;
      payload["id"] = id;
      payload["progress"] = progress;
      events->emit("podcast-progress", std::move(payload));
    };
    env.library_changed = [events] { library::emit_library_changed(*events); };
  }
  auto track = podcasts::podcast_download(env, args.episode, args.show);
  if (!track) return std::unexpected(track.error());
  return library::write_library_track_json(*track);
}

// A picture that cannot be had gives a null reply rather than an error.
shell::Reply podcast_artwork(const PodcastServices&, const PodcastArtworkArgs& args) {
  auto path = podcasts::podcast_artwork(podcast_app_client_init(), args.url, args.px);
  return path ? nlohmann::ordered_json(path->string()) : nlohmann::ordered_json(nullptr);
}

shell::Reply podcast_recents(const PodcastServices& context) { return shows_json(recents_of(context).list()); }

// Replies with the list as it stands after the change, as podcast_forget does, so no second
// request is needed.
shell::Reply podcast_remember(const PodcastServices& context, const PodcastRememberArgs& args) {
  return shows_json(recents_of(context).remember(args.show));
}

shell::Reply podcast_forget(const PodcastServices& context, const PodcastForgetArgs& args) {
  return shows_json(recents_of(context).forget(args.feed_url));
}

}  // namespace wc::podcasts::commands
