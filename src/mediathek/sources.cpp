/*
 * Routes a search or home page request to the provider its source name selects, and supplies the
 * defaults a SourceContext falls back to. Providers receive the context unchanged and take clock,
 * pool and cache from its accessors. Arte has no module of its own here: its searches and rows are
 * built as channel queries for mvw_query. The yt-dlp update hook is process-wide state behind a
 * mutex, and is copied into each default context as it is created.
 */
#include "mediathek/sources.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "mediathek/archive.hpp"
#include "mediathek/codes.hpp"
#include "mediathek/ct.hpp"
#include "mediathek/mvw.hpp"
#include "mediathek/nhk.hpp"
#include "mediathek/request.hpp"
#include "mediathek/rtve.hpp"
#include "mediathek/tvp.hpp"

namespace wc::mediathek {
namespace {

// Headings of the three Arte rows; the views point at string literals, so they stay valid.
struct ArteTitles {
  std::string_view newest, long_features, docs;
};

// Any language without its own entry gets the English headings.
ArteTitles arte_titles(std::string_view language) {
  if (language == "fr") return {"Nouveautés", "Films et grands formats", "Documentaires"};
  if (language == "es") return {"Novedades", "Películas y largometrajes", "Documentales"};
  if (language == "it") return {"Novità", "Film e lungometraggi", "Documentari"};
  if (language == "pl") return {"Nowości", "Filmy i długie formy", "Dokumenty"};
  return {"New", "Films & long features", "Documentaries"};
}

Result<MtSearchResult> unavailable() { return std::unexpected(mt_error(codes::kUnavailable)); }

}  // namespace

// The three accessors prefer the context's own pointer and use the process-wide object when it is
// null. The context does not own what it points to.
Clock& SourceContext::time() const { return clock ? *clock : system_clock(); }
BlockingPool& SourceContext::blocking() const { return pool ? *pool : runtime().blocking_pool(); }
NhkCache& SourceContext::nhk_cache() const { return nhk ? *nhk : process_nhk_cache(); }
// Cut to whole milliseconds before the conversion, so the fraction has at most three meaningful
// digits.
double SourceContext::now_unix_seconds() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time().now().time_since_epoch()).count();
  return static_cast<double>(ms) / 1000.0;
}

namespace {
// Guards ytdlp_updater, which may be set and copied from different threads.
std::mutex updater_mutex;
std::function<void()> ytdlp_updater;
}  // namespace

void set_ytdlp_updater(std::function<void()> update) {
  std::lock_guard lock(updater_mutex);
  ytdlp_updater = std::move(update);
}

// Takes a copy of the hook, so a later set_ytdlp_updater reaches only contexts created after it.
SourceContext default_source_context() {
  SourceContext context{service_urls()};
  std::lock_guard lock(updater_mutex);
  context.update_ytdlp = ytdlp_updater;
  return context;
}

// Runs three queries one after another on the same channel, differing in minimum duration and, for
// docs, in a topic text. A failed or empty query just loses its row; the call fails when all three
// do.
Result<std::vector<MtHomeRow>> arte_home_rows(const SourceContext& context, std::string_view language) {
  const auto titles = arte_titles(language);
  Query base;
  base.channel = "arte." + std::string(language);
  Query newest = base, long_features = base, docs = base;
  newest.durationMin = 1200;
  long_features.durationMin = 4500;
  docs.durationMin = 1500;
  // Polish spells the word with a k, as in "Dokumenty".
  docs.text = language == "pl" ? "dok" : "doc";
  docs.textFields = {"topic"};
  const std::pair<std::string_view, const Query*> rows[] = {
      {"new", &newest}, {"long", &long_features}, {"docs", &docs}};
  // Matched to `rows` by index, so both arrays must keep the same order.
  const std::string_view row_titles[] = {titles.newest, titles.long_features, titles.docs};
  std::vector<MtHomeRow> out;
  for (std::size_t i = 0; i < 3; ++i) {
    auto result = mvw_query(context, *rows[i].second, language);
    if (!result || result->items.empty()) continue;
    if (result->items.size() > 24) result->items.resize(24);
    out.push_back(MtHomeRow{std::string(rows[i].first), std::string(row_titles[i]), std::nullopt,
                            std::move(result->items)});
  }
  if (out.empty()) return std::unexpected(mt_error(codes::kBadResponse));
  return out;
}

Result<MtSearchResult> mediathek_search(const SourceContext& context, std::string_view source, std::string_view text,
                                        std::uint64_t offset, std::uint64_t size) {
  if (source == "nhk" || source == "nhk-en") return nhk_search(context, "en", text, offset, size);
  if (source == "nhk-zh") return nhk_search(context, "zh", text, offset, size);
  if (source == "ct") return ct_search(context, text, offset, size);
  if (source == "tvp") return tvp_search(context, text, offset, size);
  if (source == "rtve") return rtve_search(context, text, offset, size);
  if (source == "archive") return archive_search(context, text, offset, size);
  // The part after the five characters of "arte-" is used as it stands: "arte-fr" searches channel
  // "arte.fr" with language "fr".
  if (source.starts_with("arte-")) {
    const auto language = source.substr(5);
    Query query;
    query.text = std::string(text);
    query.channel = "arte." + std::string(language);
    // The pages' offsets and sizes are unsigned; the service takes them as they are.
    query.offset = static_cast<std::int64_t>(offset);
    query.size = static_cast<std::int64_t>(size);
    return mvw_query(context, query, language);
  }
  return unavailable();
}

Result<std::vector<MtHomeRow>> mediathek_home(const SourceContext& context, std::string_view source) {
  // Starts as the error, so a name that matches no branch falls through to it.
  Result<std::vector<MtHomeRow>> rows = std::unexpected(mt_error(codes::kUnavailable));
  if (source == "ct")
    rows = ct_home_rows(context);
  else if (source == "rtve")
    rows = rtve_home_rows(context);
  else if (source == "tvp")
    rows = tvp_home_rows(context);
  else if (source == "nhk" || source == "nhk-en")
    rows = nhk_home_rows(context, "en");
  else if (source == "nhk-zh")
    rows = nhk_home_rows(context, "zh");
  else if (source == "archive")
    rows = archive_home_rows(context);
  else if (source.starts_with("arte-"))
    rows = arte_home_rows(context, source.substr(5));
  // A provider's own error is passed on unchanged; only a success that turns out to hold no items
  // becomes a bad response below.
  if (!rows) return rows;
  std::erase_if(*rows, [](const MtHomeRow& row) { return row.items.empty(); });
  if (rows->empty()) return std::unexpected(mt_error(codes::kBadResponse));
  return rows;
}

}  // namespace wc::mediathek
