/*
 * Keeps the download items, the concurrency and the speed limit behind one mutex, and runs a
 * detached thread for each item that gets a slot. Commands change item states under the lock and
 * save the whole list to the state file; those that may free work then call pump(), which fills
 * open slots in list order. Functions ending in _locked rely on the caller holding the mutex,
 * which is not recursive. A running item is stopped through its Control, after the queue mutex has
 * been released. Shutdown signals the running items and waits until the worker count is zero.
 */
#include "downloads/queue.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "core/codes.hpp"
#include "core/file_names.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/process.hpp"
#include "core/tools.hpp"
#include "core/white_space.hpp"
#include "downloads/control.hpp"
#include "downloads/info.hpp"
#include "downloads/progress.hpp"
#include "downloads/survivors.hpp"
#include "downloads/ytdlp.hpp"

namespace wc::downloads {
namespace {

constexpr const char* kTempFolder = "WavecaskDownloader";
// Used inside the target folder when the temporary root lies on another file system. start()
// sweeps both folder names, so partial files under a former name would stay behind after a change.
constexpr const char* kHiddenTempFolder = ".wavecask-downloads";

// Takes 64 bits so that a huge stored number is clamped before it is narrowed: 4294967296 gives 5,
// whereas casting first would give 0 and then 1.
std::uint32_t clamp_concurrency(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, 1, 5));
}

// Climbs to the nearest ancestor that exists, because a target folder may not have been created
// yet. With only /a present, /a/b/c answers the device of /a. 0 means that no ancestor could be
// read.
dev_t device_of(const std::filesystem::path& path) {
  struct stat st {};
  std::filesystem::path probe = path;
  while (!probe.empty()) {
    if (::stat(probe.c_str(), &st) == 0) return st.st_dev;
    // The root is its own parent, so without this test the loop would not end.
    if (probe == probe.parent_path()) break;
    probe = probe.parent_path();
  }
  return 0;
}

}  // namespace

// The folders are functions, so they are looked up at each use and not fixed here. The hooks left
// empty, such as emit, are tested before they are called.
QueueEnvironment application_queue_environment() {
  QueueEnvironment env;
  env.state_file = data_dir() / "downloader.json";
  env.temp_root = app_temp_dir();
  env.video_dir = [] { return videos_dir() / "Wavecask"; };
  env.audio_dir = [] { return music_output_dir(); };
  return env;
}

DownloadQueue::DownloadQueue(QueueEnvironment environment) : env_(std::move(environment)) {
  if (!env_.clock) env_.clock = &system_clock();
}

// A worker's lambda holds a shared_ptr to the queue, so when the last one goes the worker count is
// already back at zero and the wait returns at once.
DownloadQueue::~DownloadQueue() { shut_down(); }

// ---- state file ----

void DownloadQueue::load_locked() {
  if (loaded_) return;
  // Set before reading, so a file that fails to load is not read again; the queue then goes on
  // empty with the default settings.
  loaded_ = true;
  auto read = read_json_store(env_.state_file);
  if (read.state == StoreFile::unreadable) {
    spdlog::warn("downloader.json unreadable ({}), set aside", read.problem);
  } else if (read.state == StoreFile::ok) {
    const auto& value = read.value;
    // Everything is gathered in locals and taken over only when no problem was found, so a bad
    // entry can't leave half a queue in memory.
    std::vector<DlItem> items;
    std::optional<std::string> problem;
    std::uint64_t concurrency = 2;
    double limit = 0;
    if (!value.is_object()) {
      problem = "not an object";
    } else {
      if (auto it = value.find("items"); it != value.end()) {
        if (!it->is_array()) problem = "items is not an array";
        else
          for (const auto& entry : *it) {
            auto item = read_item(entry);
            if (!item) {
              problem = item.error().text();
              break;
            }
            items.push_back(std::move(*item));
          }
      }
      if (auto it = value.find("concurrency"); it != value.end()) {
        // Only a non-negative integer is accepted. null counts as absent, while -1 or 2.5 is a
        // problem that sets the whole file aside.
        if (it->is_number_unsigned()) concurrency = it->get<std::uint64_t>();
        else if (!it->is_null()) problem = "concurrency is not a number";
      }
      if (auto it = value.find("limitMbps"); it != value.end()) {
        if (it->is_number()) limit = it->get<double>();
        else if (!it->is_null()) problem = "limitMbps is not a number";
      }
    }
    if (problem) {
      // One bad item would otherwise cost the whole queue at the next save: keep the file.
      std::error_code ec;
      std::filesystem::rename(env_.state_file, corrupt_path_for(env_.state_file), ec);
      spdlog::warn("downloader.json unreadable ({}), set aside", *problem);
    } else {
      items_ = std::move(items);
      concurrency_ = clamp_concurrency(concurrency);
      limit_mbps_ = (std::isfinite(limit) && limit > 0) ? limit : 0;
    }
  }
  // At load no worker of this process owns an item yet, so an active one can only stem from an
  // earlier run and goes back to waiting. Phase, speed and eta described that run.
  for (auto& item : items_) {
    if (item.state == DlState::active) item.state = DlState::waiting;
    item.phase.clear();
    item.speed = 0;
    item.eta = -1;
  }
}

// Writes the full state, then sends the same items as "dl-items". The event goes out with the
// mutex held, so a handler must not call back into the queue on this thread. A failed write is
// only logged; the next save writes everything again.
void DownloadQueue::save_locked() {
  auto items = nlohmann::ordered_json::array();
  for (const auto& item : items_) items.push_back(item_json(item));
  nlohmann::ordered_json saved;
  // Copied, because the array itself is moved into the snapshot below.
  saved["items"] = items;
  saved["concurrency"] = concurrency_;
  saved["limitMbps"] = limit_mbps_;
  std::error_code ec;
  std::filesystem::create_directories(env_.state_file.parent_path(), ec);
  if (auto written = write_text_atomic(env_.state_file, compact_json(saved)); !written)
    spdlog::warn("downloader.json: {}", written.error().text());
  if (env_.emit) env_.emit("dl-items", snapshot_of(std::move(items)));
}

nlohmann::ordered_json DownloadQueue::snapshot_of(nlohmann::ordered_json items) const {
  nlohmann::ordered_json snapshot;
  snapshot["items"] = std::move(items);
  snapshot["concurrency"] = concurrency_;
  snapshot["limitMbps"] = limit_mbps_;
  snapshot["videoDir"] = env_.video_dir ? env_.video_dir().string() : std::string();
  snapshot["audioDir"] = env_.audio_dir ? env_.audio_dir().string() : std::string();
  return snapshot;
}

// The pointer leads into items_: it is valid only under the lock and until the vector grows or
// loses an item.
DlItem* DownloadQueue::find_locked(const std::string& id) {
  for (auto& item : items_)
    if (item.id == id) return &item;
  return nullptr;
}

// ---- folders ----

std::filesystem::path DownloadQueue::save_dir(const DlItem& item) const {
  // A folder made only of white space counts as not set, and the item's kind then picks the
  // default folder.
  const std::string trimmed(trim_white_space(item.save_dir));
  if (!trimmed.empty()) return trimmed;
  if (item.kind == DlKind::audio) return env_.audio_dir ? env_.audio_dir() : std::filesystem::path(".");
  return env_.video_dir ? env_.video_dir() : std::filesystem::path(".");
}

// Compares devices to keep the partial files on the target's file system. An unknown device (0)
// also leads to the hidden folder in the target. The cleaned id is the folder name, and
// remove_temp_dirs() and the sweep in start() must derive it the same way.
std::filesystem::path DownloadQueue::item_temp_dir(const std::string& id, const std::filesystem::path& target) const {
  const std::string name = clean_file_name(id);
  const auto shared = env_.temp_root / kTempFolder;
  const dev_t temp_device = device_of(env_.temp_root);
  const dev_t target_device = device_of(target);
  if (temp_device != 0 && temp_device == target_device) return shared / name;
  return target / kHiddenTempFolder / name;
}

// Does not know which place the item used, so it clears each candidate; a missing folder is no
// error. The caller holds the lock and must not have erased the item yet, since its own save
// folder is looked up in items_.
void DownloadQueue::remove_temp_dirs(const std::string& id) {
  std::error_code ec;
  const std::string name = clean_file_name(id);
  std::filesystem::remove_all(env_.temp_root / kTempFolder / name, ec);
  for (const auto& dir : {env_.video_dir ? env_.video_dir() : std::filesystem::path(),
                          env_.audio_dir ? env_.audio_dir() : std::filesystem::path()}) {
    if (!dir.empty()) std::filesystem::remove_all(dir / kHiddenTempFolder / name, ec);
  }
  if (auto* item = find_locked(id); item && !item->save_dir.empty())
    std::filesystem::remove_all(std::filesystem::path(item->save_dir) / kHiddenTempFolder / name, ec);
}

// ---- scheduling ----

void DownloadQueue::start() {
  std::vector<std::string> was_running;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    // Only the call that loads the file goes on to clean up and pump. start() therefore has to
    // come before snapshot() and the other calls that load it too.
    const bool first = !loaded_;
    load_locked();
    if (!first) return;
    // The ids are copied so that ending processes and deleting folders can run without the lock.
    for (const auto& item : items_) ids.push_back(item.id);
  }
  // Whatever a killed run left (yt-dlp's FFmpeg) would write into the same partial file.
  for (const auto& id : ids) {
    if (env_.end_survivors) env_.end_survivors(id);
    else end_marked_processes(kItemMarker, id);
  }
  // Temporary folders of ids that are no longer queued.
  std::error_code ec;
  for (const auto& root : {env_.temp_root / kTempFolder,
                           env_.video_dir ? env_.video_dir() / kHiddenTempFolder : std::filesystem::path(),
                           env_.audio_dir ? env_.audio_dir() / kHiddenTempFolder : std::filesystem::path()}) {
    if (root.empty()) continue;
    // A root that does not exist sets ec and its loop is skipped; the constructor sets ec anew for
    // the next root.
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return clean_file_name(id) == name; }))
        std::filesystem::remove_all(it->path(), ec);
    }
  }
  // Comes last: a worker started earlier would carry its item's marker and be ended as a survivor.
  pump();
}

void DownloadQueue::shut_down() {
  std::vector<std::shared_ptr<Control>> controls;
  {
    std::unique_lock lock(mutex_);
    // Set before the runs are collected, so that pump() and start_now() register no further ones.
    shutting_down_ = true;
    for (auto& [id, control] : running_) controls.push_back(control);
  }
  for (auto& control : controls) {
    std::lock_guard lock(control->mutex);
    // Cancels directly and not through stop() with a DlStopReason, as this is neither a pause nor
    // a removal.
    control->cancel.cancel();
    if (control->child) control->child->terminate_tree();
  }
  std::unique_lock lock(mutex_);
  // Waits for workers_ and not for running_, because it falls only after run_worker() has
  // returned.
  idle_.wait(lock, [&] { return workers_ == 0; });
}

// Marks the item and registers its Control under one lock, so the slot is taken before the thread
// exists. The thread has to wait for launch(), which locks the mutex itself.
void DownloadQueue::start_step_locked(DlItem& item,
                                      std::vector<std::pair<std::string, std::shared_ptr<Control>>>& started) {
  item.state = DlState::active;
  item.phase = "info";
  item.error.clear();
  auto control = std::make_shared<Control>();
  running_[item.id] = control;
  started.emplace_back(item.id, control);
}

void DownloadQueue::launch(std::vector<std::pair<std::string, std::shared_ptr<Control>>> started) {
  for (auto& [id, control] : started) {
    {
      std::lock_guard lock(mutex_);
      // Counted before the thread exists, so that a quick worker can't lower the count first.
      ++workers_;
    }
    // self keeps the queue alive until the thread ends, which requires that a shared_ptr owns the
    // queue. id and control are copied because the list dies with this call.
    std::thread([self = shared_from_this(), id = id, control = control] {
      self->run_worker(id, control);
      std::lock_guard lock(self->mutex_);
      --self->workers_;
      self->idle_.notify_all();
    }).detach();
  }
}

void DownloadQueue::pump() {
  std::vector<std::pair<std::string, std::shared_ptr<Control>>> started;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (shutting_down_) return;
    const std::size_t limit = std::max<std::uint32_t>(concurrency_, 1);
    for (auto& item : items_) {
      if (running_.size() >= limit) break;
      // An id whose former worker is still registered is passed over; starting it would replace
      // that worker's Control in running_.
      if (item.state == DlState::waiting && !running_.contains(item.id)) start_step_locked(item, started);
    }
    // Saving only after a start keeps an idle pump from writing the file and sending events.
    if (!started.empty()) save_locked();
  }
  launch(std::move(started));
}

// Ids must be unique: they are not compared with the queued ones, and find_locked() answers the
// first match.
std::size_t DownloadQueue::enqueue(std::vector<DlItem> items) {
  if (items.empty()) return 0;
  const std::size_t count = items.size();
  {
    std::lock_guard lock(mutex_);
    load_locked();
    for (auto& item : items) items_.push_back(std::move(item));
    save_locked();
  }
  pump();
  return count;
}

QueueSnapshot DownloadQueue::snapshot() {
  std::lock_guard lock(mutex_);
  load_locked();
  return QueueSnapshot{items_, concurrency_, limit_mbps_};
}

nlohmann::ordered_json DownloadQueue::snapshot_json() {
  std::lock_guard lock(mutex_);
  load_locked();
  auto items = nlohmann::ordered_json::array();
  for (const auto& item : items_) items.push_back(item_json(item));
  return snapshot_of(std::move(items));
}

std::optional<DlItem> DownloadQueue::find(const std::string& id) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (auto* item = find_locked(id)) return *item;
  return std::nullopt;
}

std::size_t DownloadQueue::running_count() {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void DownloadQueue::set_options(std::uint32_t concurrency, double limit_mbps) {
  {
    std::lock_guard lock(mutex_);
    load_locked();
    // Lowering the value stops nothing. With 4 running and a new limit of 2, pump() starts the
    // next item once only 1 is left.
    concurrency_ = clamp_concurrency(concurrency);
    limit_mbps_ = (std::isfinite(limit_mbps) && limit_mbps > 0) ? limit_mbps : 0;
    save_locked();
  }
  pump();
}

// Ignores the concurrency limit: with 2 of 2 running this makes 3, and pump() starts nothing until
// fewer than 2 run. Finished, running and unknown ids are left alone.
void DownloadQueue::start_now(const std::string& id) {
  std::vector<std::pair<std::string, std::shared_ptr<Control>>> started;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (shutting_down_ || running_.contains(id)) return;
    auto* item = find_locked(id);
    if (!item || !(item->state == DlState::waiting || item->state == DlState::paused || item->state == DlState::failed))
      return;
    start_step_locked(*item, started);
    save_locked();
  }
  launch(std::move(started));
}

// A waiting item is paused here at once. For a running one only its Control is told, after the
// queue mutex is released, and its state is not touched here.
void DownloadQueue::pause(const std::string& id) {
  std::shared_ptr<Control> control;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (auto it = running_.find(id); it != running_.end()) {
      control = it->second;
    } else if (auto* item = find_locked(id); item && item->state == DlState::waiting) {
      item->state = DlState::paused;
      save_locked();
    }
  }
  if (control) control->stop(DlStopReason::pause);
}

void DownloadQueue::pause_all() {
  std::vector<std::shared_ptr<Control>> controls;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    // Waiting items are paused before the runs are stopped, so a slot that comes free finds
    // nothing to start.
    for (auto& item : items_)
      if (item.state == DlState::waiting) item.state = DlState::paused;
    save_locked();
    for (auto& [id, control] : running_) controls.push_back(control);
  }
  for (auto& control : controls) control->stop(DlStopReason::pause);
}

void DownloadQueue::resume(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (auto* item = find_locked(id); item && item->state == DlState::paused) {
      item->state = DlState::waiting;
      save_locked();
    }
  }
  pump();
}

void DownloadQueue::resume_all() {
  {
    std::lock_guard lock(mutex_);
    load_locked();
    for (auto& item : items_)
      if (item.state == DlState::paused) item.state = DlState::waiting;
    save_locked();
  }
  pump();
}

void DownloadQueue::retry(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (auto* item = find_locked(id); item && item->state == DlState::failed) {
      item->state = DlState::waiting;
      item->error.clear();
      // Brings back an item that hide() had taken out of the queue view.
      item->in_queue = true;
      save_locked();
    }
  }
  pump();
}

void DownloadQueue::retry_all() {
  {
    std::lock_guard lock(mutex_);
    load_locked();
    for (auto& item : items_) {
      if (item.state != DlState::failed) continue;
      item.state = DlState::waiting;
      item.error.clear();
      item.in_queue = true;
    }
    save_locked();
  }
  pump();
}

// An idle item loses its temporary folders here. A running one may still be writing to them, so it
// is only told to stop with the reason "remove"; its entry leaves the list at once in both cases.
void DownloadQueue::remove(const std::string& id) {
  std::shared_ptr<Control> control;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    if (auto it = running_.find(id); it != running_.end()) control = it->second;
    const auto before = items_.size();
    // Must come before the erase, because remove_temp_dirs() reads the item's save folder.
    if (!control && find_locked(id)) remove_temp_dirs(id);
    std::erase_if(items_, [&](const DlItem& item) { return item.id == id; });
    if (items_.size() != before) save_locked();
  }
  if (control) control->stop(DlStopReason::remove);
  pump();
}

void DownloadQueue::hide(const std::string& id) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto* item = find_locked(id);
  if (item && (item->state == DlState::done || item->state == DlState::failed) && item->in_queue) {
    item->in_queue = false;
    save_locked();
  }
}

// "completed" and "failed" erase the items and their temporary folders, while "finished" only
// hides done and failed ones. Another word returns before the save.
void DownloadQueue::clear(const std::string& what) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (what == "completed" || what == "failed") {
    const DlState gone = what == "completed" ? DlState::done : DlState::failed;
    for (const auto& item : items_)
      if (item.state == gone) remove_temp_dirs(item.id);
    std::erase_if(items_, [&](const DlItem& item) { return item.state == gone; });
  } else if (what == "finished") {
    for (auto& item : items_)
      if (item.state == DlState::done || item.state == DlState::failed) item.in_queue = false;
  } else {
    return;
  }
  save_locked();
}

// ---- information ----

Result<DlItem> DownloadQueue::apply_info(const std::string& id, const nlohmann::json& info) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto* item = find_locked(id);
  if (!item) return fail("REMOVED");
  double d = item->duration;
  if (auto it = info.find("duration"); it != info.end() && it->is_number()) d = it->get<double>();
  std::uint64_t s = 0;
  // Adds up the parts to be fetched, so 40 MB of video and 5 MB of audio give 45 MB. Only when
  // that yields 0 is the estimate made from the info object itself.
  if (auto it = info.find("requested_formats"); it != info.end() && it->is_array())
    for (const auto& format : *it) s += estimate_format_size(format, d);
  if (s == 0) s = estimate_format_size(info, d);
  // Scales the size to the clip's share: 60 s to 120 s of a 600 s video of 100 MB gives 10 MB. The
  // share is capped at 1, and without a duration the full size stays.
  if (item->clip_start && item->clip_end && *item->clip_end > *item->clip_start && d > 0)
    s = saturating_u64(static_cast<double>(s) * std::min(1.0, std::max(0.0, (*item->clip_end - *item->clip_start) / d)));
  const auto h = static_cast<std::uint32_t>(json_member_u64(info, "height"));
  // Texts already known are kept; they are replaced only while the item still needs its info or
  // has no title.
  if (item->needs_info || item->title.empty()) {
    if (auto title = json_member_text(info, "title"); !title.empty()) item->title = title;
    auto channel = json_member_text(info, "channel");
    item->channel = channel.empty() ? json_member_text(info, "uploader") : channel;
    item->duration = d;
    item->thumbnail = pick_thumbnail_url(info);
    item->upload_date = json_member_text(info, "upload_date");
  }
  if (item->kind == DlKind::video && h != 0 && item->quality.empty()) item->quality = std::to_string(h) + "p";
  item->needs_info = false;
  // After this call the size is not 0: an unknown size with no earlier value becomes 1.
  if (s != 0) item->size = s;
  else if (item->size == 0) item->size = 1;
  DlItem copy = *item;
  save_locked();
  return copy;
}

// Sends one item without saving, so frequent progress doesn't rewrite the state file.
void DownloadQueue::emit_progress(const DlItem& item) {
  if (env_.emit) env_.emit("dl-progress", item_json(item));
}

}  // namespace wc::downloads
