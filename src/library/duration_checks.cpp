#include "library/duration_checks.hpp"

#include <nlohmann/json.hpp>

#include "core/folders.hpp"
#include "core/json_store.hpp"

namespace wc::library {

DurationChecks::DurationChecks(std::filesystem::path file) : file_(std::move(file)) {}

void DurationChecks::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  auto read = read_json_store(file_);
  if (read.state != StoreFile::ok || !read.value.is_object()) return;
  for (const auto& [path, stamp] : read.value.items()) {
    if (!stamp.is_array() || stamp.size() != 2 || !stamp[0].is_number_unsigned() || !stamp[1].is_number_integer())
      continue;
    stamps_[path] = FileStamp{stamp[0].get<std::uint64_t>(), stamp[1].get<std::int64_t>()};
  }
}

bool DurationChecks::unchanged(const std::string& path, const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto it = stamps_.find(path);
  return it != stamps_.end() && it->second == stamp;
}

void DurationChecks::remember(const std::string& path, const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto& kept = stamps_[path];
  if (kept == stamp) return;
  kept = stamp;
  dirty_ = true;
}

void DurationChecks::forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (stamps_.erase(path) > 0) dirty_ = true;
}

void DurationChecks::save() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [path, stamp] : stamps_) json[path] = {stamp.size, stamp.mtime_ns};
  if (write_text_atomic(file_, compact_json(json))) dirty_ = false;
}

DurationChecks& duration_checks() {
  static auto* checks = new DurationChecks(local_cache_dir() / "scan-durations.json");
  return *checks;
}

}  // namespace wc::library
