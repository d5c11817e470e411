// The automix analyzer's accuracy and cost on a synthetic corpus, next to general-purpose
// analysis tools run on the same files in the same run.
//
//   automix_bench [--quick] [--keep DIR] [--cost-only [--runs N] [--seconds S]] [--hash]
//
// --hash prints a digest of every segment feature and of the whole analysis for 24 fixed
// signals (five rates, 20 and 200 s, reads of 65,536 and of 1,000 frames, one with a NaN): a
// change meant to keep the analyzer's values must leave it as it was on the same machine.
//
// Peers (installed by `bash scripts/install-deps.sh --bench`): `aubio tempo` and `aubio beat`
// (aubio-tools), `bpm` (bpm-tools), `soundstretch FILE -bpm` (SoundTouch) and a harness over
// libqm-dsp's key detector built into this program when the library is present. Grooves are
// rendered by mma with fluidsynth (fluid-soundfont-gm); without them that group is left out.
//
// The corpus is made in the run from the recipe below with a fixed seed; no audio is kept:
//   - kick and hat patterns at 60, 70, ... 200 BPM: plain, swung hats, kicks jittered by
//     8 ms with noise at -30 dB, and the plain pattern as a 64 kbit/s MP3;
//   - chord progressions (I-IV-V-I, minor i-iv-V7-i) in all 24 keys over kicks at a random
//     tempo, in tune and detuned by +35 cents;
//   - mma grooves at known tempo and key; every second one is the hold-out set.
// Reported (synthetic-corpus figures): tempo Accuracy1 (within 4 %) and Accuracy2 (also at
// 2x, 3x, 1/2, 1/3), overall and for true tempos of 70-180 BPM; the weighted key score (1
// exact, 0.5 fifth, 0.3 relative, 0.2 parallel); the beat F-measure (70 ms) against the true
// beats inside the grid windows, ours next to `aubio beat`'s; CPU per track on decoded audio.
// Goals: every accuracy figure at least the best peer's; CPU per track below the fastest
// peer's and under 0.25 s for a 4-minute track. Ours and the libqm-dsp harness are timed in
// this process (thread CPU, decoded audio, the allocator set as the application sets it); the
// other peers are programs, timed with their start-up and their own reading of the file.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "automix/analyzer.hpp"
#include "core/memory.hpp"

#if __has_include(<qm-dsp/dsp/keydetection/GetKeyMode.h>) && !defined(WAVECASK_BENCH_NO_QM)
#include <qm-dsp/dsp/keydetection/GetKeyMode.h>
// Switches on qm_key and the "qm-key" entry of main's table of present tools. Without it the
// results still get an empty entry per track, and the table prints the tool as not installed.
#define WAVECASK_BENCH_QM 1
#endif

namespace fs = std::filesystem;

namespace {

// One generator seeded with this passes through drum_items, chord_items and groove_items in turn,
// so an extra draw in an earlier one changes the tempos, keys and noise of all that follow. For
// the same reason --quick gives its chords other tempos than a full run.
constexpr std::uint32_t kSeed = 20261215;
constexpr double kRate = 44100;

// One track with its ground truth. Beats are in seconds from the start of the file, and key stays
// -1 for the drum patterns, which keeps them out of the key figures.
struct Item {
  std::string name;
  std::string group;  // "drums", "chords", "grooves", "grooves hold-out"
  double bpm = 0;
  int key = -1;  // 0..11 major, 12..23 minor
  std::vector<double> beats;
  fs::path file;
};

// What one tool said about one track. An empty bpm or key counts as a miss in the table, because
// the sums are divided by the number of tracks; an empty beat_f leaves the track out of the beat
// mean instead.
struct Result {
  std::optional<double> bpm;
  std::optional<int> key;
  std::optional<double> beat_f;
  double cpu = 0;  // seconds
};

bool quick = false;

// Runs the command through the shell and returns its standard output; cpu receives the user and
// system time of the finished child processes. The exit status is not passed on, so callers judge
// success by the text or by the file that should have appeared.
std::string run_capture(const std::string& command, double& cpu) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // Must come before the second getrusage: RUSAGE_CHILDREN counts children only once they have
    // been waited for, and pclose does that waiting.
    pclose(pipe);
  }
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  return out;
}

bool have(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Writes 16-bit mono PCM at kRate. The integers go out in the machine's byte order, which has to
// be little-endian for a valid WAV file.
void write_wav(const fs::path& path, const std::vector<float>& x) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(x.size() * 2);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make the 36. A 40 s drum track has 1,764,000 samples, so 3,528,000 data
  // bytes.
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1);
  u32(static_cast<std::uint32_t>(kRate)), u32(static_cast<std::uint32_t>(kRate) * 2), u16(2), u16(16);
  out.write("data", 4), u32(bytes);
  for (float v : x) {
    // Kicks, hats and notes are summed without a limit, so the clamp has to come before the cast:
    // converting a float outside the 16-bit range is undefined.
    auto s = static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767);
    out.write(reinterpret_cast<const char*>(&s), 2);
  }
}

// Mixes a decaying sine into x, its frequency term falling from 130 Hz towards 50 Hz. The loop
// stops at the end of x, so a late kick is cut off. t must not be negative, since it is converted
// to an unsigned index.
void add_kick(std::vector<float>& x, double t, double gain) {
  auto first = static_cast<std::size_t>(t * kRate);
  for (std::size_t i = 0; i < static_cast<std::size_t>(0.25 * kRate) && first + i < x.size(); ++i) {
    double s = i / kRate;
    double f = 50 + 80 * std::exp(-s / 0.03);
    x[first + i] += static_cast<float>(gain * 0.5 * std::sin(2 * std::numbers::pi * f * s) * std::exp(-s / 0.08));
  }
}

// Adds a noise burst of up to 50 ms that decays with a 10 ms time constant. Each sample written
// takes a value from the shared generator, so changing the length or the sample rate changes
// everything drawn afterwards.
void add_hat(std::vector<float>& x, double t, double gain, std::mt19937& random) {
  std::normal_distribution<double> noise(0, 1);
  auto first = static_cast<std::size_t>(t * kRate);
  double prev = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(0.05 * kRate) && first + i < x.size(); ++i) {
    double n = noise(random);
    double high = n - prev;  // a crude high-pass
    prev = n;
    x[first + i] += static_cast<float>(gain * 0.05 * high * std::exp(-(i / kRate) / 0.01));
  }
}

void add_note(std::vector<float>& x, double t0, double length, double freq, double gain) {
  auto first = static_cast<std::size_t>(t0 * kRate);
  auto count = static_cast<std::size_t>(length * kRate);
  for (std::size_t i = 0; i < count && first + i < x.size(); ++i) {
    double s = i / kRate;
    // A 20 ms rise and a 50 ms fall keep the note from starting or ending with a click, which
    // would add an onset of its own at each chord change.
    double env = std::min(1.0, s / 0.02) * std::min(1.0, (length - s) / 0.05);
    double v = 0;
    // Four harmonics weighted 1, 1/4, 1/9 and 1/16, so a note carries some energy at pitches other
    // than its own, as an instrument's would.
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * freq * h * s) / (h * h);
    x[first + i] += static_cast<float>(gain * env * v);
  }
}

std::vector<Item> drum_items(const fs::path& dir, std::mt19937& random) {
  std::vector<Item> items;
  const double seconds = 40;
  // The full run makes 15 tempos in four variants, 60 tracks; --quick takes 60, 100, 140 and 180
  // BPM, 16 tracks.
  for (int bpm = 60; bpm <= 200; bpm += quick ? 40 : 10) {
    for (std::string variant : {"plain", "swing", "jitter", "mp3"}) {
      Item item{.name = "drums-" + std::to_string(bpm) + "-" + variant, .group = "drums", .bpm = double(bpm)};
      std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
      std::normal_distribution<double> jitter(0, 0.008);
      const double period = 60.0 / bpm;
      for (int k = 0; k * period + 0.3 < seconds; ++k) {
        double t = 0.1 + k * period;
        // The truth is stored before any jitter is applied, so the jittered variant is scored
        // against the steady pulse and not against the displaced kicks.
        item.beats.push_back(t);
        double at = variant == "jitter" ? t + jitter(random) : t;
        // Every fourth kick is louder, which marks the bar. The lower bound protects add_kick from
        // a negative time, which jitter on the first beat at 0.1 s could produce in principle.
        add_kick(x, std::max(at, 0.0), k % 4 == 0 ? 1.0 : 0.7);
        add_hat(x, t, 1.0, random);
        // The off-beat hat sits halfway between beats, or at 0.66 of the beat when swung: at 120
        // BPM that is 0.33 s after the kick instead of 0.25 s.
        add_hat(x, t + period * (variant == "swing" ? 0.66 : 0.5), 0.6, random);
      }
      if (variant == "jitter") {
        // 0.0316 is the amplitude ratio of -30 dB (10 to the power -30/20).
        std::normal_distribution<double> noise(0, 0.0316 * 0.3);
        for (auto& v : x) v += static_cast<float>(noise(random));
      }
      fs::path wav = dir / (item.name + ".wav");
      write_wav(wav, x);
      item.file = wav;
      if (variant == "mp3") {
        item.file = dir / (item.name + ".mp3");
        double cpu;
        run_capture("ffmpeg -nostdin -v error -y -i '" + wav.string() + "' -b:a 64k '" + item.file.string() + "'", cpu);
        // The MP3 is the track under test, so its WAV source is no longer needed.
        fs::remove(wav);
      }
      items.push_back(std::move(item));
    }
  }
  return items;
}

// Equal temperament with note 69 at 440 Hz. Fractions are allowed, which is how detuning works:
// 69.35 gives about 449 Hz.
double midi_freq(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

std::vector<Item> chord_items(const fs::path& dir, std::mt19937& random) {
  std::vector<Item> items;
  std::uniform_real_distribution<double> tempo(80, 160);
  // All 24 keys, or 0, 5, 10, 15 and 20 with --quick, which still covers both modes. Each key is
  // made twice, in tune and detuned.
  for (int key = 0; key < 24; key += quick ? 5 : 1) {
    // In semitones, so 0.35 is 35 cents. It is added to the notes but not to the true key, which
    // stays the nominal one.
    for (double detune : {0.0, 0.35}) {
      const bool minor = key >= 12;
      const int tonic = key % 12;
      Item item{.name = "chords-" + std::to_string(key) + (detune > 0 ? "-detuned" : ""), .group = "chords",
                .bpm = std::round(tempo(random)), .key = key};
      const double seconds = 32;
      std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
      // Degrees and chord qualities of I-IV-V-I (major) or i-iv-V7-i (minor), two seconds each.
      std::vector<std::vector<int>> chords = minor ? std::vector<std::vector<int>>{{0, 3, 7}, {5, 8, 12}, {7, 11, 14, 17}, {0, 3, 7}}
                                                   : std::vector<std::vector<int>>{{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
      // Sixteen chords of two seconds fill the 32 s, so the four-chord progression is heard four
      // times.
      for (int c = 0; c * 2 < seconds; ++c) {
        const auto& chord = chords[c % 4];
        // chord[0] is the offset of the chord's root from the tonic. For the G chord in C major it
        // is 7: root 55, bass note 43 an octave below, and the chord itself at 67, 71 and 74.
        double root = 48 + tonic + detune + chord[0];
        add_note(x, c * 2.0, 2.0, midi_freq(root - 12), 0.12);
        for (int interval : chord) add_note(x, c * 2.0, 2.0, midi_freq(48 + tonic + detune + 12 + interval), 0.06);
      }
      const double period = 60.0 / item.bpm;
      // These kicks start at 0 s, unlike the drum patterns, whose first beat is at 0.1 s. The 0.3
      // s margin leaves the last kick room to sound.
      for (int k = 0; k * period + 0.3 < seconds; ++k) {
        item.beats.push_back(k * period);
        add_kick(x, k * period, 0.8);
      }
      item.file = dir / (item.name + ".wav");
      write_wav(item.file, x);
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<Item> groove_items(const fs::path& dir, std::mt19937& random) {
  std::vector<Item> items;
  // Returning no items is enough to leave the group out: the final table skips groups without
  // tracks.
  if (!have("mma") || !have("fluidsynth") || !fs::exists("/usr/share/sounds/sf2/FluidR3_GM.sf2")) {
    std::puts("grooves: mma, fluidsynth or the GM sound font missing; left out");
    return items;
  }
  const char* grooves[] = {"8Beat", "50sRock", "BasicRock", "BossaNova", "Ballad", "Folk", "CountrySwing", "JazzRock",
                           "Beguine", "Blues", "Mambo", "FolkRock"};
  const char* names[] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
  std::uniform_int_distribution<int> key_pick(0, 23);
  std::uniform_int_distribution<int> tempo_pick(72, 168);
  int index = 0;
  for (const char* groove : grooves) {
    if (quick && index >= 4) break;
    int key = key_pick(random);
    int bpm = tempo_pick(random);
    bool minor = key >= 12;
    int tonic = key % 12;
    // Names the chord that many semitones above the tonic, wrapping round the octave: in A (9),
    // degree 5 gives 14 % 12 = 2, so D.
    auto chord = [&](int degree, const char* quality) { return std::string(names[(tonic + degree) % 12]) + quality; };
    std::string progression = minor ? chord(0, "m") + "\n" + chord(5, "m") + "\n" + chord(7, "7") + "\n" + chord(0, "m")
                                    : chord(0, "") + "\n" + chord(5, "") + "\n" + chord(7, "") + "\n" + chord(0, "");
    // Alternate grooves form the hold-out set. index moves on only after a groove has been
    // rendered, so a failed one shifts the split for those after it and does not use up the
    // --quick limit of four.
    Item item{.name = std::string("groove-") + groove, .group = index % 2 ? "grooves hold-out" : "grooves", .bpm = double(bpm),
              .key = key};
    fs::path mma = dir / (item.name + ".mma"), mid = dir / (item.name + ".mid");
    {
      // The enclosing block closes the stream, so the whole file is on disk before mma reads it.
      std::ofstream out(mma);
      // mma refuses key signatures that do not exist (Db, Gb minor): minor keys take the sharp
      // names there. The chords keep their flat names, which mma reads either way.
      const char* minor_names[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"};
      out << "Tempo " << bpm << "\nKeySig " << (minor ? minor_names[tonic] : names[tonic]) << (minor ? " minor" : " major")
          << "\nGroove " << groove << "\n";
      for (int bar = 0; bar < 16; ++bar) {
        std::size_t line = bar % 4;
        std::string c = progression.substr(0, progression.find('\n'));
        std::string rest = progression;
        for (std::size_t i = 0; i < line; ++i) rest = rest.substr(rest.find('\n') + 1);
        c = rest.substr(0, rest.find('\n'));
        out << bar + 1 << " " << c << "\n";
      }
    }
    double cpu;
    run_capture("cd '" + dir.string() + "' && mma -f '" + mid.string() + "' '" + mma.string() + "' >/dev/null 2>&1", cpu);
    item.file = dir / (item.name + ".wav");
    run_capture("fluidsynth -ni -q -F '" + item.file.string() + "' -r 44100 /usr/share/sounds/sf2/FluidR3_GM.sf2 '" + mid.string() +
                    "' >/dev/null 2>&1",
                cpu);
    // The rendered file is the sign of success, since run_capture does not report whether mma or
    // fluidsynth failed.
    if (!fs::exists(item.file)) continue;
    const double period = 60.0 / bpm;
    // Sixteen bars of four beats, counted from the start of the file.
    for (int k = 0; k < 64; ++k) item.beats.push_back(k * period);
    items.push_back(std::move(item));
    ++index;
  }
  return items;
}

// Every track comes back from its file through this step, MP3 or WAV alike, so the analyzer, the
// key detector and the inputs written for bpm and soundstretch share the same samples. A failed
// decode gives an empty vector.
std::vector<float> decode_mono(const fs::path& file) {
  double cpu;
  std::string pcm = run_capture("ffmpeg -nostdin -v error -i '" + file.string() + "' -ac 1 -ar 44100 -f f32le -", cpu);
  std::vector<float> x(pcm.size() / 4);
  std::memcpy(x.data(), pcm.data(), x.size() * 4);
  return x;
}

// Serves decoded samples from memory so that no decoding is counted in the analyzer's time. It
// keeps a reference, so the vector must outlive the source; interleaved reads are refused.
class Mono final : public wc::playback::SampleSource {
 public:
  explicit Mono(const std::vector<float>& x) : x_(x) {}
  double sample_rate() const override { return kRate; }
  std::uint64_t frame_count() const override { return x_.size(); }
  std::uint32_t channels() const override { return 1; }
  bool read_interleaved(std::int64_t, std::uint64_t, std::vector<float>&) const override { return false; }
  std::optional<std::vector<float>> read_mono(std::int64_t start, std::uint64_t count) const override {
    // Both ends are limited to the track, so a read across the end comes back short and one beyond
    // it comes back empty rather than as a failure.
    auto from = std::min<std::size_t>(static_cast<std::size_t>(start), x_.size());
    auto to = std::min<std::size_t>(from + count, x_.size());
    return std::vector<float>(x_.begin() + from, x_.begin() + to);
  }

 private:
  const std::vector<float>& x_;
};

// Counts the CPU time of the calling thread alone: waiting is left out, and so is work done on any
// other thread.
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Pairs each estimate with the first unused true beat within 70 ms and combines precision and
// recall. Four estimates that all hit, against five true beats, give precision 1, recall 0.8 and F
// 0.89.
double f_measure(const std::vector<double>& estimated, const std::vector<double>& reference) {
  if (estimated.empty() || reference.empty()) return 0;
  std::vector<bool> used(reference.size(), false);
  std::size_t hits = 0;
  for (double e : estimated) {
    for (std::size_t i = 0; i < reference.size(); ++i) {
      // A true beat can be claimed once, so a doubled estimate lowers precision instead of scoring
      // twice. The corpus's beats are at least 300 ms apart, so an estimate never has two
      // candidates.
      if (!used[i] && std::fabs(reference[i] - e) <= 0.07) {
        used[i] = true;
        ++hits;
        break;
      }
    }
  }
  double p = double(hits) / estimated.size(), r = double(hits) / reference.size();
  // The guard covers the case of no hits, where the formula would divide zero by zero.
  return p + r > 0 ? 2 * p * r / (p + r) : 0;
}

std::vector<double> inside(const std::vector<double>& beats, double from, double to) {
  std::vector<double> out;
  for (double b : beats) {
    if (b >= from && b <= to) out.push_back(b);
  }
  return out;
}

// Mean F-measure over the analysis's grid windows, for `estimated` beats (ours: the grid's).
std::optional<double> window_f(const wc::automix::AutoMixAnalysis& a, const Item& item, const std::vector<double>* other) {
  // The head and tail windows count equally, whatever their lengths; a window the analysis did not
  // find is skipped.
  double sum = 0;
  int windows = 0;
  for (const auto* g : {&a.head, &a.tail}) {
    if (!*g) continue;
    const auto& grid = **g;
    std::vector<double> ours;
    // Steps whole periods from the downbeat to the first beat at or after the window's start,
    // whichever side the downbeat lies on. With downbeat 10.2, start 9.0 and period 0.5 the
    // quotient is -2.4, rounded up to -2, so the first beat is 9.2.
    for (double t = grid.downbeat + std::ceil((grid.start - grid.downbeat) / grid.period) * grid.period; t <= grid.end; t += grid.period) {
      ours.push_back(t);
    }
    auto truth = inside(item.beats, grid.start, grid.end);
    // Another tool's beats are cut to the same window as the truth, so beats it reports elsewhere
    // neither help nor harm it.
    sum += f_measure(other ? inside(*other, grid.start, grid.end) : ours, truth);
    ++windows;
  }
  if (!windows) return std::nullopt;
  return sum / windows;
}

#ifdef WAVECASK_BENCH_QM
std::optional<int> qm_key(const std::vector<float>& x, double& cpu) {
  double start = thread_cpu();
  // Created inside the timed span, so the detector's set-up counts towards its cost as the
  // analyzer's own does.
  GetKeyMode detector(static_cast<int>(kRate), 440.0f, 10, 10);
  const unsigned block = detector.getBlockSize(), hop = detector.getHopSize();
  std::vector<double> frame(block);
  std::map<int, int> votes;
  // Overlapping blocks, each casting one vote for a key. A last partial block is dropped, and a
  // track shorter than one block yields no vote and so no key.
  for (std::size_t at = 0; at + block <= x.size(); at += hop) {
    for (unsigned i = 0; i < block; ++i) frame[i] = x[at + i];
    ++votes[detector.process(frame.data())];
  }
  cpu = thread_cpu() - start;
  int best = 0, count = -1;
  for (auto [k, n] : votes) {
    // The map is ordered by key and the comparison is strict, so a tie goes to the lower key
    // number.
    if (n > count) best = k, count = n;
  }
  // The detector numbers keys from 1, while Item uses 0 to 11 for major and 12 to 23 for minor.
  // Anything outside 1 to 24 winning the vote means no answer.
  if (best < 1 || best > 24) return std::nullopt;
  // 1..12 major and 13..24 minor, from C.
  return best <= 12 ? best - 1 : 12 + (best - 13);
}
#endif

// The number at the start of the last line that holds `marker` ("120.16 bpm").
double parse_number_before(const std::string& text, const std::string& marker) {
  // Searches from the end, so of several matching lines the last one counts. Without the marker
  // the result is NAN, which the caller filters with isfinite.
  auto at = text.rfind(marker);
  if (at == std::string::npos) return NAN;
  auto line = text.rfind('\n', at);
  return std::atof(text.c_str() + (line == std::string::npos ? 0 : line + 1));
}

double key_score(int truth, std::optional<int> estimate) {
  if (!estimate || truth < 0) return 0;
  int e = *estimate;
  if (e == truth) return 1;
  bool tm = truth >= 12, em = e >= 12;
  int tt = truth % 12, et = e % 12;
  // Same mode and a fifth apart in either direction: for C major both G (7 - 0) and F (0 - 5 + 12)
  // give 7.
  if (tm == em && ((et - tt + 12) % 12 == 7 || (tt - et + 12) % 12 == 7)) return 0.5;
  // The relative minor lies nine semitones above the major tonic, so C major matches A minor. The
  // next line is the same relation seen from the minor side, three semitones up.
  if (!tm && em && et == (tt + 9) % 12) return 0.3;
  if (tm && !em && et == (tt + 3) % 12) return 0.3;
  if (tm != em && tt == et) return 0.2;
  return 0;
}

// For a true tempo of 120 BPM this accepts 115.2 to 124.8.
bool accuracy1(double truth, std::optional<double> e) { return e && std::fabs(*e - truth) <= 0.04 * truth; }
bool accuracy2(double truth, std::optional<double> e) {
  if (!e) return false;
  for (double f : {1.0, 2.0, 3.0, 0.5, 1.0 / 3}) {
    // The tolerance scales with the multiple: at a true 120 BPM, the half tempo is accepted from
    // 57.6 to 62.4. The factor 1 is in the list, so whatever passes accuracy1 passes here too.
    if (std::fabs(*e - truth * f) <= 0.04 * truth * f) return true;
  }
  return false;
}

// The cost of a 4-minute track (or one of `seconds`), the best of `runs` runs (more of them
// for a profiler).
void report_cost(int runs, double seconds = 240) {
  {
    // A generator of its own makes this signal the same after a full corpus run and with
    // --cost-only.
    std::mt19937 r(kSeed);
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
    for (int k = 0; k * 0.5 < seconds - 1; ++k) {
      add_kick(x, k * 0.5, 1);
      add_hat(x, k * 0.5 + 0.25, 0.6, r);
    }
    Mono source(x);
    double best = INFINITY;
    for (int run = 0; run < runs; ++run) {
      double start = thread_cpu();
      auto a = wc::automix::automix_analyze(source);
      // The minimum is kept because disturbance from the rest of the machine can only add time.
      best = std::min(best, thread_cpu() - start);
      if (!a) std::puts("no analysis of the 4-minute track");
    }
    if (seconds == 240) {
      std::printf("\nOurs on a 4-minute track (decoded, 44.1 kHz): %.3f s CPU (goal: under 0.25 s)\n", best);
    } else {
      std::printf("\nOurs on a %.0f s track (decoded, 44.1 kHz): %.4f s CPU\n", seconds, best);
    }
  }
}


// FNV-1a over the bytes of the analyzer's features and results.
struct Digest {
  std::uint64_t value = 1469598103934665603ull;
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // The value depends on the order of the bytes, so the sequence of add calls is part of the
    // digest: reordering them changes the result even if the analysis is the same.
    for (std::size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
  template <class T>
  void add(const T& v) {
    // Hashes the object's raw bytes, so it suits plain values without padding or pointers, whose
    // bytes could differ between runs.
    bytes(&v, sizeof v);
  }
  template <class T>
  void add(const std::vector<T>& v) {
    // The length goes in first so that neighbouring vectors cannot blur into each other: {1, 2},
    // {3} and {1}, {2, 3} hold the same elements but give different digests.
    add(v.size());
    bytes(v.data(), v.size() * sizeof(T));
  }
  void add(const wc::automix::AutoMixGrid& g) {
    // Fields are added one at a time, which keeps any padding of the struct out. A new grid field
    // affects the digest only once it is listed here.
    for (double v : {g.start, g.end, g.period, g.downbeat, g.strength, g.jitter, g.phase_margin}) add(v);
    add(g.first_beat), add(g.energy), add(g.bar_scores);
  }
};

// Returns at most `piece` frames per read, as a decoder's short reads would.
class PieceSource final : public wc::playback::SampleSource {
 public:
  PieceSource(const std::vector<float>& x, double rate, std::uint64_t piece) : x_(x), rate_(rate), piece_(piece) {}
  double sample_rate() const override { return rate_; }
  std::uint64_t frame_count() const override { return x_.size(); }
  std::uint32_t channels() const override { return 1; }
  bool read_interleaved(std::int64_t, std::uint64_t, std::vector<float>&) const override { return false; }
  std::optional<std::vector<float>> read_mono(std::int64_t start, std::uint64_t count) const override {
    auto from = std::min<std::size_t>(static_cast<std::size_t>(start), x_.size());
    // A read is cut to piece_ frames even when more are left, so the reader has to go on from
    // where the returned samples end. With 1,000, a request for 65,536 frames brings back 1,000.
    auto to = std::min<std::size_t>(from + std::min(count, piece_), x_.size());
    return std::vector<float>(x_.begin() + from, x_.begin() + to);
  }

 private:
  const std::vector<float>& x_;
  double rate_;
  std::uint64_t piece_;
};

// Kicks and hats at 123 BPM with every fourth kick louder, a chord on top, 1.5 s of silence
// before and a fade over the last 8 s.
std::vector<float> hash_signal(double rate, double seconds, bool with_nan) {
  // Seeded afresh on each call, so a signal depends on the arguments alone and not on which cases
  // came before.
  std::mt19937 random(kSeed);
  std::normal_distribution<double> noise(0, 1);
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  const double period = 60.0 / 123;
  for (int k = 0; 1.5 + k * period < seconds - 0.3; ++k) {
    const double t = 1.5 + k * period;
    const auto first = static_cast<std::size_t>(t * rate);
    const double gain = k % 4 == 0 ? 1.0 : 0.6;
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.2 * rate) && first + i < x.size(); ++i) {
      const double s = i / rate;
      x[first + i] += static_cast<float>(gain * 0.4 * std::sin(2 * std::numbers::pi * (50 + 80 * std::exp(-s / 0.03)) * s) *
                                         std::exp(-s / 0.08));
    }
    const auto hat = static_cast<std::size_t>((t + period / 2) * rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.04 * rate) && hat + i < x.size(); ++i) {
      x[hat + i] += static_cast<float>(0.03 * noise(random) * std::exp(-(i / rate) / 0.01));
    }
  }
  const double chord[] = {261.63, 329.63, 392.0, 130.81};
  for (std::size_t i = static_cast<std::size_t>(1.5 * rate); i < x.size(); ++i) {
    const double s = i / rate;
    double v = 0;
    for (double f : chord) v += std::sin(2 * std::numbers::pi * f * s) + 0.3 * std::sin(4 * std::numbers::pi * f * s);
    // The fade scales the chord and leaves kicks and hats at full level. In a 20 s signal it
    // begins at 12 s and reaches one half at 16 s.
    x[i] += static_cast<float>(0.03 * v * std::min(1.0, (seconds - s) / 8));
  }
  // One sample, 10 s in, which even the shortest signal of 20 s contains.
  if (with_nan) x[static_cast<std::size_t>(10 * rate)] = NAN;
  return x;
}

void report_hash() {
  Digest all;
  int index = 0;
  // The negative rate is a marker for the NaN case and not a rate: its absolute value is used for
  // the audio. Six entries, two lengths and two read sizes make the 24 cases.
  for (double rate : {11025.0, 22050.0, 44100.0, 48000.0, 96000.0, -44100.0}) {
    for (double seconds : {20.0, 200.0}) {
      const auto x = hash_signal(std::fabs(rate), seconds, rate < 0);
      for (std::uint64_t piece : {65536u, 1000u}) {
        PieceSource source(x, std::fabs(rate), piece);
        Digest one;
        // The features are hashed as well as the results, so a change in an intermediate value
        // shows even where the final tempo and key stay the same.
        if (auto input = wc::automix::analysis_input(source)) {
          one.add(input->duration);
          for (const auto& s : input->segments) {
            one.add(s.onset), one.add(s.bass), one.add(s.energy), one.add(s.chroma);
            for (double v : {s.frame_t0, s.hop, s.chroma_t0, s.chroma_hop}) one.add(v);
          }
          one.add(input->pitch);
        }
        if (auto a = wc::automix::automix_analyze(source)) {
          for (double v : {a->duration, a->bpm, a->tempo_clarity, a->key_clarity, a->music_start, a->audible_end,
                           a->body_level, a->intro_end}) {
            one.add(v);
          }
          one.add(a->version), one.add(a->key);
          for (const auto* g : {&a->head, &a->tail}) {
            // Records presence before content, so an analysis with just a head grid cannot hash
            // like one with just a tail grid.
            one.add(g->has_value());
            if (*g) one.add(**g);
          }
          std::printf("  case %2d: %6.0f Hz %s%3.0f s, reads of %5llu: %.2f BPM, key %lld  %016llx\n", ++index,
                      std::fabs(rate), rate < 0 ? "(NaN) " : "", seconds, static_cast<unsigned long long>(piece), a->bpm,
                      static_cast<long long>(a->key), static_cast<unsigned long long>(one.value));
        } else {
          std::printf("  case %2d: no analysis  %016llx\n", ++index, static_cast<unsigned long long>(one.value));
        }
        // Adds each case's digest, also where there was no analysis, so the total depends on every
        // case and on their order.
        all.add(one.value);
      }
    }
  }
  std::printf("Analysis digest over %d cases: %016llx\n", index, static_cast<unsigned long long>(all.value));
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the corpus and the analysis allocate anything, so their memory use and timings
  // fall under this setting.
  wc::limit_allocator_slack();  // the allocator as the application sets it
  fs::path keep;
  bool cost_only = false;
  bool hash_only = false;
  int runs = 3;
  double seconds = 240;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") quick = true;
    if (std::string(argv[i]) == "--cost-only") cost_only = true;
    if (std::string(argv[i]) == "--hash") hash_only = true;
    // At least one run, since with none the best time would stay infinite.
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    // Text that is not a number reads as 0 and becomes 3 s. The lower limit also keeps
    // report_cost's beat loop, which ends a second before the track does, from being empty.
    if (std::string(argv[i]) == "--seconds" && i + 1 < argc) seconds = std::clamp(std::atof(argv[++i]), 3.0, 3600.0);
    if (std::string(argv[i]) == "--keep" && i + 1 < argc) keep = argv[++i];
  }
  // Answered before any directory is made, because the hash signals live in memory.
  if (hash_only) {
    report_hash();
    return 0;
  }
  fs::path dir = keep.empty() ? fs::temp_directory_path() / ("automix-bench-" + std::to_string(::getpid())) : keep;
  fs::create_directories(dir);
  std::mt19937 random(kSeed);
  if (cost_only) {
    report_cost(runs, seconds);
    return 0;
  }
  std::puts("Making the corpus (synthetic; fixed seed)...");
  // The order of these three calls is part of the corpus, as they draw from the same generator.
  std::vector<Item> items = drum_items(dir, random);
  for (auto& i : chord_items(dir, random)) items.push_back(std::move(i));
  for (auto& i : groove_items(dir, random)) items.push_back(std::move(i));

  const std::vector<std::string> tools = {"ours", "aubio", "bpm", "soundstretch", "qm-key"};
  std::map<std::string, bool> present = {{"ours", true}, {"aubio", have("aubio")}, {"bpm", have("bpm")},
                                         {"soundstretch", have("soundstretch")}, {"qm-key", false}};
#ifdef WAVECASK_BENCH_QM
  present["qm-key"] = true;
#endif
  std::map<std::string, std::vector<Result>> results;
  double audio_seconds = 0;
  // Each tool adds exactly one Result per track, an empty one if it is absent, so results[tool][i]
  // belongs to items[i]. The table further down relies on this.
  for (const auto& item : items) {
    auto x = decode_mono(item.file);
    audio_seconds += x.size() / kRate;
    Mono source(x);
    Result ours;
    double start = thread_cpu();
    auto a = wc::automix::automix_analyze(source);
    ours.cpu = thread_cpu() - start;
    if (a) {
      // A tempo of zero or less, like a key outside 0 to 23, is taken as no answer.
      if (a->bpm > 0) ours.bpm = a->bpm;
      if (a->key >= 0 && a->key <= 23) ours.key = static_cast<int>(a->key);
      ours.beat_f = window_f(*a, item, nullptr);
    }
    results["ours"].push_back(ours);

    Result aubio;
    if (present["aubio"]) {
      double cpu1 = 0, cpu2 = 0;
      auto tempo = run_capture("aubio tempo -i '" + item.file.string() + "' 2>/dev/null", cpu1);
      double bpm = parse_number_before(tempo, "bpm");
      if (std::isfinite(bpm) && bpm > 0) aubio.bpm = bpm;
      auto beat_text = run_capture("aubio beat -i '" + item.file.string() + "' 2>/dev/null", cpu2);
      std::vector<double> beats;
      // Collects every number in the output. Where strtod finds none, the pointer moves on by one
      // character, which gets past stray text and the final newline; the string's terminating zero
      // ends the loop.
      for (char* p = beat_text.data(); *p;) {
        char* end;
        double v = std::strtod(p, &end);
        if (end == p) {
          ++p;
          continue;
        }
        beats.push_back(v);
        p = end;
      }
      // The grid windows come from our analysis, so without one there is nothing to score these
      // beats against.
      if (a) aubio.beat_f = window_f(*a, item, &beats);
      // The cost is that of the tempo command; the separate beat run is not counted.
      aubio.cpu = cpu1;
    }
    results["aubio"].push_back(aubio);

    Result bpm_tool;
    if (present["bpm"]) {
      fs::path raw = dir / "decoded.f32";
      {
        // The block closes the stream before the program reads the file. The same name is used for
        // each track, so one raw copy exists at a time.
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
      }
      auto text = run_capture("bpm < '" + raw.string() + "' 2>/dev/null", bpm_tool.cpu);
      double v = std::atof(text.c_str());
      if (v > 0) bpm_tool.bpm = v;
    }
    results["bpm"].push_back(bpm_tool);

    Result stretch;
    if (present["soundstretch"]) {
      fs::path wav = dir / "decoded.wav";
      write_wav(wav, x);
      auto text = run_capture("soundstretch '" + wav.string() + "' -bpm 2>&1", stretch.cpu);
      auto at = text.find("Detected BPM rate");
      if (at != std::string::npos) {
        // 17 is the length of the searched phrase; atof then skips the blanks before the number.
        double v = std::atof(text.c_str() + at + 17);
        if (v > 0) stretch.bpm = v;
      }
    }
    results["soundstretch"].push_back(stretch);

    Result qm;
#ifdef WAVECASK_BENCH_QM
    qm.key = qm_key(x, qm.cpu);
#endif
    results["qm-key"].push_back(qm);
    std::printf("  %-26s truth %6.1f BPM key %2d | ours %6.1f key %2d F %.2f | aubio %6.1f bpm %6.1f stretch %6.1f qm %2d\n",
                item.name.c_str(), item.bpm, item.key, ours.bpm.value_or(0), ours.key.value_or(-1), ours.beat_f.value_or(0),
                aubio.bpm.value_or(0), bpm_tool.bpm.value_or(0), stretch.bpm.value_or(0), qm.key.value_or(-1));
  }

  std::printf("\nSynthetic-corpus figures: %zu tracks, %.0f s of audio\n", items.size(), audio_seconds);
  std::vector<std::string> groups = {"all", "drums", "chords", "grooves", "grooves hold-out"};
  std::printf("%-13s %-17s %8s %8s %8s %8s %8s %8s %10s\n", "tool", "group", "Acc1", "Acc2", "Acc1 70+", "Acc2 70+", "key", "beat F",
              "CPU/track");
  for (const auto& tool : tools) {
    if (!present[tool]) {
      std::printf("%-13s not installed\n", tool.c_str());
      continue;
    }
    for (const auto& group : groups) {
      int n = 0, n_range = 0, keyed = 0, beat_n = 0;
      double a1 = 0, a2 = 0, r1 = 0, r2 = 0, key = 0, beat = 0, cpu = 0;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (group != "all" && item.group != group) continue;
        const auto& r = results[tool][i];
        ++n;
        cpu += r.cpu;
        a1 += accuracy1(item.bpm, r.bpm);
        a2 += accuracy2(item.bpm, r.bpm);
        // The range for the "70+" columns, both ends included. They have their own count, so
        // slower and faster tracks do not count as misses there.
        if (item.bpm >= 70 && item.bpm <= 180) {
          ++n_range;
          r1 += accuracy1(item.bpm, r.bpm);
          r2 += accuracy2(item.bpm, r.bpm);
        }
        if (item.key >= 0) {
          ++keyed;
          key += key_score(item.key, r.key);
        }
        if (r.beat_f) {
          ++beat_n;
          beat += *r.beat_f;
        }
      }
      // Skips the groove rows when no groove was rendered.
      if (!n) continue;
      // Gives NAN when there is nothing to divide by, so a group without keyed tracks shows "nan"
      // and not a misleading 0 %.
      auto pct = [](double v, int d) { return d ? 100.0 * v / d : NAN; };
      // The key detector gives no tempo, so its tempo columns show "nan"; the key column is
      // likewise filled just for the analyzer and this detector.
      bool tempo_tool = tool != "qm-key";
      std::printf("%-13s %-17s %7.1f%% %7.1f%% %7.1f%% %7.1f%% %7.1f%% %7.1f%% %9.4fs\n", tool.c_str(), group.c_str(),
                  tempo_tool ? pct(a1, n) : NAN, tempo_tool ? pct(a2, n) : NAN, tempo_tool ? pct(r1, n_range) : NAN,
                  tempo_tool ? pct(r2, n_range) : NAN, tool == "ours" || tool == "qm-key" ? pct(key, keyed) : NAN,
                  beat_n ? 100.0 * beat / beat_n : NAN, cpu / n);
    }
  }
  report_cost(3);
  // A directory named with --keep stays with its corpus; the temporary one is deleted with
  // everything in it.
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
