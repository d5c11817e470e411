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
#include "mediathek/request.hpp"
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

std::filesystem::path mediathek_download_folder() { return videos_dir() / "Wavecask Mediatheken"; }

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
