#pragma once
// The analysis of a track and the beat grids of its intro and outro, as the analyzer makes
// them, the store keeps them and the planner and the choice of the next track read them.
// Times are seconds of the track, tempo in beats per minute, levels in dB of mean-square
// power relative to full scale.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wc::automix {

inline constexpr std::int64_t kAnalysisVersion = 1;
inline constexpr std::int64_t kNoKey = -1;

struct AutoMixGrid {
  double start = 0;     // first frame of the window, as a time
  double end = 0;       // end of the window
  double period = 0;    // beat period, between 0.2 and 1.2 s exclusive
  double downbeat = 0;  // a beat that starts a bar
  double strength = 0;  // peak-to-mean ratio of the onset comb
  double jitter = 0;    // weighted RMS deviation of the onsets from the grid
  std::int64_t first_beat = 0;  // beat number of the window's first beat: 0, -1, -2 or -3
  std::vector<float> energy;    // level of every beat from the first one, 0.1 dB steps
  double phase_margin = 0;      // on-beat against off-beat contrast; larger is surer
  std::vector<double> bar_scores;  // bar-start evidence by index in `energy` modulo 4

  bool operator==(const AutoMixGrid&) const = default;
};

struct AutoMixAnalysis {
  std::int64_t version = kAnalysisVersion;
  double duration = 0;
  double bpm = 0;  // 0: no tempo
  double tempo_clarity = 0;
  std::int64_t key = kNoKey;  // 0..11 major, 12..23 minor by tonic pitch class (0 = C)
  double key_clarity = 0;
  double music_start = 0;
  double audible_end = 0;
  double body_level = -70;
  double intro_end = 0;
  std::optional<AutoMixGrid> head;
  std::optional<AutoMixGrid> tail;

  bool operator==(const AutoMixAnalysis&) const = default;
};

struct AnalysisEntry {
  std::string signature;  // "<size>|<mtime ms>" of the file when it was analysed
  double stamp = 0;       // seconds since 1970 when the entry was made
  AutoMixAnalysis analysis;

  bool operator==(const AnalysisEntry&) const = default;
};

// "<size in bytes>|<modification time in ms since 1970>" of a regular file (links followed);
// none when it cannot be read or is no regular file.
std::optional<std::string> automix_file_signature(const std::string& path);

// The precise wall clock in seconds since 1970 (0 before 1970).
double unix_time_secs_f64();

}  // namespace wc::automix
