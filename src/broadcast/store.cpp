/*
 * Keeps stations and their history in one SQLite file, reached through a single connection under
 * the state's mutex. Reads and writes pass a lambda to `with_connection`, which prepares, binds
 * and steps its statement while the lock is held and copies results out before it ends. Write
 * failures are dropped and read failures give an empty or shortened result, so callers get no
 * error. Beside the connection, the state holds the remembered figures of closed days. Writes that
 * add or delete plays or listener counts tell that memory afterwards, once the lock is released.
 */
#include "broadcast/store.hpp"

#include <system_error>

#include "broadcast/store_private.hpp"

namespace wc::broadcast {
namespace {

constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA synchronous = NORMAL;
-- The figures read months of history: pages mapped rather than copied, and a larger cache.
PRAGMA mmap_size = 1073741824;
PRAGMA cache_size = -65536;
CREATE TABLE IF NOT EXISTS monitored_stations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  stream_url TEXT NOT NULL,
  country TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL DEFAULT 'economy',
  group_name TEXT NOT NULL DEFAULT '',
  added_at REAL NOT NULL,
  is_own INTEGER NOT NULL DEFAULT 0,
  is_paused INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS plays (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station_id TEXT NOT NULL,
  started_at REAL NOT NULL,
  ended_at REAL NOT NULL,
  raw_title TEXT NOT NULL,
  artist TEXT NOT NULL,
  title TEXT NOT NULL,
  track_key TEXT NOT NULL,
  is_song INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS plays_station_time ON plays (station_id, started_at);
CREATE INDEX IF NOT EXISTS plays_key_time ON plays (track_key, started_at);
CREATE TABLE IF NOT EXISTS availability (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station_id TEXT NOT NULL,
  from_ts REAL NOT NULL,
  to_ts REAL NOT NULL,
  state TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS availability_station_time ON availability (station_id, from_ts);
CREATE TABLE IF NOT EXISTS listeners (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station_id TEXT NOT NULL,
  at REAL NOT NULL,
  count INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS listeners_station_time ON listeners (station_id, at);
-- Covering indexes of the figures: a station's songs in time order without the table, the
-- question whether a station played a key before, and a station's counts in time order.
CREATE INDEX IF NOT EXISTS plays_station_song ON plays (station_id, started_at, is_song, track_key);
CREATE INDEX IF NOT EXISTS plays_station_key ON plays (station_id, track_key, is_song, started_at);
CREATE INDEX IF NOT EXISTS listeners_station_count ON listeners (station_id, at, count);
-- A range's availability rows by their end: the intervals reaching into the range, not all
-- that began before its end.
CREATE INDEX IF NOT EXISTS availability_station_end ON availability (station_id, to_ts, from_ts, state);
PRAGMA user_version = 1;
)sql";

// Runs one write statement; a failure loses that one observation only.
template <class... T>
void run_write(SqliteDb& db, std::string_view sql, const T&... values) {
  // Callers pass the values in the order of the parameter numbers, ?1 first.
  auto statement = db.prepare(sql);
  if (!statement || !statement->bind_all(values...)) return;
  (void)statement->run();
}

}  // namespace

// Only remembers the path; the file is not touched before `available()` opens it.
BroadcastStore::BroadcastStore(std::filesystem::path file) : state_(std::make_unique<State>()) {
  state_->file = std::move(file);
}

// Defined here because `State` is incomplete in the header and the `unique_ptr` needs its full
// type to delete it.
BroadcastStore::~BroadcastStore() = default;

// Hands out a reference into the state without taking the connection's lock; it is valid as long
// as the store.
ClosedDayFigures& BroadcastStore::closed_days() { return state_->closed_days; }

// The lock is held through the whole opening, so a second thread waits for the result instead of
// opening the file again.
bool BroadcastStore::available() {
  std::lock_guard lock(state_->mutex);
  if (!state_->opened) {
    // Set before the attempt, so a failure is final and later calls do not try again.
    state_->opened = true;
    std::error_code ignored;
    // The error can be ignored: if the folder is really missing, the open below fails.
    std::filesystem::create_directories(state_->file.parent_path(), ignored);
    auto db = SqliteDb::open(state_->file);
    // The connection is kept only once the whole schema ran; otherwise `db` stays empty and the
    // local connection is dropped.
    if (db && db->exec(kSchema)) state_->db.emplace(std::move(*db));
  }
  return state_->db.has_value();
}

std::vector<MonitoredStation> BroadcastStore::load_stations() {
  std::vector<MonitoredStation> stations;
  with_connection([&](SqliteDb& db) {
    auto statement = db.prepare(
        "SELECT id, name, stream_url, country, mode, group_name, added_at, is_own, is_paused "
        "FROM monitored_stations ORDER BY is_own DESC, name COLLATE NOCASE");
    if (!statement) return;
    while (true) {
      // An error and the end of the rows both stop the loop, so stations read before an error are
      // still returned.
      auto row = statement->step();
      if (!row || !*row) break;
      auto is_text = [&](int column) { return statement->column_type(column) == SqliteType::text; };
      auto is_number = [&](int column) {
        auto type = statement->column_type(column);
        return type == SqliteType::integer || type == SqliteType::real;
      };
      // SQLite columns accept other storage types than the declared one, so each is checked before
      // it is read. Column 4 is left out because whatever is not the word "precise" reads as
      // economy. `continue` drops this row only.
      if (!is_text(0) || !is_text(1) || !is_text(2) || !is_text(3) || !is_text(5) || !is_number(6) ||
          !is_number(7) || !is_number(8))
        continue;
      MonitoredStation station;
      station.id = statement->column_text(0);
      station.name = statement->column_text(1);
      station.stream_url = statement->column_text(2);
      station.country = statement->column_text(3);
      station.mode = statement->column_text(4) == "precise" ? MonitorMode::precise : MonitorMode::economy;
      station.group = statement->column_text(5);
      station.added_at = statement->column_double(6);
      station.is_own = statement->column_int64(7) != 0;
      station.is_paused = statement->column_int64(8) != 0;
      stations.push_back(std::move(station));
    }
  });
  return stations;
}

// A known id is updated in place. `added_at` is missing from the update list on purpose of the
// rule that the first date stays: a station stored with 100 and saved again with 200 keeps 100.
void BroadcastStore::upsert_station(const MonitoredStation& s) {
  with_connection([&](SqliteDb& db) {
    run_write(db,
              "INSERT INTO monitored_stations "
              "(id, name, stream_url, country, mode, group_name, added_at, is_own, is_paused) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET "
              "name = excluded.name, stream_url = excluded.stream_url, country = excluded.country, "
              "mode = excluded.mode, group_name = excluded.group_name, is_own = excluded.is_own, "
              "is_paused = excluded.is_paused",
              s.id, s.name, s.stream_url, s.country,
              std::string(s.mode == MonitorMode::precise ? "precise" : "economy"), s.group, s.added_at, s.is_own,
              s.is_paused);
  });
}

// One hold of the lock covers the deletes, so no other user of this connection can add history
// between them. Each statement stands alone: if one fails, the next still runs.
void BroadcastStore::remove_station(const std::string& id, bool keep_history) {
  with_connection([&](SqliteDb& db) {
    run_write(db, "DELETE FROM monitored_stations WHERE id = ?1", id);
    // Leaves the lambda only, which is why the flag is tested again after it.
    if (keep_history) return;
    run_write(db, "DELETE FROM plays WHERE station_id = ?1", id);
    run_write(db, "DELETE FROM availability WHERE station_id = ?1", id);
    run_write(db, "DELETE FROM listeners WHERE station_id = ?1", id);
  });
  // Forgotten after the write, never under the connection's lock: an overview holds the
  // memory first and the connection second.
  if (!keep_history) state_->closed_days.forget_station(id);
}

// The highest `from_ts` wins, and on equal starts the row inserted last. The query selects in the
// order `newest_row` reads: id, text, end.
std::optional<NewestAvailability> BroadcastStore::newest_availability(const std::string& station_id) {
  auto row = newest_row(
      "SELECT id, state, to_ts FROM availability WHERE station_id = ?1 ORDER BY from_ts DESC, id DESC LIMIT 1",
      station_id);
  if (!row) return std::nullopt;
  return NewestAvailability{row->id, std::move(row->text), row->end};
}

// Expects a query with the station as its one parameter and an integer id, a text and an end time
// as columns 0 to 2. No row, a failed statement and an unavailable store all give the same empty
// result.
std::optional<BroadcastStore::NewestRow> BroadcastStore::newest_row(std::string_view sql,
                                                                   const std::string& station_id) {
  std::optional<NewestRow> newest;
  with_connection([&](SqliteDb& db) {
    auto statement = db.prepare(sql);
    if (!statement || !statement->bind_all(station_id)) return;
    auto row = statement->step();
    if (row && *row) newest = NewestRow{statement->column_int64(0), statement->column_text(1), statement->column_double(2)};
  });
  return newest;
}

// Moves the end of an existing interval instead of adding a row; an id that no longer exists
// changes nothing.
void BroadcastStore::set_availability_end(std::int64_t row, double to_ts) {
  with_connection([&](SqliteDb& db) { run_write(db, "UPDATE availability SET to_ts = ?1 WHERE id = ?2", to_ts, row); });
}

// The state is stored as its word, the text `newest_availability` hands back.
void BroadcastStore::insert_availability(const std::string& station_id, double from_ts, double to_ts,
                                         StreamState state) {
  with_connection([&](SqliteDb& db) {
    run_write(db, "INSERT INTO availability (station_id, from_ts, to_ts, state) VALUES (?1, ?2, ?3, ?4)",
              station_id, from_ts, to_ts, stream_state_word(state));
  });
}

// Same lookup as for availability, with `track_key` as the text. The id it returns is the one
// `set_play_end` takes.
std::optional<NewestPlay> BroadcastStore::newest_play(const std::string& station_id) {
  auto row = newest_row(
      "SELECT id, track_key, ended_at FROM plays WHERE station_id = ?1 ORDER BY started_at DESC, id DESC LIMIT 1",
      station_id);
  if (!row) return std::nullopt;
  return NewestPlay{row->id, std::move(row->text), row->end};
}

// Only the end changes; `started_at`, the instant `insert_play` reports to the closed days, stays
// as it was.
void BroadcastStore::set_play_end(std::int64_t row, double ended_at) {
  with_connection([&](SqliteDb& db) { run_write(db, "UPDATE plays SET ended_at = ?1 WHERE id = ?2", ended_at, row); });
}

// `p.id` is not written, since the table assigns the id itself.
void BroadcastStore::insert_play(const PlayRow& p) {
  with_connection([&](SqliteDb& db) {
    run_write(db,
              "INSERT INTO plays (station_id, started_at, ended_at, raw_title, artist, title, track_key, is_song) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
              p.station_id, p.started_at, p.ended_at, p.raw_title, p.artist, p.title, p.track_key, p.is_song);
  });
  // Comes after the insert: forgotten earlier, the day could be worked out and remembered again
  // without this play. It is outside the lambda for the lock order explained in `remove_station`.
  state_->closed_days.forget_instant(p.station_id, p.started_at);
}

void BroadcastStore::insert_listeners(const std::string& station_id, double at, std::int64_t count) {
  with_connection([&](SqliteDb& db) {
    run_write(db, "INSERT INTO listeners (station_id, at, count) VALUES (?1, ?2, ?3)", station_id, at, count);
  });
  // Same order as in `insert_play`: first the row, then the memory, with the connection's lock
  // released in between.
  state_->closed_days.forget_instant(station_id, at);
}

// Plays go by their start and availability by its end. With a cut-off of 1000, a play from 990 to
// 1200 is deleted, while an interval from 900 to 1100 stays whole. A time equal to the cut-off is
// kept.
void BroadcastStore::delete_history_before(double cut_off) {
  with_connection([&](SqliteDb& db) {
    run_write(db, "DELETE FROM plays WHERE started_at < ?1", cut_off);
    run_write(db, "DELETE FROM availability WHERE to_ts < ?1", cut_off);
    run_write(db, "DELETE FROM listeners WHERE at < ?1", cut_off);
  });
  state_->closed_days.forget_before(cut_off);
}

}  // namespace wc::broadcast
