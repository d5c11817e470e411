// Handlers of the Mediathek commands: each search and home page runs as one job on the
// blocking pool (its fan-outs run side by side there too) and answers the records as JSON,
// or the Mediathek error text.
//
// Each job is a named local moved into run_blocking: g++ 12 copies a temporary inside a
// co_await expression bit by bit, which corrupts captured short strings.
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/mediathek.hpp"
#include "core/folders.hpp"
#include "core/runtime.hpp"
#include "core/unicode_text.hpp"
#include "library/scan.hpp"
#include "mediathek/download.hpp"
#include "mediathek/jobs.hpp"
#include "mediathek/request.hpp"
#include "mediathek/resolve.hpp"
#include "mediathek/text.hpp"
#include "mediathek/thumbnails.hpp"
#include "shell/events.hpp"
#include "mediathek/sources.hpp"
#include "mediathek/mvw.hpp"
#include "platform/opener.hpp"

namespace wc::mediathek {

SourceContext MediathekServices::sources() const {
  SourceContext context{urls ? *urls : service_urls()};
  context.clock = clock;
  context.pool = blocking;
  context.nhk = nhk;
  return context;
}

}  // namespace wc::mediathek

namespace wc::mediathek::commands {
namespace {

std::unexpected<Error> answer_error(const Error& error) { return std::unexpected(Error{map_server_error(error), {}}); }

BlockingPool& pool_of(const MediathekServices& context) {
  return context.blocking ? *context.blocking : runtime().blocking_pool();
}

}  // namespace

boost::asio::awaitable<shell::Reply> mediathek_home(const MediathekServices& context, MediathekHomeArgs args) {
  auto job = [sources = context.sources(), source = std::move(args.source)] { return mediathek::mediathek_home(sources, source); };
  auto rows = co_await run_blocking(pool_of(context), std::move(job));
  if (!rows) co_return answer_error(rows.error());
  co_return home_rows_json(*rows);
}

boost::asio::awaitable<shell::Reply> mediathek_search(const MediathekServices& context, MediathekSearchArgs args) {
  auto job = [sources = context.sources(), a = std::move(args)] {
    return mediathek::mediathek_search(sources, a.source, a.text, a.offset, a.size);
  };
  auto result = co_await run_blocking(pool_of(context), std::move(job));
  if (!result) co_return answer_error(result.error());
  co_return search_result_json(*result);
}

boost::asio::awaitable<shell::Reply> mediathek_mvw_query(const MediathekServices& context, MediathekMvwQueryArgs args) {
  auto job = [sources = context.sources(), a = std::move(args)] { return mvw_query(sources, a.query, a.app_language); };
  auto result = co_await run_blocking(pool_of(context), std::move(job));
  if (!result) co_return answer_error(result.error());
  co_return search_result_json(*result);
}

boost::asio::awaitable<shell::Reply> mediathek_resolve(const MediathekServices& context, MediathekResolveArgs args) {
  args.item.channelDisplay = mediathek_channel_display(args.item.channel);
  auto job = [sources = context.sources(), item = std::move(args.item)] { return mediathek_resolve_item(sources, item); };
  auto links = co_await run_blocking(pool_of(context), std::move(job));
  if (!links) co_return answer_error(links.error());
  co_return links_json(*links);
}

boost::asio::awaitable<shell::Reply> mediathek_thumbnail(const MediathekServices& context, MediathekThumbnailArgs args) {
  auto job = [index = context.thumbnails, site = std::move(args.site), large = args.large] {
    return (index ? *index : process_thumbnail_index()).fetch(site, large);
  };
  auto image = co_await run_blocking(pool_of(context), std::move(job));
  co_return image ? nlohmann::ordered_json(*image) : nlohmann::ordered_json(nullptr);
}

namespace {

// The download's job is made outside the coroutine, which keeps only the wait: g++ 12 then
// inlines the coroutine's first step where its frame is allocated (with the whole body out of
// line it paired the frame's inlined allocation with the out-of-line release and warned of a
// mismatch). The coroutine names the awaitable, so the arguments' copy ends before the wait.
boost::asio::awaitable<Result<std::filesystem::path>> download_on_pool(const MediathekServices& context,
                                                                       MediathekDownloadArgs args) {
  DownloadEnvironment environment;
  environment.sources = context.sources();
  environment.jobs = context.jobs;
  environment.thumbnails = context.thumbnails;
  if (auto events = context.events) {
    environment.progress = [events](const std::string& job_id, double progress) {
      events->emit("mediathek-progress", nlohmann::ordered_json{{"jobId", job_id}, {"progress", progress}});
    };
    environment.library_changed = [events](const library::LibraryScanResult& counts) {
      library::emit_library_changed_counts(*events, counts);
    };
  }
  DownloadRequest request;
  request.job_id = std::move(args.job_id);
  request.item = std::move(args.item);
  request.variant_id = std::move(args.variant_id);
  request.quality = args.quality == "low" ? MtQuality::low : args.quality == "standard" ? MtQuality::standard : MtQuality::hd;
  request.audio_only = args.audio_only;
  auto job = [environment = std::move(environment), request = std::move(request)]() mutable {
    return mediathek::mediathek_download(environment, std::move(request));
  };
  return run_blocking(pool_of(context), std::move(job));
}

}  // namespace

boost::asio::awaitable<shell::Reply> mediathek_download(const MediathekServices& context, MediathekDownloadArgs args) {
  auto download = download_on_pool(context, std::move(args));
  auto saved = co_await std::move(download);
  if (!saved) co_return answer_error(saved.error());
  co_return nlohmann::ordered_json{{"filePath", valid_utf8(saved->native())}};
}

shell::Reply mediathek_cancel(const MediathekServices& context, const MediathekCancelArgs& args) {
  mediathek::mediathek_cancel(context.jobs ? *context.jobs : mediathek_jobs(), args.job_id);
  return nlohmann::ordered_json(nullptr);
}

shell::Reply mediathek_open_folder(const MediathekServices& context) {
  const auto folder = context.download_folder ? context.download_folder() : mediathek_download_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Opening is best effort: the command never fails once it was called.
  (void)(context.open_folder ? context.open_folder(folder) : platform::open_folder(folder));
  return nlohmann::ordered_json(nullptr);
}

shell::Reply mediathek_region(const MediathekServices& context) {
  return nlohmann::ordered_json(platform::system_region(context.region_environment()));
}

}  // namespace wc::mediathek::commands
