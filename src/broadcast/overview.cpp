#include "broadcast/overview.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "broadcast/store_private.hpp"

namespace wc::broadcast {
namespace {

// The overview's share of the plays and listener counts, per station and span: song plays
// counted from the covering index `plays_station_song`, counts from `listeners_station_count`.
// The spans of finished days come from the store's memory when it has them; texts are fetched
// only for the tracks the answer lists.
struct OverviewStatements {
  SqliteStatement songs;
  SqliteStatement counts_before;   // [from, to)
  SqliteStatement counts_through;  // [from, to]
};

std::optional<OverviewStatements> prepare_overview(SqliteDb& db) {
  auto songs = db.prepare(
      "SELECT started_at, id, track_key FROM plays INDEXED BY plays_station_song "
      "WHERE station_id=? AND started_at>=? AND started_at<? AND is_song<>0");
  const std::string counts =
      "SELECT at, count FROM listeners INDEXED BY listeners_station_count WHERE station_id=? AND at>=? AND at";
  auto before = db.prepare(counts + "<? ORDER BY at, id");
  auto through = db.prepare(counts + "<=? ORDER BY at, id");
  if (!songs || !before || !through) return std::nullopt;
  return OverviewStatements{std::move(*songs), std::move(*before), std::move(*through)};
}

// One station's figures over [from, to); listener counts up to and including `to` when
// `through`. None when a read failed (then nothing is remembered).
std::optional<SpanFigures> read_span(OverviewStatements& statements, ClosedDayFigures::Held& memory,
                                     const std::string& id, double from, double to, bool through) {
  SpanFigures figures;
  SqliteStatement& songs = statements.songs;
  if (!songs.reset() || !songs.bind_all(id, from, to)) return std::nullopt;
  std::unordered_map<std::uint32_t, std::size_t> slot;  // key index → place in `tracks`
  LocalCalendar calendar;
  int last_date = 0;
  while (true) {
    auto step = songs.step();
    if (!step) return std::nullopt;
    if (!*step) break;
    if (songs.column_type(2) != SqliteType::text) continue;
    const double at = songs.column_double(0);
    const std::int64_t row = songs.column_int64(1);
    const std::uint32_t key = memory.key_index(songs.column_view(2));
    auto [place, fresh] = slot.try_emplace(key, figures.tracks.size());
    if (fresh) figures.tracks.push_back({key, 0, at, row});
    SpanTrack& track = figures.tracks[place->second];
    if (at < track.first_at || (at == track.first_at && row < track.first_id)) {
      track.first_at = at;
      track.first_id = row;
    }
    track.plays += 1;
    figures.song_plays += 1;
    const int date = calendar.info(at).date;
    if (date != last_date && std::ranges::find(figures.dates, date) == figures.dates.end())
      figures.dates.push_back(date);
    last_date = date;
  }
  SqliteStatement& counts = through ? statements.counts_through : statements.counts_before;
  if (!counts.reset() || !counts.bind_all(id, from, to)) return std::nullopt;
  while (true) {
    auto step = counts.step();
    if (!step) return std::nullopt;
    if (!*step) break;
    if (counts.column_type(1) != SqliteType::integer) continue;
    figures.listeners.add(counts.column_double(0), counts.column_int64(1));
  }
  return figures;
}

// A span's figures from the memory, else read now and remembered; none when the read failed.
const SpanFigures* remembered_or_read(OverviewStatements& statements, ClosedDayFigures::Held& memory,
                                      const std::string& id, double from, double to) {
  if (const SpanFigures* known = memory.find(id, from, to)) return known;
  auto read = read_span(statements, memory, id, from, to, false);
  if (!read) return nullptr;
  return &memory.keep(id, from, to, std::move(*read));
}

// The spans of the finished days of [from, to), oldest first: each ends at a local midnight
// and starts at the one before, the oldest at `from`.
std::vector<std::pair<double, double>> closed_day_spans(double from, double to) {
  std::vector<std::pair<double, double>> spans;
  for (double end = to; end > from;) {
    double start = local_day_start(end - 1);
    if (start < from || start >= end) start = from;
    spans.emplace_back(start, end);
    end = start;
  }
  std::ranges::reverse(spans);
  return spans;
}

// Today's quarter hours that have ended by `to`, counted from today's start: the monitor only
// adds rows at the present moment, so these are remembered like finished days.
constexpr double kQuarterHour = 900;

std::vector<std::pair<double, double>> past_quarter_hours(double today, double to) {
  std::vector<std::pair<double, double>> quarters;
  for (double start = today; start + kQuarterHour <= to; start += kQuarterHour)
    quarters.emplace_back(start, start + kQuarterHour);
  return quarters;
}

// The answer's figures from the merged spans: active days, distinct tracks, and the most
// played tracks (by plays, then key) with the texts of each one's first play.
OverviewFigures overview_answer(BroadcastStore& store, const ClosedDayFigures::Held& memory,
                                MergedFigures& merged, std::size_t limit) {
  OverviewFigures out;
  out.plays = std::move(merged.plays);
  out.unique = std::move(merged.unique);
  out.listeners = std::move(merged.listeners);
  for (const auto& dates : merged.dates) out.active_days.push_back(dates.size());
  const auto& tracks = merged.tracks;
  std::vector<std::uint32_t> order;
  for (std::uint32_t key = 0; key < tracks.size(); ++key)
    if (tracks[key].plays > 0) order.push_back(key);
  out.unique_tracks = order.size();
  auto less = [&](std::uint32_t a, std::uint32_t b) {
    if (tracks[a].plays != tracks[b].plays) return tracks[a].plays > tracks[b].plays;
    return memory.key_text(a) < memory.key_text(b);
  };
  if (order.size() > limit) {
    std::ranges::partial_sort(order, order.begin() + static_cast<std::ptrdiff_t>(limit), less);
    order.resize(limit);
  } else {
    std::ranges::sort(order, less);
  }
  store.with_connection([&](SqliteDb& db) {
    auto statement = db.prepare("SELECT artist, title FROM plays WHERE id=?");
    for (std::uint32_t key : order) {
      const TrackTotal& track = tracks[key];
      TrackRow row{memory.key_text(key), "", "", track.plays, track.stations};
      if (statement && statement->reset() && statement->bind_all(track.first_id)) {
        auto step = statement->step();
        if (step && *step) {
          row.artist = statement->column_text(0);
          row.title = statement->column_text(1);
        }
      }
      out.top_tracks.push_back(std::move(row));
    }
  });
  return out;
}

}  // namespace

OverviewFigures overview_figures(BroadcastStore& store, const std::vector<std::string>& ids, double from, double to,
                                 std::size_t limit) {
  const double today = std::clamp(local_day_start(to), from, to);
  // The memory keeps the finished days of the longest range only; a shorter range's days are
  // the newest of those.
  const auto month_days = closed_day_spans(std::min(analytics_range_bounds("month", to).from, from), today);
  auto first = std::ranges::find_if(month_days, [from](const auto& span) { return span.first >= from; });
  const auto days = first != month_days.end() && first->first == from ? std::vector(first, month_days.end())
                                                                       : closed_day_spans(from, today);
  const auto quarters = past_quarter_hours(today, to);
  const double rest = quarters.empty() ? today : quarters.back().second;
  auto kept = month_days;
  kept.insert(kept.end(), quarters.begin(), quarters.end());
  auto memory = store.closed_days().hold();
  memory.prune(ids, kept, rest);

  // The finished days: merged already, or merged from the spans remembered or read now.
  MergedFigures merged(ids.size());
  if (const MergedFigures* known = memory.merged(ids, days)) {
    merged = *known;
  } else {
    bool complete = false;
    store.with_connection([&](SqliteDb& db) {
      auto statements = prepare_overview(db);
      if (!statements) return;
      complete = true;
      for (std::size_t i = 0; i < ids.size(); ++i)
        for (const auto& [start, end] : days) {
          const SpanFigures* day = remembered_or_read(*statements, memory, ids[i], start, end);
          if (day) merged.add(i, *day);
          complete = complete && day;
        }
    });
    if (complete) memory.keep_merged(ids, days, merged);
  }

  // Today: its past quarter hours remembered, the one under way read every time.
  store.with_connection([&](SqliteDb& db) {
    auto statements = prepare_overview(db);
    if (!statements) return;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (const auto& [start, end] : quarters)
        if (const SpanFigures* quarter = remembered_or_read(*statements, memory, ids[i], start, end))
          merged.add(i, *quarter);
      if (auto latest = read_span(*statements, memory, ids[i], rest, to, true)) merged.add(i, *latest);
    }
  });
  return overview_answer(store, memory, merged, limit);
}

}  // namespace wc::broadcast
