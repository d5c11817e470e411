#pragma once
// The running Mediathek downloads: one job per page job id, holding the files that must not
// outlive it, the FFmpeg process running for it and its cancelled flag; and the one routine
// that runs FFmpeg for a job while turning its "time=" reports into progress.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wc {
class ChildProcess;
}

namespace wc::mediathek {

struct MtJob {
  std::mutex files_lock;
  std::vector<std::filesystem::path> temporary_files;
  std::mutex child_lock;
  std::shared_ptr<ChildProcess> child;  // the FFmpeg run in progress, if any
  std::atomic<bool> cancelled{false};
};
using MtJobPtr = std::shared_ptr<MtJob>;

// Job id to job, one lock held only to insert, find, remove or collect.
class MtJobs {
 public:
  // False when a job runs under that id already: a second download never takes over the
  // first one's entry (the first would be beyond cancel and the exit clean-up).
  bool insert(const std::string& id, MtJobPtr job);
  // Removes the entry only while it is still this job.
  void remove(const std::string& id, const MtJob& job);
  MtJobPtr find(const std::string& id) const;
  std::vector<MtJobPtr> all() const;
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, MtJobPtr> jobs_;
};

MtJobs& mediathek_jobs();

void mt_job_add_temp(MtJob& job, std::filesystem::path path);
// Takes every path out of the list and deletes it, ignoring every error.
void mediathek_remove_temp_files(MtJob& job);

// Sets the flag, then kills the process running for the job (left in its slot, so the run
// waits for it and fails). An unknown id does nothing.
void mediathek_cancel(MtJobs& jobs, const std::string& id);
// The exit sequence: every job cancelled, its process taken out and killed, then (after the
// downloads had `grace` to finish their own clean-up) its temporary files deleted.
void mediathek_stop_all_jobs(MtJobs& jobs, std::chrono::milliseconds grace = std::chrono::seconds(3));

// FFmpeg's position in seconds from one line of its error output: the last "time=h:m:s"
// whose value has exactly three numeric parts.
std::optional<double> ffmpeg_time_position(std::string_view line);

// Progress from positions: position / duration, at most 0.99, only when it moved by 0.001
// or more since the last one sent (the first usable one always goes out).
class ProgressThinner {
 public:
  explicit ProgressThinner(double duration) : duration_(duration) {}
  std::optional<double> next(double position);

 private:
  double duration_;
  double last_ = -1;
};

struct FfmpegRunOptions {
  double duration = 0;  // seconds; 0 or less: no progress
  std::function<void(double)> progress;  // none: no progress
  // A run whose position has not moved for this long is ended as failed (a server that
  // answers every reconnect with nothing keeps FFmpeg waiting for good).
  std::chrono::milliseconds stall_limit = std::chrono::minutes(2);
};

// Runs FFmpeg with the arguments for the job; true only when it ended by itself with exit
// code 0. Blocking: callers run it on the blocking pool.
bool mediathek_ffmpeg_download(MtJob& job, const std::vector<std::string>& args, const FfmpegRunOptions& options);

}  // namespace wc::mediathek
