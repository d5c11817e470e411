/*
 * Runs a private PulseAudio daemon with virtual devices, plays tones into it and measures how
 * strong a tone is in recorded audio. The daemon and the command line tools are all pointed at one
 * socket in a temporary folder through their environment. Startup retries only after a death by
 * signal and counts as done when pactl gets an answer. For checks, a recording is decoded to raw
 * samples, cut into quarter-second blocks, and the median power of the wanted frequency is taken.
 */
#include "testing/pulse_daemon.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <thread>
#include <algorithm>
#include <span>
#include <vector>

#include "testing/ffmpeg_run.hpp"
#include "testing/own_server.hpp"

namespace wc::testing {

namespace fs = std::filesystem;

namespace {

// Home and runtime folder are redirected too, so the tools do not pick up the user's own
// PulseAudio settings or session.
ProcessCommand with_server(ProcessCommand command, const fs::path& folder, const std::string& server) {
  command.env_var("PULSE_SERVER", server);
  command.env_var("HOME", folder.string());
  command.env_var("XDG_RUNTIME_DIR", folder.string());
  return command;
}

}  // namespace

PulseDaemon::PulseDaemon() {
  // The process id separates programs running at once, and the clock value separates several
  // daemons within one program.
  folder_ = fs::temp_directory_path() / ("wavecask-pulse-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(folder_);
  auto daemon = ServerStarts("pulseaudio").start<ChildProcess>([this] { return launch(); });
  ready_ = daemon.has_value();
  if (ready_) daemon_.emplace(std::move(*daemon));
}

std::expected<ChildProcess, FailedStart> PulseDaemon::launch() const {
  auto command = with_server(hidden_command("pulseaudio"), folder_, server());
  // The daemon logs to stderr; merging it lets the drain below collect everything it said for the
  // failure text.
  command.merge_stderr = true;
  for (const char* arg : {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                          "--log-level=error", "--log-target=stderr"})
    command.arg(arg);
  // With -n no default script is loaded, so these modules are the whole set-up.
  command.arg("-L").arg("module-native-protocol-unix socket=" + (folder_ / "native").string() + " auth-anonymous=1");
  command.arg("-L").arg("module-null-sink sink_name=out");
  command.arg("-L").arg("module-null-sink sink_name=mic_feed");
  // Whatever is played to mic_feed comes out of the source mic. The sink has to be loaded first,
  // because its monitor is named as master here.
  command.arg("-L").arg("module-remap-source source_name=mic master=mic_feed.monitor");
  auto daemon = ChildProcess::start(command);
  if (!daemon) return std::unexpected(FailedStart{.text = daemon.error().text()});
  // Ready once the control tool gets an answer (a guard against a broken daemon, not a timed rule).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (auto status = ended(*daemon)) {
      std::string said;
      // The deadline limits reading to five seconds, in case something else still holds the pipe
      // open.
      daemon->drain([&](OutputStream, std::string_view bytes) { said.append(bytes); },
                    {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5)});
      return std::unexpected(FailedStart{.term_signal = status->term_signal, .text = "pulseaudio ended at start: " + said});
    }
    auto info = run_to_completion(with_server(hidden_command("pactl"), folder_, server()).arg("info"));
    if (info && info->succeeded()) return std::move(*daemon);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(FailedStart{.text = "pulseaudio did not answer"});
}

PulseDaemon::~PulseDaemon() {
  // The daemon is stopped before its folder is deleted, as its socket lies there.
  if (daemon_) daemon_->terminate_tree();
  daemon_.reset();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// Affects the whole process and stays set after this object is gone. Call it before the code under
// test connects.
void PulseDaemon::use_in_this_process() const { ::setenv("PULSE_SERVER", server().c_str(), 1); }

fs::path PulseDaemon::tone(int frequency, int seconds) {
  // The name holds both parameters, so a tone is made once and reused: 440 Hz for 3 seconds is
  // tone-440-3.wav.
  const auto file = folder_ / ("tone-" + std::to_string(frequency) + "-" + std::to_string(seconds) + ".wav");
  if (!fs::exists(file))
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds),
                "-ac", "2", "-ar", "48000", file.string()});
  return file;
}

ChildProcess PulseDaemon::play(const fs::path& file, const std::string& sink) {
  auto command = with_server(hidden_command("paplay"), folder_, server());
  // A short latency, as a sound card's player has: a null output renders in blocks of its
  // players' latency, and paplay's default (seconds) would hold back the first sound a new
  // recording stream gets by as much.
  command.arg("--device=" + sink).arg("--latency-msec=50").arg(file.string());
  auto started = ChildProcess::start(command);
  EXPECT_TRUE(started.has_value());
  return std::move(*started);
}

bool PulseDaemon::wait_for_sound(const std::string& sink) {
  // A fifth of a second of the monitor at a time (a guard of forty seconds against a player
  // that never sounds, not a timed rule).
  const std::string listen = "parec --latency-msec=20 --device=" + sink +
                             ".monitor --format=s16le --rate=8000 --channels=1 | head -c 3200";
  for (int i = 0; i < 200; ++i) {
    auto heard = run_to_completion(with_server(hidden_command("sh"), folder_, server()).arg("-c").arg(listen));
    // One sample other than zero counts as sound. Output that is empty or all zero bytes counts as
    // silence, and the next pass listens again.
    if (heard && heard->stdout_bytes.find_first_not_of('\0') != std::string::npos) return true;
  }
  return false;
}

namespace {

std::vector<double> samples_of(const std::string& pcm) {
  // Two bytes make one sample, and an odd last byte is dropped. Scaling maps -32768 to -1 and
  // 16384 to 0.5.
  std::vector<double> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t sample;
    // Copied rather than cast, since the string's bytes need not be aligned for a 16-bit read. The
    // host's byte order has to match the little-endian data.
    std::memcpy(&sample, pcm.data() + 2 * i, 2);
    samples[i] = sample / 32768.0;
  }
  return samples;
}

// Goertzel over one Hann-windowed block: the power at `frequency` in dB.
double block_power_db(std::span<const double> block, int rate, double frequency) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
  const double n = double(block.size());
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    // The window fades to zero at both ends, which keeps other tones from leaking into the
    // measured frequency. It needs a block of at least two samples.
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / (n - 1));
    const double s0 = block[i] * hann + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Dividing by the squared length makes blocks of different sizes comparable. A full-scale sine
  // at `frequency` gives about 1/16, or -12 dB.
  const double power = (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
  // The small addend avoids the logarithm of zero and puts digital silence at -200 dB.
  return 10 * std::log10(power + 1e-20);
}

}  // namespace

double typical_tone_power_db(const std::string& pcm, int rate, double frequency) {
  const auto samples = samples_of(pcm);
  const std::size_t block = std::size_t(rate) / 4;
  std::vector<double> powers;
  // At 8000 Hz a block is 2000 samples; a remainder shorter than that is ignored.
  for (std::size_t at = 0; at + block <= samples.size(); at += block)
    powers.push_back(block_power_db(std::span(samples).subspan(at, block), rate, frequency));
  // Audio shorter than one block reads the same as silence.
  if (powers.empty()) return -200;
  // The median, so a few silent or disturbed blocks do not move the result. With an even count the
  // upper middle is taken: of four blocks, the third lowest.
  std::ranges::nth_element(powers, powers.begin() + powers.size() / 2);
  return powers[powers.size() / 2];
}

// Pass 8000 as the rate when measuring this output, and use tones below 4000 Hz, half that rate. A
// failed decode gives an empty string, which measures as -200 dB.
std::string decode_mono_8k(const fs::path& file) {
  auto out = run_to_completion(hidden_command("ffmpeg")
                                   .arg("-nostdin").arg("-v").arg("error").arg("-i").arg(file.string())
                                   .arg("-ac").arg("1").arg("-ar").arg("8000").arg("-f").arg("s16le").arg("-"));
  if (!out || !out->succeeded()) return {};
  return out->stdout_bytes;
}

}  // namespace wc::testing
