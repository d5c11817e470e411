// Track rows: the record's JSON, the shared store operations and the row reader.
#include <atomic>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/clock.hpp"
#include "core/json_text.hpp"
#include "library/database.hpp"
#include "library/library.hpp"
#include "library/path_text.hpp"
#include "library/track_rows.hpp"
#include "shell/events.hpp"

namespace wc::library {
namespace {

// The first row of a query with exactly one parameter; none for no row, a bad row or an error.
template <class T>
std::optional<LibraryTrack> library_query_track_row(const char* sql, const T& key) {
  // Declared before the statement, so the statement is destroyed first and the hold lasts until
  // the row has been copied into a LibraryTrack.
  auto hold = hold_library();
  if (!hold.db) return std::nullopt;
  auto statement = hold.db->prepare(sql);
  // The count check turns a query with no parameter, or with several, into none instead of running
  // it partly bound.
  if (!statement || statement->parameter_count() != 1 || !statement->bind(1, key)) return std::nullopt;
  auto row = statement->step();
  // The outer test catches a failed step, the inner one a query without a row; both answer none.
  if (!row || !*row) return std::nullopt;
  return library_track_from_row(*statement);
}

// Runs one statement with its parameters; errors are dropped.
template <class... T>
void run_statement(const char* sql, const T&... values) {
  // Values bind in order to ?1, ?2 and so on. The caller learns nothing of the outcome, so an
  // operation that must know whether a row changed, such as update_track_file_path, prepares its
  // own statement.
  auto hold = hold_library();
  if (!hold.db) return;
  auto statement = hold.db->prepare(sql);
  if (statement && statement->bind_all(values...)) (void)statement->run();
}

// A missing name gives none, which the `_at` readers below accept and pass on as unreadable.
std::optional<int> column(const SqliteStatement& row, std::string_view name) { return row.column_index(name); }

// Typed reads of the column at `at` (none when the column is missing).
std::optional<std::int64_t> int_at(const SqliteStatement& row, std::optional<int> at) {
  // SQLite types belong to the stored value, not to the column, so the type is checked for each
  // row. Without the check SQLite would convert: the text "abc" would read as 0.
  if (!at || row.column_type(*at) != SqliteType::integer) return std::nullopt;
  return row.column_int64(*at);
}

std::optional<double> real_at(const SqliteStatement& row, std::optional<int> at) {
  if (!at) return std::nullopt;
  auto type = row.column_type(*at);
  // SQLite may hold a whole number as an integer, so a duration stored as 180 is read as 180.0
  // here.
  if (type == SqliteType::integer) return static_cast<double>(row.column_int64(*at));
  if (type == SqliteType::real) return row.column_double(*at);
  return std::nullopt;
}

std::optional<std::string> text_at(const SqliteStatement& row, std::optional<int> at) {
  if (!at || row.column_type(*at) != SqliteType::text) return std::nullopt;
  auto text = row.column_view(*at);
  // Checked on the view before the copy, so text that is not UTF-8 makes the field unreadable and
  // does not reach the JSON writers.
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

// Outer none: unreadable; inner none: NULL; else what `read` makes of the value.
template <class Read>
auto nullable_at(const SqliteStatement& row, std::optional<int> at, Read read)
    -> std::optional<std::optional<typename decltype(read(row, at))::value_type>> {
  using T = typename decltype(read(row, at))::value_type;
  // The two levels keep "broken" apart from "empty": a missing column or a wrong type gives the
  // outer none, NULL gives a filled outer with an empty inner. A station stored as the integer 5
  // is therefore unreadable, not absent.
  if (!at) return std::nullopt;
  if (row.column_type(*at) == SqliteType::null) return std::optional<T>();
  auto value = read(row, at);
  if (!value) return std::nullopt;
  return std::optional<T>(std::move(*value));
}

// Where the twelve track columns are in a statement's rows, looked up once per statement.
struct TrackColumns {
  // An index stays none when the statement has no such column; track_at then rejects every row of
  // it.
  std::optional<int> id, title, artist, album, duration, date_added, is_favorite, genre, play_count, source,
      station, file_path;

  TrackColumns(const SqliteStatement& row, std::string_view prefix) {
    // Builds the full column name, so the prefix "t_" with "id" looks up "t_id"; an empty prefix
    // looks up the plain name.
    auto at = [&](std::string_view name) {
      std::string full(prefix);
      full += name;
      return row.column_index(full);
    };
    id = at("id");
    title = at("title");
    artist = at("artist");
    album = at("album");
    duration = at("duration");
    date_added = at("date_added");
    is_favorite = at("is_favorite");
    genre = at("genre");
    play_count = at("play_count");
    source = at("source");
    station = at("station");
    file_path = at("file_path");
  }
};

// Reads all twelve fields first and then decides once: a single unreadable field drops the whole
// row, so no half-filled track gets out.
std::optional<LibraryTrack> track_at(const SqliteStatement& row, const TrackColumns& c) {
  auto id = int_at(row, c.id);
  auto title = text_at(row, c.title);
  auto artist = text_at(row, c.artist);
  auto album = text_at(row, c.album);
  auto duration = real_at(row, c.duration);
  auto date_added = int_at(row, c.date_added);
  auto is_favorite = int_at(row, c.is_favorite);
  auto genre = text_at(row, c.genre);
  auto play_count = int_at(row, c.play_count);
  auto source = text_at(row, c.source);
  // For these two only the outer level is tested below; a NULL passes that test and arrives in the
  // track as an empty optional.
  auto station = nullable_at(row, c.station, text_at);
  auto file_path = nullable_at(row, c.file_path, text_at);
  if (!id || !title || !artist || !album || !duration || !date_added || !is_favorite || !genre || !play_count ||
      !source || !station || !file_path)
    return std::nullopt;
  LibraryTrack track;
  track.id = *id;
  track.title = std::move(*title);
  track.artist = std::move(*artist);
  track.album = std::move(*album);
  track.duration = *duration;
  track.date_added = *date_added;
  // Any integer other than 0 counts as a favorite.
  track.is_favorite = *is_favorite != 0;
  track.genre = std::move(*genre);
  track.play_count = *play_count;
  track.source = std::move(*source);
  track.station = std::move(*station);
  track.file_path = std::move(*file_path);
  return track;
}

}  // namespace

// ---------------------------------------------------------------- column reads

std::optional<std::int64_t> int_column(const SqliteStatement& row, std::string_view name) {
  return int_at(row, column(row, name));
}

std::optional<double> real_column(const SqliteStatement& row, std::string_view name) {
  return real_at(row, column(row, name));
}

std::optional<std::string> text_column(const SqliteStatement& row, std::string_view name) {
  return text_at(row, column(row, name));
}

std::optional<std::optional<std::string>> nullable_text_column(const SqliteStatement& row, std::string_view name) {
  return nullable_at(row, column(row, name), text_at);
}

std::optional<std::optional<std::int64_t>> nullable_int_column(const SqliteStatement& row, std::string_view name) {
  return nullable_at(row, column(row, name), int_at);
}

std::optional<LibraryTrack> library_track_from_row(const SqliteStatement& row, std::string_view prefix) {
  // Looks up the twelve names at each call. That suits a single row; a loop over many rows should
  // build TrackColumns once and use track_at, as for_each_listed_track does.
  return track_at(row, TrackColumns(row, prefix));
}

// ---------------------------------------------------------------- records

nlohmann::ordered_json write_library_track_json(const LibraryTrack& track) {
  nlohmann::ordered_json json;
  json["id"] = track.id;
  json["title"] = track.title;
  json["artist"] = track.artist;
  json["album"] = track.album;
  // JSON has no NaN or infinity, so such a duration becomes null in the object itself.
  json["duration"] = std::isfinite(track.duration) ? nlohmann::ordered_json(track.duration) : nullptr;
  json["dateAdded"] = track.date_added;
  json["isFavorite"] = track.is_favorite;
  json["genre"] = track.genre;
  json["playCount"] = track.play_count;
  json["source"] = track.source;
  json["station"] = track.station ? nlohmann::ordered_json(*track.station) : nullptr;
  json["filePath"] = track.file_path ? nlohmann::ordered_json(*track.file_path) : nullptr;
  return json;
}

// Writes the same keys in the same order as write_library_track_json, but straight into the string
// without building a JSON object per track. A field added to one must be added to the other, or
// the list and the single-track answers drift apart.
void append_library_track_json(std::string& out, const LibraryTrack& track) {
  out += R"({"id":)";
  append_json_integer(out, track.id);
  out += R"(,"title":)";
  append_json_string(out, track.title);
  out += R"(,"artist":)";
  append_json_string(out, track.artist);
  out += R"(,"album":)";
  append_json_string(out, track.album);
  out += R"(,"duration":)";
  append_json_number(out, track.duration);
  out += R"(,"dateAdded":)";
  append_json_integer(out, track.date_added);
  out += track.is_favorite ? R"(,"isFavorite":true)" : R"(,"isFavorite":false)";
  out += R"(,"genre":)";
  append_json_string(out, track.genre);
  out += R"(,"playCount":)";
  append_json_integer(out, track.play_count);
  out += R"(,"source":)";
  append_json_string(out, track.source);
  out += R"(,"station":)";
  if (track.station)
    append_json_string(out, *track.station);
  else
    out += "null";
  out += R"(,"filePath":)";
  if (track.file_path)
    append_json_string(out, *track.file_path);
  else
    out += "null";
  out += '}';
}

nlohmann::ordered_json optional_track_to_json(const std::optional<LibraryTrack>& track) {
  // Lets a command answer a missing track as JSON null instead of an error.
  return track ? write_library_track_json(*track) : nlohmann::ordered_json(nullptr);
}

LibraryTrack library_track_new(std::string title, std::string artist, std::string album, double duration,
                               std::string source, std::optional<std::string> station,
                               std::optional<std::string> file_path) {
  // The id, genre, favorite flag and play count keep the defaults of LibraryTrack. The track is
  // not stored yet; library_insert_track does that and answers the id.
  LibraryTrack track;
  track.title = std::move(title);
  track.artist = std::move(artist);
  track.album = std::move(album);
  track.duration = duration;
  track.date_added = system_clock().unix_seconds();
  track.source = std::move(source);
  track.station = std::move(station);
  track.file_path = std::move(file_path);
  return track;
}

// ---------------------------------------------------------------- operations

std::int64_t library_insert_track(const LibraryTrack& track) {
  auto hold = hold_library();
  if (!hold.db) return 0;
  // A date of 0 means "not set" and is replaced by the current time; a given date is kept.
  std::int64_t date_added = track.date_added != 0 ? track.date_added : system_clock().unix_seconds();
  // The id is not among the columns, so the database assigns it and `track.id` is ignored.
  auto insert = hold.db->prepare(
      "INSERT INTO tracks (title, artist, album, duration, date_added, is_favorite, genre, play_count, source, "
      "station, file_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  // The change count and the new row id belong to the connection's latest insert, so both are read
  // right after it and under the same hold.
  if (insert && insert->bind_all(track.title, track.artist, track.album, track.duration, date_added,
                                 track.is_favorite, track.genre, track.play_count, track.source, track.station,
                                 track.file_path) &&
      insert->run() && hold.db->changes() == 1)
    return hold.db->last_insert_rowid();
  // Typically the unique path index: the row that holds the path answers.
  if (!track.file_path) return 0;
  // Finds the row already stored for this path and answers its id without changing it, so the
  // result does not tell a new row from an old one. 0 means that neither way produced an id.
  auto existing = hold.db->prepare("SELECT id FROM tracks WHERE file_path = ?1");
  if (!existing || !existing->bind(1, *track.file_path)) return 0;
  auto row = existing->step();
  if (!row || !*row || existing->column_type(0) != SqliteType::integer) return 0;
  return existing->column_int64(0);
}

std::int64_t library_add_or_update_track(const LibraryTrack& track) {
  if (track.file_path) {
    // A stored row that cannot be read looks like no row here. The insert then meets the path
    // already in use and answers that row's id, with its texts left as they were.
    if (auto stored = library_track_by_path(*track.file_path)) {
      // The date added, genre, favorite flag and play count are not in the list, so adding a known
      // file again keeps them.
      run_statement("UPDATE tracks SET title=?1, artist=?2, album=?3, duration=?4, station=?5, source=?6 WHERE id=?7",
                    track.title, track.artist, track.album, track.duration, track.station, track.source, stored->id);
      return stored->id;
    }
  }
  return library_insert_track(track);
}

// The path is compared as text by the database, so another spelling of the same file's path does
// not match unless the column's collation says so.
std::optional<LibraryTrack> library_track_by_path(const std::string& path) {
  return library_query_track_row(
      "SELECT id, title, artist, album, duration, date_added, is_favorite, genre, play_count, source, station, "
      "file_path FROM tracks WHERE file_path = ?1",
      path);
}

std::optional<LibraryTrack> library_track_by_id(std::int64_t id) {
  // The columns are found by name, so their order is free, but all twelve must be selected or each
  // row reads as none. None can also mean a library that is not open or a row that cannot be read.
  return library_query_track_row(
      "SELECT id, title, artist, album, duration, date_added, is_favorite, genre, play_count, source, station, "
      "file_path FROM tracks WHERE id = ?1",
      id);
}

namespace {

// Calls `each` with every readable track, newest first.
template <class Each>
void for_each_listed_track(Each&& each) {
  // The id settles ties between tracks added in the same second: of ids 11 and 12 with equal
  // dates, 12 comes first.
  constexpr const char* sql =
      "SELECT id, title, artist, album, duration, date_added, is_favorite, genre, play_count, source, station, "
      "file_path FROM tracks ORDER BY date_added DESC, id DESC";
  // Kept for the whole loop, so `each` runs while the library is held and should stay short.
  auto hold = hold_library();
  if (!hold.db) return;
  auto statement = hold.db->prepare(sql);
  if (!statement) return;
  // Column names are known once the statement is prepared, so one lookup before the first step
  // serves all rows.
  const TrackColumns columns(*statement, {});
  while (true) {
    auto row = statement->step();
    // A failed step ends the loop just as the end of the rows does; tracks already handed over
    // stay with the caller.
    if (!row || !*row) break;
    // An unreadable row is skipped and the listing goes on with the next one.
    if (auto track = track_at(*statement, columns)) each(std::move(*track));
  }
}

}  // namespace

std::vector<LibraryTrack> library_list_tracks() {
  std::vector<LibraryTrack> tracks;
  for_each_listed_track([&](LibraryTrack&& track) { tracks.push_back(std::move(track)); });
  return tracks;
}

std::string library_list_tracks_json() {
  // Room for the last answer's size and a little more: a list of megabytes otherwise grows by
  // doubling, each step a fresh allocation and a copy of all written so far.
  static std::atomic<std::size_t> last_size{0};
  std::string out;
  // Relaxed order is enough because the value is only a size hint: a stale one costs an extra
  // allocation or some spare room, not a wrong answer.
  const std::size_t expected = last_size.load(std::memory_order_relaxed);
  // The first call reserves 64 bytes. After an answer of 1,600,000 bytes the next call reserves
  // 1,600,000 + 100,000 + 64 = 1,700,064.
  out.reserve(expected + expected / 16 + 64);
  out += '[';
  for_each_listed_track([&](const LibraryTrack& track) {
    // With just the opening bracket the size is 1, so the first track gets no comma. Skipped rows
    // do not get here and leave no stray comma.
    if (out.size() > 1) out += ',';
    append_library_track_json(out, track);
  });
  out += ']';
  last_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

void library_update_track_text(std::int64_t id, const std::string& title, const std::optional<std::string>& artist,
                               const std::optional<std::string>& album) {
  // One hold spans up to three separate statements. Each failure is dropped by itself, so the
  // title can change while the artist does not.
  auto hold = hold_library();
  if (!hold.db) return;
  auto set = [&](const char* sql, const std::string& value) {
    auto statement = hold.db->prepare(sql);
    if (statement && statement->bind_all(value, id)) (void)statement->run();
  };
  set("UPDATE tracks SET title=?1 WHERE id=?2", title);
  // None leaves the column alone, while a given empty string overwrites it with empty text.
  if (artist) set("UPDATE tracks SET artist=?1 WHERE id=?2", *artist);
  if (album) set("UPDATE tracks SET album=?1 WHERE id=?2", *album);
}

void library_set_track_duration(std::int64_t id, double duration) {
  run_statement("UPDATE tracks SET duration=?1 WHERE id=?2", duration, id);
}

void library_set_track_genre(std::int64_t id, const std::string& genre) {
  run_statement("UPDATE tracks SET genre=?1 WHERE id=?2", genre, id);
}

bool update_track_file_path(std::int64_t id, const std::string& path) {
  auto hold = hold_library();
  if (!hold.db) return false;
  auto statement = hold.db->prepare("UPDATE tracks SET file_path=?1 WHERE id=?2");
  // An UPDATE whose id matches no row still runs without error, so the change count must be 1 as
  // well. rename_track depends on this answer: on false it moves the file back to its old name.
  return statement && statement->bind_all(path, id) && statement->run() && hold.db->changes() == 1;
}

void library_set_favorite(std::int64_t id, bool favorite) {
  run_statement("UPDATE tracks SET is_favorite=?1 WHERE id=?2", favorite, id);
}

void library_bump_play_count(std::int64_t id) {
  // The addition happens inside the database, so no count read earlier can overwrite a newer one.
  run_statement("UPDATE tracks SET play_count = play_count + 1 WHERE id=?1", id);
}

// Removes the row and leaves the file alone. delete_track calls this last because it needs the row
// to find the file's path.
void library_delete_track_row(std::int64_t id) { run_statement("DELETE FROM tracks WHERE id=?1", id); }

// The event carries no data, so a listener that needs the new state has to read it again. The
// operations above do not emit it themselves; their callers decide when.
void emit_library_changed(shell::EventHub& events) { events.emit("library-changed", nullptr); }

}  // namespace wc::library
