#pragma once
// The persistent download queue: its items behind one lock, downloader.json, the pump that
// keeps up to `concurrency` workers running, the control commands, and the worker that runs
// yt-dlp for one item on a thread of its own.
//
// Crash safety: the file is written atomically and a file that cannot be read is moved aside
// before anything overwrites it; items that were running come back waiting and resume their
// partial files; every run carries the environment marker `kItemMarker`=<id> (yt-dlp hands its
// environment to FFmpeg), so a start first ends what a killed run left behind; each item has a
// temporary folder of its own on its target's file system, so the final move is one rename.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "downloads/items.hpp"

namespace wc::downloads {

inline constexpr const char* kItemMarker = "WAVECASK_DL_ITEM";

enum class DlStopReason { pause, remove };

struct QueueEnvironment {
  std::filesystem::path state_file;  // downloader.json
  std::filesystem::path temp_root;   // app_temp_dir(): item folders go in "WavecaskDownloader"
  std::function<std::filesystem::path()> video_dir;
  std::function<std::filesystem::path()> audio_dir;
  // Sends an event to every window; empty until the application shell is up.
  std::function<void(const std::string& name, const nlohmann::ordered_json& payload)> emit;
  Clock* clock = &system_clock();
  // The forced yt-dlp update a worker awaits before its one retry; empty: none.
  std::function<void()> update_ytdlp;
  // Files a finished audio download into the library and announces it; empty: nothing.
  std::function<void(const DlItem& item, const std::filesystem::path& file, double duration)> file_audio;
  // Ends the processes a killed run of this item left behind; empty: the /proc scan.
  std::function<void(const std::string& id)> end_survivors;
};

// The queue environment of the application: data folder, Videos and Music folders.
QueueEnvironment application_queue_environment();

struct QueueSnapshot {
  std::vector<DlItem> items;
  std::uint32_t concurrency = 2;
  double limit_mbps = 0;
};

class DownloadQueue : public std::enable_shared_from_this<DownloadQueue> {
 public:
  explicit DownloadQueue(QueueEnvironment environment);
  ~DownloadQueue();
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Reads downloader.json (once), ends survivors of running items and removes temporary
  // folders of ids no longer queued, then starts waiting items.
  void start();
  // Ends every run and joins the workers without settling their items: the file keeps them
  // "active", so the next start resumes them.
  void shut_down();

  // {items, concurrency, limitMbps, videoDir, audioDir}
  nlohmann::ordered_json snapshot_json();
  QueueSnapshot snapshot();
  std::optional<DlItem> find(const std::string& id);

  // Appends and saves, then pumps; an empty list does nothing. Answers the number appended.
  std::size_t enqueue(std::vector<DlItem> items);
  void pump();

  void set_options(std::uint32_t concurrency, double limit_mbps);
  void start_now(const std::string& id);
  void pause(const std::string& id);
  void pause_all();
  void resume(const std::string& id);
  void resume_all();
  void retry(const std::string& id);
  void retry_all();
  void remove(const std::string& id);
  void hide(const std::string& id);
  void clear(const std::string& what);

  // Updates an item's information from yt-dlp's JSON (the info fetch); "REMOVED" when gone.
  Result<DlItem> apply_info(const std::string& id, const nlohmann::json& info);

  // The temporary folder of an item with this target (not created).
  std::filesystem::path item_temp_dir(const std::string& id, const std::filesystem::path& target) const;
  std::filesystem::path save_dir(const DlItem& item) const;

  const QueueEnvironment& environment() const { return env_; }
  std::size_t running_count();

 private:
  struct Control;
  struct Worker;
  friend struct Worker;

  void load_locked();
  void save_locked();
  nlohmann::ordered_json snapshot_of(nlohmann::ordered_json items) const;  // lock held
  void start_step_locked(DlItem& item, std::vector<std::pair<std::string, std::shared_ptr<Control>>>& started);
  void launch(std::vector<std::pair<std::string, std::shared_ptr<Control>>> started);
  void run_worker(const std::string& id, const std::shared_ptr<Control>& control);
  DlItem* find_locked(const std::string& id);
  void emit_progress(const DlItem& item);
  void remove_temp_dirs(const std::string& id);

  QueueEnvironment env_;
  std::mutex mutex_;
  std::vector<DlItem> items_;
  std::uint32_t concurrency_ = 2;
  double limit_mbps_ = 0;
  std::map<std::string, std::shared_ptr<Control>> running_;
  bool loaded_ = false;
  bool shutting_down_ = false;
  std::size_t workers_ = 0;  // worker threads still running
  std::condition_variable idle_;

  friend class QueueTestAccess;
};

}  // namespace wc::downloads
