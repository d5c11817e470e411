/*
 * Keeps the planned list in memory as the working copy and the file as its image. Calls on the
 * list take mutex_, and the first of them loads the file. insert, insert_missing and remove follow
 * one path: change the list under the lock, release it, then let saved_after_edit write, refresh
 * keep-awake and tell the listener. move and drop stop after the change in memory, so the
 * scheduler's pass can make several and save once.
 */
#include "schedule/store.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/byte_order_mark.hpp"
#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/keep_awake.hpp"
#include "core/local_zone.hpp"
#include "schedule/occurrence.hpp"
#include "shell/events.hpp"
#include "stations/store_file.hpp"

namespace wc::schedule {

std::filesystem::path sniper_schedule_path() { return data_dir() / "sniper_schedule.json"; }

ScheduleStore::ScheduleStore(std::filesystem::path file, Clock& clock, const date::time_zone* zone)
    : file_(std::move(file)), clock_(clock), zone_(zone) {}

const date::time_zone& ScheduleStore::zone() const { return zone_ ? *zone_ : local_time_zone(); }

void ScheduleStore::load_locked() {
  if (loaded_) return;
  // Set before reading, so a failed read is not tried again at the next call: the list stays empty
  // and fills through edits.
  loaded_ = true;
  auto text = read_text_file(file_);
  if (!text) {
    if (text.error().code != codes::kFileNotFound) stations::set_store_file_aside(file_, text.error().text());
    return;
  }
  std::string_view content = *text;
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  auto read = schedule_list_from_text(content);
  if (!read) {
    stations::set_store_file_aside(file_, read.error());
    return;
  }
  const auto now = clock_.unix_seconds();
  // An ended entry without a next occurrence is left out here; the file itself changes only with
  // the next save.
  for (auto& entry : *read) {
    if (now < entry.end) {
      list_.push_back(std::move(entry));
    } else if (auto moved = next_occurrence(entry, now, zone())) {
      list_.push_back(std::move(*moved));
    }
  }
  sort_locked();
}

void ScheduleStore::sort_locked() {
  std::ranges::stable_sort(list_, {}, &ScheduledRecording::start);
}

std::vector<ScheduledRecording> ScheduleStore::entries() {
  std::lock_guard lock(mutex_);
  load_locked();
  return list_;
}

bool ScheduleStore::empty() {
  std::lock_guard lock(mutex_);
  load_locked();
  return list_.empty();
}

Status ScheduleStore::save() {
  // Taken before the copy: were the list copied first, an older copy could be written after a
  // newer one. entries() locks mutex_, so save must not be called with mutex_ held.
  std::lock_guard saving(save_mutex_);
  const auto list = entries();
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto written = write_json_atomic(file_, schedule_list_json(list));
  if (!written) spdlog::warn("schedule not saved: {}", written.error().text());
  return written;
}

Status ScheduleStore::insert(ScheduledRecording entry) {
  entry = adjust_new_entry(std::move(entry), zone());
  {
    std::lock_guard lock(mutex_);
    load_locked();
    list_.push_back(std::move(entry));
    sort_locked();
  }
  return saved_after_edit();
}

Status ScheduleStore::insert_missing(std::vector<ScheduledRecording> entries) {
  for (auto& entry : entries) entry = adjust_new_entry(std::move(entry), zone());
  {
    std::lock_guard lock(mutex_);
    load_locked();
    // The search runs over the growing list, so of two imported entries with one id only the first
    // is added.
    for (auto& entry : entries)
      if (std::ranges::find(list_, entry.id, &ScheduledRecording::id) == list_.end())
        list_.push_back(std::move(entry));
    sort_locked();
  }
  return saved_after_edit();
}

Status ScheduleStore::remove(std::string_view id) {
  drop(id);
  return saved_after_edit();
}

Status ScheduleStore::saved_after_edit() {
  auto saved = save();
  update_keep_awake();
  changed();
  return saved;
}

Result<bool> ScheduleStore::replace_station(std::string_view old_id, const Station& station) {
  bool any = false;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    // Starts and the number of entries stay as they are, so neither the order nor the keep-awake
    // reason needs a refresh.
    for (auto& entry : list_)
      if (entry.station.id == old_id) {
        entry.station = station;
        any = true;
      }
  }
  if (!any) return false;
  if (auto saved = save(); !saved) return std::unexpected(saved.error());
  changed();
  return true;
}

void ScheduleStore::drop(std::string_view id) {
  std::lock_guard lock(mutex_);
  load_locked();
  std::erase_if(list_, [&](const ScheduledRecording& e) { return e.id == id; });
}

void ScheduleStore::move(const ScheduledRecording& moved) {
  std::lock_guard lock(mutex_);
  load_locked();
  // An id no longer listed adds nothing: the scheduler works from a copy, and an entry removed
  // meanwhile must not come back.
  if (auto found = std::ranges::find(list_, moved.id, &ScheduledRecording::id); found != list_.end()) *found = moved;
  sort_locked();
}

void ScheduleStore::update_keep_awake() { standby_lock_set("sniper", !empty()); }

void ScheduleStore::set_on_change(std::function<void()> on_change) {
  std::lock_guard lock(on_change_mutex_);
  on_change_ = std::move(on_change);
}

void ScheduleStore::changed() {
  // Copied under the lock and called without it, so that the callback can call set_on_change
  // itself without blocking.
  std::function<void()> tell;
  {
    std::lock_guard lock(on_change_mutex_);
    tell = on_change_;
  }
  if (tell) tell();
}

ScheduleStore& process_schedule_store() {
  // Never deleted, so the store stays usable while static objects are destroyed at exit.
  static auto* store = new ScheduleStore(sniper_schedule_path(), system_clock());
  return *store;
}

void emit_sniper_changed(shell::EventHub& events, std::span<const ScheduledRecording> entries) {
  events.emit(kSniperChangedEvent, schedule_list_json(entries));
}

}  // namespace wc::schedule
