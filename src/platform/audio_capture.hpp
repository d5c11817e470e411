#pragma once
// Capturing what the computer plays, over the sound server's client library (it speaks to
// PulseAudio and to PipeWire's pulse server alike; PULSE_SERVER chooses another server):
// - the whole system: the default output's monitor, 32-bit float at the output's rate and
//   channels;
// - one application: every stream of the process or its descendants, each read through a
//   monitor of that stream as 16-bit, 48000 Hz stereo and summed with clipping; streams the
//   process opens later are added.
// A capture keeps one timeline: time in which the sources delivered nothing (a paused player)
// is delivered as silence; sound that only arrives late is not taken for such time. The microphone
// side lists the server's sources: input devices first, then the outputs' monitors (what the
// computer plays, taken as an input).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace wc::platform {

struct AudioFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  bool sixteen_bit = true;  // else 32-bit float

  std::uint32_t frame_bytes() const { return channels * (sixteen_bit ? 2u : 4u); }
};

// The timeline of a capture at `rate` frames per second started at `start`: how much silence
// stands for time in which nothing arrived. Sound is taken to arrive within `kLag`; a gap is
// filled once sound resumes more than `kGap` behind the clock, or once nothing has arrived for
// `kQuiet` (filled then up to the clock less `kLag`), so a capture that falls behind for a
// moment never gets silence between sound that was only late.
class CaptureTimeline {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kLag{300};
  static constexpr std::chrono::milliseconds kGap{500};
  static constexpr std::chrono::milliseconds kQuiet{1000};

  CaptureTimeline(std::uint32_t rate, Time start) : rate_(rate), start_(start), last_sound_(start) {}
  // Frames of silence to write before `frames` frames of sound that arrived at `now`.
  std::uint64_t before_sound(Time now, std::uint64_t frames);
  // Frames of silence due at `now` when nothing arrived; `closing`: the capture ends now.
  std::uint64_t without_sound(Time now, bool closing);
  std::uint64_t written() const { return written_; }

 private:
  std::uint64_t due(Time now) const;

  std::uint32_t rate_;
  Time start_;
  Time last_sound_;
  std::uint64_t written_ = 0;
};

// A running capture, read by one thread.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  virtual AudioFormat format() const = 0;
  // Waits up to `wait` for sound and appends the PCM that is due (sound, or silence for time
  // without any) to `out`.
  virtual Status pump(std::string& out, std::chrono::milliseconds wait) = 0;
  // The last pump at the stop: what arrived, and silence up to the end of the timeline.
  virtual Status finish(std::string& out) { return pump(out, std::chrono::milliseconds(0)); }
};

// What the recorder needs of the sound server; a fake stands in for tests.
class AudioCaptureLayer {
 public:
  virtual ~AudioCaptureLayer() = default;
  // Failures carry the server's reason as detail.
  virtual Result<std::unique_ptr<AudioCapture>> open_system() = 0;
  virtual Result<std::unique_ptr<AudioCapture>> open_application(std::uint32_t pid) = 0;
  // Process ids of the streams that play now, in the server's order (repeats possible).
  virtual std::vector<std::uint32_t> playing_pids() = 0;
  // Names of the sources a recording can take as its microphone: the input devices, then the
  // monitors of the outputs, each group in the server's order.
  virtual std::vector<std::string> input_devices() = 0;
};

// The sound server's layer (the process's server, or PULSE_SERVER's).
std::shared_ptr<AudioCaptureLayer> sound_server_capture();

// The process and its descendants, from /proc (eight generations deep).
std::set<std::uint32_t> process_tree(std::uint32_t pid);
// The name of the process's program (after the last "/" of its executable), trailing ".exe"
// removed; none when it cannot be read.
std::optional<std::string> process_exe_name(std::uint32_t pid);

// Sums `adds` into `into` (16-bit samples, clipped at the limits; or 32-bit floats).
void mix_pcm_into(std::string& into, std::string_view adds, bool sixteen_bit);

}  // namespace wc::platform
