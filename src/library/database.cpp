#include "library/database.hpp"

#include <spdlog/spdlog.h>

#include "core/codes.hpp"
#include "core/folders.hpp"
#include "library/codes.hpp"

namespace wc::library {
namespace {

// Run at every open. No version and no migration: an existing file keeps its layout, and a
// missing table or index is added. Two additions nobody sees: synchronous NORMAL (safe with
// WAL, far fewer syncs per insert) and the index that makes the track deletion's
// ON DELETE SET NULL a lookup instead of a scan of every entry.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS tracks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL DEFAULT '',
  artist TEXT NOT NULL DEFAULT '',
  album TEXT NOT NULL DEFAULT '',
  duration REAL NOT NULL DEFAULT 0,
  date_added INTEGER NOT NULL DEFAULT 0,
  is_favorite INTEGER NOT NULL DEFAULT 0,
  genre TEXT NOT NULL DEFAULT '',
  play_count INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'library',
  station TEXT,
  file_path TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_tracks_path ON tracks(file_path) WHERE file_path IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_tracks_added ON tracks(date_added DESC);
CREATE TABLE IF NOT EXISTS playlists (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  date_created INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_playlists_name ON playlists(name);
CREATE TABLE IF NOT EXISTS playlist_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  artist TEXT NOT NULL DEFAULT '',
  duration REAL NOT NULL DEFAULT 0,
  youtube_video_id TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  linked_track_id INTEGER REFERENCES tracks(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_entries_playlist ON playlist_entries(playlist_id, sort_order);
CREATE INDEX IF NOT EXISTS idx_entries_linked_track ON playlist_entries(linked_track_id);
)sql";

// Created on first use and never destroyed: the folder watcher's thread may still use it
// while the process ends.
struct Connection {
  std::mutex mutex;
  bool attempted = false;
  std::optional<SqliteDb> db;
  std::optional<Error> failure;
};

Connection& connection() {
  static auto* state = new Connection;
  return *state;
}

// Opens the file and runs the schema; the caller holds the lock.
void open_locked(Connection& c, const std::filesystem::path& file) {
  c.attempted = true;
  c.db.reset();
  c.failure.reset();
  auto db = SqliteDb::open(file);
  if (!db) {
    c.failure = Error{wc::codes::kDatabaseFailed, "Mediathek-Datenbank konnte nicht geöffnet werden: " + db.error().detail};
  } else if (auto schema = db->exec(kSchema); !schema) {
    c.failure = Error{wc::codes::kDatabaseFailed, "Datenbank-Schema konnte nicht angelegt werden: " + schema.error().detail};
  } else {
    c.db = std::move(*db);
    return;
  }
  spdlog::error("music library unusable for this run: {}", c.failure->detail);
}

}  // namespace

LibraryHold hold_library() {
  auto& c = connection();
  LibraryHold hold{std::unique_lock(c.mutex), nullptr};
  if (!c.attempted) open_locked(c, data_dir() / "library.sqlite");
  if (c.db) hold.db = &*c.db;
  return hold;
}

std::optional<Error> library_open_failure() {
  auto hold = hold_library();
  return connection().failure;
}

Status library_usable() {
  if (auto failure = library_open_failure()) return fail(codes::kLibraryUnavailable, failure->detail);
  return {};
}

LibraryBatch::LibraryBatch() {
  auto hold = hold_library();
  open_ = hold.db && hold.db->exec("BEGIN").has_value();
}

LibraryBatch::~LibraryBatch() {
  if (!open_) return;
  auto hold = hold_library();
  if (!hold.db) return;
  if (auto committed = hold.db->exec("COMMIT"); !committed) {
    // Left open, the transaction would swallow every later write of the run.
    spdlog::error("library: writing a batch failed: {}", committed.error().detail);
    (void)hold.db->exec("ROLLBACK");
  }
}

Status library_reopen_at(const std::filesystem::path& file) {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  open_locked(c, file);
  if (c.failure) return std::unexpected(*c.failure);
  return {};
}

}  // namespace wc::library
