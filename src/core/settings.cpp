// The process-wide settings record and its file.
#include "core/settings.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/white_space.hpp"

namespace fs = std::filesystem;

namespace wc {
namespace {

struct SettingsRecord {
  std::shared_mutex lock;  // guards loaded and value
  bool loaded = false;
  Settings value;
  // Taken across copy, write and rename so that a later save cannot be overtaken by an
  // earlier one carrying an older copy.
  std::mutex save_lock;
  // settings.json held something that could not be read; it is kept as settings.corrupt.json
  // instead of being destroyed by the first save.
  std::atomic<bool> unreadable_file_on_disk = false;
};

// Lives until the process ends, so late savers at exit never touch a destroyed record.
SettingsRecord& record() {
  static auto* instance = new SettingsRecord;
  return *instance;
}

SettingsRecord& loaded_record() {
  auto& r = record();
  {
    std::shared_lock read(r.lock);
    if (r.loaded) return r;
  }
  std::unique_lock write(r.lock);
  if (r.loaded) return r;
  // Missing, unreadable or malformed: the defaults, without a message; the file stays as it is.
  Settings value;
  bool unreadable = false;
  if (auto text = read_text_file(settings_path())) {
    if (auto read = settings_from_text(*text))
      value = std::move(*read);
    else
      unreadable = !text->empty();
  } else {
    unreadable = text.error().code != codes::kFileNotFound;
  }
  r.value = std::move(value);
  r.unreadable_file_on_disk = unreadable;
  r.loaded = true;
  return r;
}

}  // namespace

fs::path settings_path() { return data_dir() / "settings.json"; }

Settings settings_read() {
  auto& r = loaded_record();
  std::shared_lock read(r.lock);
  return r.value;
}

void settings_update(const std::function<void(Settings&)>& change) {
  auto& r = loaded_record();
  std::unique_lock write(r.lock);
  change(r.value);
}

Status save_settings() {
  auto& r = loaded_record();
  std::lock_guard serial(r.save_lock);
  const auto text = settings_pretty(settings_read());
  const auto path = settings_path();
  if (r.unreadable_file_on_disk) {
    std::error_code ec;
    fs::rename(path, corrupt_path_for(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return fail(codes::kFileSaveFailed,
                  fmt::format("cannot move the unreadable {} aside: {}", path.string(), ec.message()));
    r.unreadable_file_on_disk = false;
  }
  return write_text_atomic(path, text);
}

void settings_reset_for_tests() {
  auto& r = record();
  std::scoped_lock both(r.save_lock, r.lock);
  r.loaded = false;
  r.value = {};
  r.unreadable_file_on_disk = false;
}

EngineSettings normalize_engine_settings(EngineSettings engine) {
  engine.leadInSec = std::clamp<std::int64_t>(engine.leadInSec, 0, 30);
  engine.leadOutSec = std::clamp<std::int64_t>(engine.leadOutSec, 0, 30);
  engine.minDurationSec = std::clamp<std::int64_t>(engine.minDurationSec, 0, 600);
  std::vector<std::string> kept;
  for (const auto& title : engine.ignoreTitles) {
    if (kept.size() == 100) break;
    if (auto trimmed = trim_white_space(title); !trimmed.empty()) kept.emplace_back(trimmed);
  }
  engine.ignoreTitles = std::move(kept);
  return engine;
}

EngineSettings engine_settings_for_station(std::string_view station_id) {
  auto& r = loaded_record();
  std::shared_lock read(r.lock);
  const auto entry = r.value.engineStations.find(station_id);
  EngineSettings chosen = entry != r.value.engineStations.end() ? entry->second : r.value.engine;
  read.unlock();
  return normalize_engine_settings(std::move(chosen));
}

}  // namespace wc
