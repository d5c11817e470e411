/*
 * Keeps the registry of running downloads and drives FFmpeg for a job, from process start to exit
 * status. A run publishes its process in the job's child slot, feeds the error output line by line
 * through the position parser and the thinner into the progress callback, and takes the process
 * back at the end. Cancelling and the exit sequence reach a run through that slot and the
 * cancelled flag, so the order in which flag and child_lock are used matters on both sides.
 */
#include "mediathek/jobs.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <system_error>
#include <thread>

#include "core/process.hpp"
#include "core/tools.hpp"

namespace wc::mediathek {

bool MtJobs::insert(const std::string& id, MtJobPtr job) {
  std::lock_guard hold(lock_);
  return jobs_.emplace(id, std::move(job)).second;
}

void MtJobs::remove(const std::string& id, const MtJob& job) {
  std::lock_guard hold(lock_);
  // Compares addresses, so a download that was refused an id can run its clean-up without dropping
  // the entry of the job that holds the id.
  if (auto found = jobs_.find(id); found != jobs_.end() && found->second.get() == &job) jobs_.erase(found);
}

MtJobPtr MtJobs::find(const std::string& id) const {
  std::lock_guard hold(lock_);
  auto found = jobs_.find(id);
  return found == jobs_.end() ? nullptr : found->second;
}

std::vector<MtJobPtr> MtJobs::all() const {
  std::lock_guard hold(lock_);
  std::vector<MtJobPtr> out;
  for (const auto& [id, job] : jobs_) out.push_back(job);
  return out;
}

bool MtJobs::empty() const {
  std::lock_guard hold(lock_);
  return jobs_.empty();
}

MtJobs& mediathek_jobs() {
  static MtJobs jobs;
  return jobs;
}

void mt_job_add_temp(MtJob& job, std::filesystem::path path) {
  std::lock_guard hold(job.files_lock);
  job.temporary_files.push_back(std::move(path));
}

void mediathek_remove_temp_files(MtJob& job) {
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard hold(job.files_lock);
    // The swap empties the list, so the deletions run without the lock; a path added meanwhile
    // stays listed for the next call.
    files.swap(job.temporary_files);
  }
  std::error_code ignored;
  for (const auto& file : files) std::filesystem::remove(file, ignored);
}

void mediathek_cancel(MtJobs& jobs, const std::string& id) {
  auto job = jobs.find(id);
  if (!job) return;
  // The flag goes up before child_lock is taken, and mediathek_ffmpeg_download tests it under that
  // lock before it fills the slot. Either this call finds the child or the run sees the flag, so
  // no process slips between the two.
  job->cancelled.store(true);
  std::lock_guard hold(job->child_lock);
  if (job->child) job->child->terminate_tree();
}

void mediathek_stop_all_jobs(MtJobs& jobs, std::chrono::milliseconds grace) {
  // The snapshot keeps each job alive after its download has left the registry, so the last loop
  // can still reach its files.
  auto running = jobs.all();
  for (const auto& job : running) {
    job->cancelled.store(true);
    std::shared_ptr<ChildProcess> child;
    {
      std::lock_guard hold(job->child_lock);
      // The emptied slot is what makes mediathek_ffmpeg_download return false without waiting for
      // the process.
      child = std::move(job->child);
    }
    if (child) child->terminate_tree();
  }
  // The downloads notice the flag and clean up after themselves; what they leave is removed here.
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!jobs.empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& job : running) mediathek_remove_temp_files(*job);
}

std::optional<double> ffmpeg_time_position(std::string_view line) {
  std::optional<std::string_view> value;
  for (std::size_t at = line.find("time="); at != std::string_view::npos; at = line.find("time=", at + 1)) {
    std::size_t end = at + 5;
    while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ':' || line[end] == '.')) ++end;
    // A "time=N/A" yields no characters here and leaves an earlier value of the line in place.
    if (end > at + 5) value = line.substr(at + 5, end - at - 5);
  }
  if (!value) return std::nullopt;
  // "00:01:02.50" gives 0, 1 and 2.5, so 62.5 seconds. A part that is empty or not consumed whole,
  // such as "1.2.3", is left out of the list.
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= value->size()) {
    auto end = value->find(':', start);
    if (end == std::string_view::npos) end = value->size();
    const auto piece = value->substr(start, end - start);
    double number = 0;
    auto [ptr, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (!piece.empty() && error == std::errc() && ptr == piece.data() + piece.size()) numbers.push_back(number);
    start = end + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

std::optional<double> ProgressThinner::next(double position) {
  if (!(duration_ > 0)) return std::nullopt;
  // With a duration of 100, position 50 gives 0.5, and 50.05 is held back because it is only
  // 0.0005 further. Once 0.99 has gone out, later positions hit the cap and send nothing.
  const double progress = std::min(position / duration_, 0.99);
  if (std::abs(progress - last_) < 0.001) return std::nullopt;
  last_ = progress;
  return progress;
}

bool mediathek_ffmpeg_download(MtJob& job, const std::vector<std::string>& args, const FfmpegRunOptions& options) {
  auto command = ffmpeg_command();
  if (!command) return false;
  for (const auto& arg : args) command->arg(arg);
  auto started = ChildProcess::start(*command);
  if (!started) {
    spdlog::warn("mediathek: FFmpeg could not be started: {}", started.error().text());
    return false;
  }
  auto child = std::make_shared<ChildProcess>(std::move(*started));
  {
    std::lock_guard hold(job.child_lock);
    // A cancel that came before the slot was filled found no child to kill, so the run has to end
    // the process itself.
    if (job.cancelled.load()) {
      child->terminate_tree();
      child->wait();
      return false;
    }
    job.child = child;
  }

  ProgressThinner thinner(options.duration);
  // The clock starts at launch, so a run that never reports a position reaches the stall limit
  // too.
  auto last_move = std::chrono::steady_clock::now();
  std::optional<double> last_position;
  bool stalled = false;
  LineSplitter lines;
  std::string tail;  // the last lines, for the log when FFmpeg fails
  auto on_line = [&](std::string_view line) {
    // Each line replaces the one before, cut to 400 bytes.
    tail.assign(line.substr(0, 400));
    auto position = ffmpeg_time_position(line);
    if (!position) return;
    if (position != last_position) {
      last_position = position;
      last_move = std::chrono::steady_clock::now();
    }
    if (!options.progress || job.cancelled.load()) return;
    if (auto progress = thinner.next(*position)) options.progress(*progress);
  };
  for (;;) {
    RunOptions wait;
    // Waiting one second at most lets the stall check below run even while FFmpeg is silent.
    wait.deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(options.stall_limit, std::chrono::seconds(1));
    auto chunk = child->read(wait);
    if (chunk.kind == ReadResult::Kind::data) {
      if (chunk.stream == OutputStream::err) lines.feed(chunk.bytes, on_line);
    } else if (chunk.kind != ReadResult::Kind::timed_out) {
      break;
    }
    if (std::chrono::steady_clock::now() - last_move > options.stall_limit) {
      spdlog::warn("mediathek: FFmpeg made no progress for {} s; ended", options.stall_limit.count() / 1000);
      // Makes the run count as failed whatever exit status follows; reading goes on until the
      // stream ends.
      stalled = true;
      child->terminate_tree();
    }
  }
  lines.finish(on_line);

  std::shared_ptr<ChildProcess> ours;
  {
    std::lock_guard hold(job.child_lock);
    ours = std::move(job.child);
  }
  if (!ours) return false;  // the exit sequence took it
  auto status = ours->wait();
  const bool ok = status && status->exit_code == 0 && status->term_signal == 0 && !stalled;
  if (!ok && !job.cancelled.load()) spdlog::warn("mediathek: FFmpeg failed: {}", tail);
  return ok;
}

}  // namespace wc::mediathek
