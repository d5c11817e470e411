/*
 * Computes the figures the monitor shows from the broadcast history. Range bounds and day starts
 * are worked out in local time, the three history reads share one query template, and the rows
 * they return go through plain functions that group plays, weigh availability or build JSON. A
 * read that fails partway gives no result at all instead of a partial list, while a single row
 * with unexpected column types is dropped quietly. LocalCalendar is the only part with state: it
 * remembers the zone offset of the last six-hour span it was asked about.
 */
#include "broadcast/analytics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "broadcast/store_private.hpp"
#include "radio/local_time.hpp"

namespace wc::broadcast {
namespace {

// A nominal day. Local days can last 23 or 25 hours, so a sum made with this must be brought back
// to a midnight by local_day_start.
constexpr double kDay = 86400;

// The double modulo keeps the remainder non-negative, so instants before 1970 also round down: -1
// gives -86400, not 0.
double utc_day_start(std::int64_t seconds) {
  return static_cast<double>(seconds - ((seconds % 86400) + 86400) % 86400);
}

// Floors before the cast, which alone would round towards zero and turn -0.5 into 0 instead of -1.
std::int64_t whole_seconds(double instant) { return static_cast<std::int64_t>(std::floor(instant)); }

// " AND station_id IN (?,?,…)" for the ids; the ids themselves are bound, never written in.
std::string station_filter(std::size_t count) {
  std::string clause = " AND station_id IN (";
  for (std::size_t i = 0; i < count; ++i) clause += i ? ",?" : "?";
  return clause + ")";
}

// SQLite columns can hold values of another type than declared, so the readers check the stored
// type of each value. Whole numbers may come back as integers, hence both kinds pass.
bool is_number(const SqliteStatement& statement, int column) {
  auto type = statement.column_type(column);
  return type == SqliteType::integer || type == SqliteType::real;
}

bool is_text(const SqliteStatement& statement, int column) {
  return statement.column_type(column) == SqliteType::text;
}

// Runs `sql` (with the filter of `ids` appended before `order`) over the range and hands
// each row to `read`, which skips a row by returning nothing.
template <class Row, class Read>
std::optional<std::vector<Row>> range_query(BroadcastStore& store, std::string_view select, std::string_view order,
                                            const std::vector<std::string>& ids, double from, double to,
                                            Read read) {
  std::vector<Row> rows;
  // No stations is a valid question with an empty answer, unlike the missing result that stands
  // for a failed read.
  if (ids.empty()) return rows;
  const std::string sql = std::string(select) + station_filter(ids.size()) + std::string(order);
  // Stays false on each early return below, so a failed prepare, bind or step discards even the
  // rows already collected.
  bool ran = false;
  store.with_connection([&](SqliteDb& db) {
    auto statement = db.prepare(sql);
    // `select` must hold exactly two placeholders, bound to `from` and then `to`. The ids follow
    // from parameter 3, in the order station_filter wrote their marks.
    if (!statement || !statement->bind(1, from) || !statement->bind(2, to)) return;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (!statement->bind(static_cast<int>(i) + 3, ids[i])) return;
    while (true) {
      // An empty result is an error, false means the rows are used up, and true means a row is
      // ready.
      auto step = statement->step();
      if (!step) return;
      if (!*step) break;
      if (auto row = read(*statement)) rows.push_back(std::move(*row));
    }
    ran = true;
  });
  if (!ran) return std::nullopt;
  return rows;
}

// A word not known here counts as offline, so an unexpected state never raises the availability
// share.
StreamState state_of_word(std::string_view word) {
  if (word == "online") return StreamState::online;
  if (word == "no_titles") return StreamState::no_titles;
  return StreamState::offline;
}

}  // namespace

double local_day_start(double instant) {
  const std::int64_t seconds = whole_seconds(instant);
  auto local = radio::unix_to_local_datetime(seconds);
  if (!local) return utc_day_start(seconds);
  std::optional<std::time_t> earliest;
  // Try both readings of midnight, so a midnight that occurs twice yields the earlier.
  for (int dst : {0, 1}) {
    // A fresh copy for each reading, because mktime normalises the structure it is given.
    std::tm midnight = *local;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = dst;
    const std::time_t t = std::mktime(&midnight);
    if (t == static_cast<std::time_t>(-1)) continue;
    auto back = radio::unix_to_local_datetime(t);
    // With a daylight flag that does not apply on that date, mktime can land an hour off, such as
    // 23:00 of the day before. Only a result that converts back to midnight of the same date is
    // accepted.
    if (!back || back->tm_hour != 0 || back->tm_min != 0 || back->tm_mday != local->tm_mday ||
        back->tm_mon != local->tm_mon || back->tm_year != local->tm_year)
      continue;
    if (!earliest || t < *earliest) earliest = t;
  }
  // Neither reading held, as when the clocks jump from 00:00 straight to 01:00.
  if (!earliest) return utc_day_start(seconds);
  return static_cast<double>(*earliest);
}

AnalyticsRange analytics_range_bounds(std::string_view word, double now) {
  const double look_back = word == "today" ? 0 : word == "month" ? 29 * kDay : 6 * kDay;
  // The added half day aims at noon of the wanted day, so an hour gained or lost on the way cannot
  // change the date. Without it, a 23-hour day within the last six would lead to 23:00 one day too
  // early, and the range would start a day too soon.
  return {local_day_start(local_day_start(now) - look_back + kDay / 2), now};
}

LocalDayInfo local_day_info(double instant) {
  const std::int64_t seconds = whole_seconds(instant);
  std::tm tm{};
  if (auto local = radio::unix_to_local_datetime(seconds)) {
    tm = *local;
  } else {
    const std::time_t t = seconds;
    gmtime_r(&t, &tm);
  }
  // tm counts years from 1900 and months from 0, so 5 March 2024 becomes 20240305. Dates in this
  // form sort in calendar order.
  return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, tm.tm_wday, tm.tm_hour};
}

// Changes the remembered span without a lock, so one calendar must not be shared between threads.
// Instants in time order make the best use of it, since only one span is remembered.
LocalDayInfo LocalCalendar::info(double instant) {
  constexpr std::int64_t kSpan = 6 * 3600;
  const std::int64_t seconds = whole_seconds(instant);
  // Rounds down to a multiple of 21600 seconds, also before 1970: 50000 falls in the span starting
  // at 43200.
  const std::int64_t span = seconds - ((seconds % kSpan) + kSpan) % kSpan;
  if (span != span_) {
    span_ = span;
    auto first = radio::unix_to_local_datetime(span);
    auto last = radio::unix_to_local_datetime(span + kSpan - 1);
    // Without a local time at either end the span counts as mixed too, and each instant in it goes
    // to local_day_info.
    uniform_ = first && last && first->tm_gmtoff == last->tm_gmtoff;
    offset_ = uniform_ ? first->tm_gmtoff : 0;
  }
  if (!uniform_) return local_day_info(instant);
  const std::int64_t local = seconds + offset_;
  // Floored division, so a local second of -1 belongs to day -1, and the hour below comes out as
  // 23 rather than negative.
  const std::int64_t days = (local - (((local % 86400) + 86400) % 86400)) / 86400;
  const auto date = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days)));
  // The weekday adds 11 to keep the sum positive for negative remainders: day 0 gives 11 % 7 = 4,
  // Thursday, and day -1 gives 10 % 7 = 3, Wednesday.
  return {static_cast<int>(date.year()) * 10000 + static_cast<int>(static_cast<unsigned>(date.month())) * 100 +
              static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(((days % 7) + 11) % 7),  // 1970-01-01 was a Thursday
          static_cast<int>((local - days * 86400) / 3600)};
}

std::string format_local_timestamp(double instant) {
  return radio::local_time_text(whole_seconds(instant), "%Y-%m-%d %H:%M:%S");
}

// A play belongs to the range in which it starts, with the end excluded, so adjoining ranges count
// it once. One that began before `from` and runs on into the range is left out.
std::optional<std::vector<PlayRow>> query_play_rows(BroadcastStore& store, const std::vector<std::string>& ids,
                                                    double from, double to) {
  return range_query<PlayRow>(
      store,
      "SELECT id,station_id,started_at,ended_at,raw_title,artist,title,track_key,is_song FROM plays "
      "WHERE started_at>=? AND started_at<?",
      " ORDER BY started_at, id", ids, from, to, [](const SqliteStatement& s) -> std::optional<PlayRow> {
        // The numbers follow the column order of the SELECT, so the two must change together. A
        // play with a NULL ended_at, for instance, is skipped whole.
        if (!is_number(s, 0) || !is_text(s, 1) || !is_number(s, 2) || !is_number(s, 3) || !is_text(s, 4) ||
            !is_text(s, 5) || !is_text(s, 6) || !is_text(s, 7) || !is_number(s, 8))
          return std::nullopt;
        // The initialiser is positional: the id is the first column but goes last here.
        PlayRow row{s.column_text(1), s.column_double(2), s.column_double(3), s.column_text(4),
                    s.column_text(5), s.column_text(6),   s.column_text(7),   s.column_int64(8) != 0,
                    s.column_int64(0)};
        return row;
      });
}

std::optional<std::vector<AvailabilityRow>> query_availability_rows(BroadcastStore& store,
                                                                    const std::vector<std::string>& ids,
                                                                    double from, double to) {
  // Selects by overlap: the first placeholder compares the row's end with `from`, the second its
  // start with `to`. INDEXED BY makes the statement fail to prepare if that index is missing or
  // unusable, and the read then returns none.
  return range_query<AvailabilityRow>(
      store,
      "SELECT station_id,from_ts,to_ts,state FROM availability INDEXED BY availability_station_end "
      "WHERE to_ts>? AND from_ts<?",
      " ORDER BY from_ts, id", ids, from, to, [&](const SqliteStatement& s) -> std::optional<AvailabilityRow> {
        if (!is_text(s, 0) || !is_number(s, 1) || !is_number(s, 2) || !is_text(s, 3)) return std::nullopt;
        // Cutting keeps time outside the range out of the share: for the range 100 to 200, a row
        // from 50 to 120 becomes 100 to 120.
        return AvailabilityRow{s.column_text(0), std::max(s.column_double(1), from), std::min(s.column_double(2), to),
                               state_of_word(s.column_text(3))};
      });
}

std::optional<std::vector<ListenerRow>> query_listener_rows(BroadcastStore& store,
                                                            const std::vector<std::string>& ids, double from,
                                                            double to) {
  // Both ends are included here, unlike for plays, so a count taken exactly at `to` is still read.
  return range_query<ListenerRow>(
      store, "SELECT station_id,at,count FROM listeners WHERE at>=? AND at<=?", " ORDER BY at, id", ids, from, to,
      [](const SqliteStatement& s) -> std::optional<ListenerRow> {
        if (!is_text(s, 0) || !is_number(s, 1) || s.column_type(2) != SqliteType::integer) return std::nullopt;
        return ListenerRow{s.column_text(0), s.column_double(1), s.column_int64(2)};
      });
}

std::vector<TrackRow> aggregate_track_rows(std::span<const PlayRow> plays, std::optional<std::size_t> limit) {
  std::vector<TrackRow> rows;
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::unordered_set<std::string_view>> stations;
  for (const auto& play : plays) {
    if (!play.is_song) continue;
    // The map views the keys inside `plays` and stores positions rather than pointers, because
    // `rows` may move as it grows. The first play of a key supplies the artist and title shown.
    auto [found, fresh] = index.try_emplace(play.track_key, rows.size());
    if (fresh) {
      rows.push_back({play.track_key, play.artist, play.title, 0, 0});
      stations.emplace_back();
    }
    rows[found->second].plays += 1;
    stations[found->second].insert(play.station_id);
  }
  // Must come before the sort, as `stations` matches `rows` by position only.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].stations = stations[i].size();
  // Keys are unique by now, so the tie-break makes the order the same on every run.
  std::ranges::sort(rows, [](const TrackRow& a, const TrackRow& b) {
    if (a.plays != b.plays) return a.plays > b.plays;
    return a.track_key < b.track_key;
  });
  if (limit && rows.size() > *limit) rows.resize(*limit);
  return rows;
}

std::optional<double> availability_share(std::span<const AvailabilityRow> rows) {
  double total = 0, up = 0;
  for (const auto& row : rows) {
    // A row that ends before it starts counts as zero instead of taking time away from the total.
    const double span = std::max(row.to - row.from, 0.0);
    total += span;
    if (row.state != StreamState::offline) up += span;
  }
  // Keeps "nothing known" apart from a share of 0 and avoids dividing by zero. As an example, 60 s
  // online, 30 s without titles and 10 s offline give 0.9.
  if (total <= 0) return std::nullopt;
  return up / total;
}

nlohmann::ordered_json track_rows_json(std::span<const TrackRow> rows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& row : rows)
    out.push_back({{"trackKey", row.track_key},
                   {"artist", row.artist},
                   {"title", row.title},
                   {"plays", row.plays},
                   {"stations", row.stations}});
  return out;
}

nlohmann::ordered_json play_rows_json(std::span<const PlayRow> rows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& row : rows)
    out.push_back({{"id", row.id},
                   {"stationId", row.station_id},
                   {"startedAt", json_number(row.started_at)},
                   {"endedAt", json_number(row.ended_at)},
                   {"rawTitle", row.raw_title},
                   {"artist", row.artist},
                   {"title", row.title},
                   {"trackKey", row.track_key},
                   {"isSong", row.is_song}});
  return out;
}

}  // namespace wc::broadcast
