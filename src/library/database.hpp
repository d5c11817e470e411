#pragma once
// The library database, library.sqlite in the data folder: one connection for the whole
// process, opened on first use and guarded by the library lock. Each operation holds the
// lock only for its own statements.
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace wc::library {

// The library lock with the connection; `db` is null when the library could not be opened
// (it then stays unusable for the rest of the run).
struct LibraryHold {
  std::unique_lock<std::mutex> lock;
  SqliteDb* db = nullptr;
};
LibraryHold hold_library();

// Why the library could not be opened ("Mediathek-Datenbank konnte nicht geöffnet werden: …"
// or "Datenbank-Schema konnte nicht angelegt werden: …"); none while it works. Opens the
// library when nothing has used it yet.
std::optional<Error> library_open_failure();

// LIBRARY_UNAVAILABLE with the reason while the library cannot be used: its commands answer
// that instead of an empty success.
Status library_usable();

// Groups the statements run while it lives into one transaction, so that a pass storing many
// rows writes the journal once instead of once per row. The lock is not held in between:
// statements of other threads run inside the transaction and are committed with it. When the
// transaction cannot be opened (one is already open) the statements commit as they run.
class LibraryBatch {
 public:
  LibraryBatch();
  ~LibraryBatch();
  LibraryBatch(const LibraryBatch&) = delete;
  LibraryBatch& operator=(const LibraryBatch&) = delete;

 private:
  bool open_ = false;
};

// Replaces the process's connection by one to `file` (tests and tools).
Status library_reopen_at(const std::filesystem::path& file);

}  // namespace wc::library
