#pragma once
// The device recorder: what the computer plays (the whole system, or one application and its
// child processes) captured on a thread of its own into a raw PCM file, and a microphone (an
// input device of the sound server) recorded by an FFmpeg child into an AAC file. At the stop
// both become one M4A file "Aufnahme <date and time>.m4a" in the recordings folder, never
// replacing a file, and a library track of source "recorder". One recording at a time. The
// working files lie in the application's private temporary folder, created exclusively.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "library/library.hpp"

namespace wc::platform {
class AudioCaptureLayer;
}

namespace wc::radio {

struct DeviceRecorderEnv {
  std::shared_ptr<platform::AudioCaptureLayer> capture;
  std::function<std::optional<ProcessCommand>()> ffmpeg;  // none: FFmpeg missing
  std::function<std::filesystem::path()> work_dir;        // private, created on use
  std::function<std::filesystem::path()> output_dir;      // "Aufnahmen"
  std::function<std::int64_t(const library::LibraryTrack&)> store_track;
  Clock* clock = nullptr;  // none: the system clock
  std::uint32_t own_pid = 0;  // 0: this process
  // How long a start waits for the capture to report; the microphone's FFmpeg gets as long
  // to finish its file at the stop.
  std::chrono::milliseconds ready_limit{8000};
};

// The application's environment: the sound server, the located FFmpeg, the private temporary
// folder, the recordings folder, the library.
DeviceRecorderEnv application_recorder_env();

class DeviceRecorder {
 public:
  explicit DeviceRecorder(DeviceRecorderEnv env);
  // A recording still running is ended without a file (the exit finishes it first).
  ~DeviceRecorder();
  DeviceRecorder(const DeviceRecorder&) = delete;
  DeviceRecorder& operator=(const DeviceRecorder&) = delete;

  nlohmann::ordered_json apps();     // [{pid, name}] by name, the own process tree left out
  nlohmann::ordered_json devices();  // [{name}]
  // {isRecording, elapsed, appPid, appName, deviceName}: the sources of the running recording
  // (the application's program name), null when idle or not chosen.
  nlohmann::ordered_json state();
  // `app_pid` 0: the whole system; none: no capture of what plays.
  Status start(std::optional<std::uint32_t> app_pid, std::optional<std::string> device);
  bool is_active() const;
  // Ends the recording and builds the output; idle afterwards whatever the outcome.
  Result<std::pair<std::filesystem::path, double>> finish();
  // finish, then the library track (artist: the device, album: the application).
  Result<nlohmann::ordered_json> stop(std::optional<std::string> app_name, std::optional<std::string> device_name);
  // The exit's step: a running recording is finished and stored with `album` as its album.
  void finish_into_library(const std::string& album);
  // Working files an earlier run left (start-up).
  void clear_leftovers();

  struct Running;

 private:
  Clock& time() const;

  DeviceRecorderEnv env_;
  mutable std::mutex mutex_;
  std::unique_ptr<Running> running_;
};

}  // namespace wc::radio
