#pragma once
// The schedule: one list of planned recordings behind one lock, kept sorted by start (equal
// starts keep the order they came in), loaded from sniper_schedule.json at its first use and
// written back atomically. Users: the scheduler, the schedule commands, the station editor,
// the close rules, the lid rule and the configuration backup.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "schedule/records.hpp"

namespace date {
class time_zone;
}
namespace wc::shell {
class EventHub;
}

namespace wc::schedule {

// Announced whenever the scheduler or an edit elsewhere changes the list; the payload is
// the list in the compact form of the command answers.
inline constexpr const char* kSniperChangedEvent = "sniper-changed";

// "sniper_schedule.json" in the data folder.
std::filesystem::path sniper_schedule_path();

class ScheduleStore {
 public:
  // `zone` none: the local time zone. Nothing is read before the list is first used.
  ScheduleStore(std::filesystem::path file, Clock& clock, const date::time_zone* zone = nullptr);

  // A copy of the list. The first use loads the file: ended entries are moved to their next
  // occurrence or dropped; an unreadable file (syntax, one bad entry) is set aside as
  // "sniper_schedule.corrupt.json" and the list starts empty.
  std::vector<ScheduledRecording> entries();
  bool empty();

  // Copies the list and writes it under one save lock, so the last write holds the newest
  // list. FILE_SAVE_FAILED with a detail when the file could not be written; the list in
  // memory stays as it is and the next save writes it again.
  Status save();

  // A new entry: a week-day rule's start moved to its first fitting day, appended, sorted,
  // saved, the keep-awake reason refreshed. The entry stays in the list even when the save
  // fails (the failure is returned). Another entry with the same id stays as well.
  Status insert(ScheduledRecording entry);
  // The imported entries whose id is not in the list yet, each as `insert` adds it; one save.
  Status insert_missing(std::vector<ScheduledRecording> entries);
  // Every entry with this id removed (none is no error), saved, keep-awake refreshed.
  Status remove(std::string_view id);
  // The station of every entry planned for `old_id` replaced (station edits); saved when
  // anything changed. True when anything changed.
  Result<bool> replace_station(std::string_view old_id, const Station& station);

  // The scheduler's changes by id, without saving: every entry with the id removed; the
  // first entry with the moved entry's id replaced by it (none left: only sorted).
  void drop(std::string_view id);
  void move(const ScheduledRecording& moved);

  // Keep-awake reason "sniper" held while the list is not empty.
  void update_keep_awake();

  // Told after every change made through insert, remove and replace_station (the scheduler
  // wakes on it).
  void set_on_change(std::function<void()> on_change);

  const date::time_zone& zone() const;
  Clock& clock() const { return clock_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void load_locked();
  void sort_locked();
  void changed();
  Status saved_after_edit();  // save, keep-awake, change told

  std::filesystem::path file_;
  Clock& clock_;
  const date::time_zone* zone_;
  std::mutex mutex_;  // the list; never held during file input or output
  bool loaded_ = false;
  std::vector<ScheduledRecording> list_;
  std::mutex save_mutex_;  // copy and write of one save
  std::mutex on_change_mutex_;
  std::function<void()> on_change_;
};

// The application's store (sniper_schedule.json in the data folder, the system clock), made
// at its first use.
ScheduleStore& process_schedule_store();

// "sniper-changed" with the list to every window.
void emit_sniper_changed(shell::EventHub& events, std::span<const ScheduledRecording> entries);

}  // namespace wc::schedule
