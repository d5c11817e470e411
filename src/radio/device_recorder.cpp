#include "radio/device_recorder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <expected>
#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/file_names.hpp"
#include "core/folders.hpp"
#include "core/runtime.hpp"
#include "core/tools.hpp"
#include "core/unique_fd.hpp"
#include "library/decoded_duration.hpp"
#include "library/ffmpeg_run.hpp"
#include "library/random_uuid.hpp"
#include "radio/part_io.hpp"
#include "platform/audio_capture.hpp"
#include "radio/local_time.hpp"

namespace wc::radio {

namespace fs = std::filesystem;

namespace {

constexpr auto kPumpWait = std::chrono::milliseconds(250);
constexpr std::size_t kWriteBatch = 256 * 1024;
// The microphone's FFmpeg reads 50 ms at a time (48000 Hz, stereo, 16-bit): the server's
// default holds seconds, which the stop would lose.
constexpr const char* kMicFragmentBytes = "9600";
constexpr auto kMicPoll = std::chrono::milliseconds(20);

bool has_bytes(const std::optional<fs::path>& path) {
  std::error_code error;
  return path && fs::is_regular_file(*path, error) && fs::file_size(*path, error) > 0 && !error;
}

// What an opened capture reports: its format and the wall-clock time its timeline begins.
struct Opened {
  platform::AudioFormat format;
  std::chrono::system_clock::time_point begun;
};
using Ready = std::expected<Opened, std::string>;

// The capture thread: opens the capture and its file, reports, then writes what it delivers
// until the stop.
void capture_source(std::shared_ptr<platform::AudioCaptureLayer> layer, std::uint32_t pid, fs::path path,
                    std::shared_ptr<std::atomic<bool>> stop, std::promise<Ready> ready) {
  set_thread_name("aufnahme-geraet");
  auto opened = pid == 0 ? layer->open_system() : layer->open_application(pid);
  if (!opened) {
    const std::string code = pid == 0 ? "AUDIO_SOURCE_FAILED" : "APP_AUDIO_UNSUPPORTED";
    ready.set_value(std::unexpected(code + ": " + opened.error().detail));
    return;
  }
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) {
    ready.set_value(std::unexpected(std::string("AUDIO_SOURCE_FAILED: ") + std::strerror(errno)));
    return;
  }
  auto& capture = **opened;
  ready.set_value(Opened{capture.format(), std::chrono::system_clock::now()});
  // Written in batches: a pump brings one fragment of tens of milliseconds.
  std::string pcm;
  pcm.reserve(2 * kWriteBatch);
  while (!stop->load()) {
    if (!capture.pump(pcm, kPumpWait)) {
      // The server went away: the time goes on as silence until the stop.
      std::this_thread::sleep_for(kPumpWait);
      continue;
    }
    if (pcm.size() >= kWriteBatch) {
      (void)write_fully(file.get(), pcm);
      pcm.clear();
    }
  }
  (void)capture.finish(pcm);
  (void)write_fully(file.get(), pcm);
}

std::string sample_format_name(const platform::AudioFormat& format) { return format.sixteen_bit ? "s16le" : "f32le"; }

}  // namespace

struct DeviceRecorder::Running {
  std::optional<ChildProcess> mic;
  std::optional<fs::path> loopPath;
  std::optional<fs::path> micPath;
  platform::AudioFormat format;
  std::chrono::system_clock::time_point loopBegun;
  Clock::SteadyTime startedAt;
  // The chosen sources, for a view that comes back to a running recording.
  std::optional<std::uint32_t> appPid;
  std::optional<std::string> appName;
  std::optional<std::string> device;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread capture;

  // Ends both sources: the capture thread joined, the microphone's FFmpeg asked to finish
  // its file (as a press of Ctrl+C would) and ended when it does not.
  void end_sources(std::chrono::milliseconds limit) {
    stop->store(true);
    if (capture.joinable()) capture.join();
    if (!mic) return;
    if (!mic->wait(RunOptions{.deadline = std::chrono::steady_clock::now()})) {
      ::kill(mic->pid(), SIGINT);
      (void)mic->drain([](OutputStream, std::string_view) {}, RunOptions{.deadline = std::chrono::steady_clock::now() + limit});
      if (!mic->wait(RunOptions{.deadline = std::chrono::steady_clock::now() + limit})) mic->terminate_tree();
      (void)mic->wait();
    }
    mic.reset();
  }

  void delete_files() const {
    if (loopPath) remove_quietly(*loopPath);
    if (micPath) remove_quietly(*micPath);
  }
};

namespace {

// The filters that line the two sources up: the recording begins once both sound. The side
// that began first loses its lead: the capture its sound from before the microphone's first
// (FFmpeg's start-up, seconds on a busy machine), or the microphone its sound from before the
// capture's start.
struct Alignment {
  std::string loop = "anull";
  std::string mic = "anull";
};

Alignment source_alignment(const DeviceRecorder::Running& running) {
  const auto first = running.micPath ? library::first_audio_time(*running.micPath) : std::nullopt;
  if (!first) return {};
  const double begun = std::chrono::duration<double>(running.loopBegun.time_since_epoch()).count();
  const double offset = *first - begun;
  // A clock that jumped or a stamp that is not the wall clock's: left as recorded.
  if (std::abs(offset) > 60) return {};
  const auto cut = [](double seconds) { return fmt::format("atrim=start={:.3f},asetpts=PTS-STARTPTS", seconds); };
  if (offset >= 0) return {.loop = cut(offset)};
  return {.mic = cut(-offset)};
}

}  // namespace

DeviceRecorderEnv application_recorder_env() {
  DeviceRecorderEnv env;
  env.capture = platform::sound_server_capture();
  env.ffmpeg = [] { return ffmpeg_command(); };
  env.work_dir = [] { return app_temp_dir() / "recorder"; };
  env.output_dir = [] { return recordings_dir(); };
  env.store_track = [](const library::LibraryTrack& track) { return library::library_add_or_update_track(track); };
  return env;
}

DeviceRecorder::DeviceRecorder(DeviceRecorderEnv env) : env_(std::move(env)) {
  if (env_.own_pid == 0) env_.own_pid = static_cast<std::uint32_t>(::getpid());
}

DeviceRecorder::~DeviceRecorder() {
  std::unique_ptr<Running> running;
  {
    std::lock_guard hold(mutex_);
    running = std::move(running_);
  }
  if (!running) return;
  running->end_sources(std::chrono::seconds(2));
  running->delete_files();
}

Clock& DeviceRecorder::time() const { return env_.clock ? *env_.clock : system_clock(); }

nlohmann::ordered_json DeviceRecorder::apps() {
  const auto own = platform::process_tree(env_.own_pid);
  std::vector<std::pair<std::uint32_t, std::string>> found;
  for (const auto pid : env_.capture->playing_pids()) {
    if (own.contains(pid) || std::ranges::any_of(found, [&](const auto& f) { return f.first == pid; })) continue;
    found.emplace_back(pid, platform::process_exe_name(pid).value_or("Prozess " + std::to_string(pid)));
  }
  auto lower = [](std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    return text;
  };
  std::ranges::stable_sort(found, [&](const auto& a, const auto& b) { return lower(a.second) < lower(b.second); });
  auto list = nlohmann::ordered_json::array();
  for (const auto& [pid, name] : found) list.push_back({{"pid", pid}, {"name", name}});
  return list;
}

nlohmann::ordered_json DeviceRecorder::devices() {
  auto list = nlohmann::ordered_json::array();
  std::vector<std::string> seen;
  for (auto& name : env_.capture->input_devices()) {
    if (name.empty() || std::ranges::find(seen, name) != seen.end()) continue;
    seen.push_back(name);
    list.push_back({{"name", name}});
  }
  return list;
}

bool DeviceRecorder::is_active() const {
  std::lock_guard hold(mutex_);
  return running_ != nullptr;
}

nlohmann::ordered_json DeviceRecorder::state() {
  std::lock_guard hold(mutex_);
  double elapsed = 0;
  if (running_) elapsed = std::chrono::duration<double>(time().steady_now() - running_->startedAt).count();
  nlohmann::ordered_json state = {{"isRecording", running_ != nullptr}, {"elapsed", elapsed}};
  auto or_null = [](const auto& value) { return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(); };
  state["appPid"] = running_ ? or_null(running_->appPid) : nullptr;
  state["appName"] = running_ ? or_null(running_->appName) : nullptr;
  state["deviceName"] = running_ ? or_null(running_->device) : nullptr;
  return state;
}

Status DeviceRecorder::start(std::optional<std::uint32_t> app_pid, std::optional<std::string> device) {
  if (is_active()) return fail("RECORDER_BUSY");
  if (!app_pid && !device) return fail("RECORDER_NO_SOURCE");
  const fs::path folder = env_.work_dir();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);

  auto running = std::make_unique<Running>();
  // Whatever fails below leaves nothing behind: sources ended, working files deleted.
  auto give_up = [&](std::unexpected<Error> error) {
    running->end_sources(std::chrono::seconds(2));
    running->delete_files();
    return error;
  };
  // The microphone's FFmpeg starts first: its start-up overlaps the capture's opening. Its
  // file keeps the wall-clock time stamps of its sound (Matroska holds them), by which it is
  // lined up with the capture at the stop.
  if (device) {
    auto mic_command = env_.ffmpeg();
    if (!mic_command) return fail("FFMPEG_MISSING");
    running->micPath = folder / ("mic_" + library::random_uuid() + ".mka");
    mic_command->args.insert(mic_command->args.end(),
                             {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-fragment_size",
                              kMicFragmentBytes, "-i", *device, "-copyts", "-c:a", "aac", "-b:a", "192k", "-flush_packets",
                              "1", "-f", "matroska", "-n", running->micPath->string()});
    auto child = ChildProcess::start(*mic_command);
    if (!child) return give_up(fail("RECORDER_DEVICE_FAILED", child.error().text()));
    running->mic.emplace(std::move(*child));
  }
  if (app_pid) {
    running->loopPath = folder / ("loop_" + library::random_uuid() + ".pcm");
    std::promise<Ready> promise;
    auto ready = promise.get_future();
    running->capture = std::thread(capture_source, env_.capture, *app_pid, *running->loopPath, running->stop,
                                   std::move(promise));
    if (ready.wait_for(env_.ready_limit) != std::future_status::ready) return give_up(fail("AUDIO_SOURCE_TIMEOUT"));
    auto report = ready.get();
    if (!report) {
      const auto& text = report.error();
      const auto colon = text.find(": ");
      return give_up(colon == std::string::npos ? fail(text) : fail(text.substr(0, colon), text.substr(colon + 2)));
    }
    running->format = report->format;
    running->loopBegun = report->begun;
  }
  // The recording runs once the microphone sounds too: FFmpeg writes its file's head (flushed
  // at once) with its first sound (its start-up takes a second or two on a busy machine). An FFmpeg that ends
  // first could not open the device.
  if (running->mic) {
    const auto until = std::chrono::steady_clock::now() + env_.ready_limit;
    while (!has_bytes(running->micPath) && std::chrono::steady_clock::now() < until) {
      if (running->mic->wait(RunOptions{.deadline = std::chrono::steady_clock::now() + kMicPoll}))
        return give_up(fail("RECORDER_DEVICE_FAILED", "the device gave no sound"));
    }
  }
  running->startedAt = time().steady_now();
  running->appPid = app_pid;
  if (app_pid && *app_pid != 0)
    running->appName = platform::process_exe_name(*app_pid).value_or("Prozess " + std::to_string(*app_pid));
  running->device = device;
  std::lock_guard hold(mutex_);
  if (running_) return give_up(fail("RECORDER_BUSY"));
  running_ = std::move(running);
  return {};
}

Result<std::pair<fs::path, double>> DeviceRecorder::finish() {
  std::unique_ptr<Running> running;
  {
    std::lock_guard hold(mutex_);
    running = std::move(running_);
  }
  if (!running) return fail("RECORDER_NOT_RUNNING");
  const double elapsed = std::chrono::duration<double>(time().steady_now() - running->startedAt).count();
  running->end_sources(env_.ready_limit);

  const fs::path folder = env_.output_dir();
  const std::string stem = "Aufnahme " + local_time_text(time().now(), "%Y-%m-%d %H-%M-%S");
  // Every numbered name taken: a name of its own rather than a replaced recording.
  const fs::path output = unique_file_name(folder / (stem + ".m4a")).value_or(folder / (stem + " " + library::random_uuid() + ".m4a"));
  const bool loop = has_bytes(running->loopPath);
  const bool mic = has_bytes(running->micPath);
  bool built = false;
  if (loop) {
    const auto& f = running->format;
    std::vector<std::string> args = {"-f", sample_format_name(f), "-ar", std::to_string(f.rate), "-ac",
                                     std::to_string(f.channels), "-i", running->loopPath->string()};
    if (mic) {
      const auto aligned = source_alignment(*running);
      args.insert(args.end(), {"-i", running->micPath->string(), "-filter_complex",
                               "[0:a]" + aligned.loop + "[loop];[1:a]" + aligned.mic +
                                   "[mic];[loop][mic]amix=inputs=2:duration=longest:normalize=0"});
    }
    // "-n": an existing file is never replaced.
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-n", output.string()});
    built = library::ffmpeg_run_ok(args);
  } else if (mic) {
    // The microphone's sound as it is, its time stamps starting at zero.
    built = library::ffmpeg_run_ok({"-i", running->micPath->string(), "-map", "0:a", "-c", "copy", "-f", "mp4", "-n",
                                    output.string()});
  }
  running->delete_files();
  std::error_code error;
  if (!built || !fs::is_regular_file(output, error)) return fail("RECORDER_EMPTY");
  const double measured = library::measure_decoded_duration(output);
  return std::pair{output, measured > 0 ? measured : elapsed};
}

Result<nlohmann::ordered_json> DeviceRecorder::stop(std::optional<std::string> app_name,
                                                     std::optional<std::string> device_name) {
  auto finished = finish();
  if (!finished) return std::unexpected(finished.error());
  const auto& [path, duration] = *finished;
  auto track = library::library_track_new(path.stem().string(), device_name.value_or(""), app_name.value_or(""),
                                          duration, "recorder", std::nullopt, path.string());
  track.id = env_.store_track(track);
  return library::write_library_track_json(track);
}

void DeviceRecorder::finish_into_library(const std::string& album) {
  if (!is_active()) return;
  (void)stop(album, std::nullopt);
}

void DeviceRecorder::clear_leftovers() {
  std::error_code error;
  const fs::path folder = env_.work_dir();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.starts_with("loop_") || name.starts_with("mic_")) remove_quietly(it->path());
  }
}

}  // namespace wc::radio
