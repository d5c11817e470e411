#pragma once
// The analysis store: one entry per track path, loaded lazily from its file, looked up by
// file signature, written back a few seconds after a change and once more at exit. It also
// keeps the run's failure keys, the recent "after" paths and the warm worker's candidates.
// The store lock guards everything and is never held across file work, a decode or an
// analysis; saves are ordered by a save lock of their own, so an older copy of the entries
// can never land over a newer one.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automix/records.hpp"
#include "automix/store_file.hpp"

namespace wc {
class Clock;
}

namespace wc::automix {

// What the store lock guards.
struct StoreState {
  AnalysisEntries entries;
  std::set<std::string> failed;          // "<path>|<signature>"
  std::vector<std::string> recent;       // at most 30 "after" paths, oldest first
  std::vector<std::string> warm_paths;   // candidates of the last preferred-next request
  bool loaded = false;
  bool loading = false;
  bool dirty = false;  // a save is pending
  bool warm_running = false;
};

struct StoreOptions {
  std::filesystem::path folder;  // the store file lives here
  Clock* clock = nullptr;        // for the save delay; the system clock when null
  std::chrono::milliseconds save_delay = std::chrono::seconds(4);
  // Writes the file; write_store_file by default.
  std::function<bool(const std::filesystem::path&, const AnalysisEntries&)> write;
  // Called on the loader thread after the file was read, before the merge (tests).
  std::function<void()> after_read;
};

inline constexpr std::size_t kMaxStoreEntries = 5000;
inline constexpr std::size_t kMaxRecentPaths = 30;

class AnalysisStore {
 public:
  explicit AnalysisStore(StoreOptions options);
  ~AnalysisStore();
  AnalysisStore(const AnalysisStore&) = delete;
  AnalysisStore& operator=(const AnalysisStore&) = delete;

  std::filesystem::path file_path() const;

  // Reads the file once per store; every caller returns once the store is loaded.
  void ensure_loaded();
  // A copy of the path's analysis when its entry carries this signature.
  std::optional<AutoMixAnalysis> lookup(const std::string& path, const std::string& signature);
  bool is_failed(const std::string& key);
  void mark_failed(const std::string& key);
  // Put, prune and schedule a save under one hold of the lock.
  void store_analysis(const std::string& path, AnalysisEntry entry);
  // Writes the entries now.
  void save();
  // The exit's save: only when a change is waiting.
  void save_if_dirty();

  // Runs `work` under the store lock (memory work only).
  void with_state(const std::function<void(StoreState&)>& work);
  // Starts "automix-load" unless the store is loaded or loading; false when not loaded.
  bool loaded_or_start_loading();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Keeps at most kMaxStoreEntries entries, dropping the oldest stamps first.
void prune_entries(AnalysisEntries& entries);

// The process's store (folder: default_store_folder()), created on first use.
AnalysisStore& automix_store();

}  // namespace wc::automix
