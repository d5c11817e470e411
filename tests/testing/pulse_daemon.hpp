#pragma once
// A private sound server for tests: Debian's PulseAudio on a unix socket in a folder of its
// own, with the null output "out" (the default output), a second null output "mic_feed" and
// the input "mic" remapped from its monitor, so a tone played into "mic_feed" is heard on the
// microphone. As root the daemon only warns. Players started through `play` reach it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/process.hpp"

namespace wc::testing {

struct FailedStart;

// Started again when it dies of a signal at its start (own_server.hpp).
class PulseDaemon {
 public:
  PulseDaemon();
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool running() const { return ready_; }
  // "unix:<socket>", for PULSE_SERVER.
  std::string server() const { return "unix:" + (folder_ / "native").string(); }
  // Sets PULSE_SERVER of this process to the daemon (the capture layer reads it).
  void use_in_this_process() const;

  // A WAV file of `seconds` of a sine at `frequency` Hz (48000 Hz stereo), made once.
  std::filesystem::path tone(int frequency, int seconds = 30);
  // `paplay` of the file on `sink` ("out" or "mic_feed"); runs until the child is destroyed.
  ChildProcess play(const std::filesystem::path& file, const std::string& sink = "out");
  // Waits until `sink` sounds (its monitor carries a sample that is not zero): a player's
  // stream exists some time before its sound starts. False when it stays silent.
  bool wait_for_sound(const std::string& sink = "out");

 private:
  std::expected<ChildProcess, FailedStart> launch() const;

  std::filesystem::path folder_;
  std::optional<ChildProcess> daemon_;
  bool ready_ = false;
};

// Power of `frequency` in 16-bit mono PCM at `rate`, in dB, of a typical quarter second of it
// (Goertzel, Hann-windowed, the median over the blocks). A player on a busy machine misses its
// turn now and then, and the gap's jump of phase would cancel a tone measured over the whole
// file; a source missing from half the recording or more still shows.
double typical_tone_power_db(const std::string& pcm, int rate, double frequency);
// The decoded sound of a file as 16-bit mono PCM at 8000 Hz.
std::string decode_mono_8k(const std::filesystem::path& file);

}  // namespace wc::testing
