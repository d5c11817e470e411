/*
 * Keeps a table from path to file stamp and decoded seconds, read from a JSON file on first use
 * and written back by save. Lookups and changes take the mutex and then load, so they see the
 * stored entries. Changes stay in memory until save is called.
 */
#include "library/duration_checks.hpp"

#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "core/json_store.hpp"

namespace wc::library {

DurationChecks::DurationChecks(std::filesystem::path file) : file_(std::move(file)) {}

// The caller holds mutex_. The flag is set before reading, so a missing or malformed file is tried
// once and leaves the table empty.
void DurationChecks::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  auto read = read_json_store(file_);
  if (read.state != StoreFile::ok || !read.value.is_object()) return;
  // [size, mtime] or [size, mtime, seconds]; files written before the seconds were kept have two.
  for (const auto& [path, entry] : read.value.items()) {
    if (!entry.is_array() || entry.size() < 2 || entry.size() > 3 || !entry[0].is_number_unsigned() ||
        !entry[1].is_number_integer())
      continue;
    double seconds = entry.size() == 3 && entry[2].is_number() ? entry[2].get<double>() : 0;
    entries_[path] = Entry{FileStamp{entry[0].get<std::uint64_t>(), entry[1].get<std::int64_t>()}, seconds};
  }
}

std::optional<double> DurationChecks::known(const std::string& path, const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.stamp != stamp) return std::nullopt;
  return it->second.seconds;
}

void DurationChecks::remember(const std::string& path, const FileStamp& stamp, double seconds) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto& kept = entries_[path];
  if (kept.stamp == stamp && kept.seconds == seconds) return;
  kept = Entry{stamp, seconds};
  dirty_ = true;
}

void DurationChecks::forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (entries_.erase(path) > 0) dirty_ = true;
}

void DurationChecks::save() {
  std::lock_guard lock(mutex_);
  // dirty_ is set only after a load, so entries_ already includes what the file held.
  if (!dirty_) return;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [path, entry] : entries_) json[path] = {entry.stamp.size, entry.stamp.mtime_ns, entry.seconds};
  // A failed write leaves dirty_ set, so the next save tries again.
  if (write_text_atomic(file_, compact_json(json))) dirty_ = false;
}

DurationChecks& duration_checks() {
  // Never deleted, so it stays usable while other static objects are destroyed.
  static auto* checks = new DurationChecks(local_cache_dir() / "scan-durations.json");
  return *checks;
}

}  // namespace wc::library
