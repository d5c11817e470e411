// The crossfade planner: block levels, the body level, segments of audible music, the tail and
// head measurements and their cache.
#include "automix/crossfade.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <variant>

#include "automix/plan_request.hpp"
#include "playback/sample_source.hpp"

namespace wc::automix {
namespace {

// Turns a pair of tracks into a fade plan by reducing decoded samples to one dB value per block
// and reasoning on those lists. plan_crossfade asks for the outgoing tail first and the incoming
// head second; both look in a mutex-guarded cache, decode on a miss, estimate a body level and
// derive from it a silence floor and a loudness bar. The window then widens in steps until a
// segment passes that bar. Block indexes become seconds by multiplying by the block length and
// adding the window's start, so a level list must stay aligned with the frame it was read from.
constexpr double kBlockSeconds = 0.05;
constexpr float kSilentLevel = -120;
constexpr std::uint64_t kBlocksPerRead = 64;
constexpr double kTailWindow = 30;
constexpr double kHeadWindow = 15;
constexpr double kWidestWindow = 180;
constexpr double kMinTrack = 6;
constexpr double kMinFade = 0.5;
constexpr double kMaxFade = 30;

// The cut at 1e-12 is exactly -120 dB, so the scale meets the silent value without a jump, and
// log10 never sees zero.
float level_of(double mean_square) {
  return mean_square > 1e-12 ? static_cast<float>(10 * std::log10(mean_square)) : kSilentLevel;
}

// The floor follows the track's own loudness within limits: a body of -10 dB gives -45, a body of
// -5 gives -42 instead of -40, and a body of -70 gives -60.
float silence_floor(float body) { return std::clamp(body - 35.0f, -60.0f, -42.0f); }

// A segment counts as clearly audible music when it is loud or long.
bool qualifies(const LevelSegment& segment, float loud) {
  // Four seconds are 80 blocks, bridged gaps included. The length rule lets a long quiet passage
  // count, while a short faint noise fails both tests.
  return segment.peak >= loud || segment.seconds() >= 4;
}

bool any_qualifies(const std::vector<LevelSegment>& segments, float loud) {
  return std::any_of(segments.begin(), segments.end(), [&](const auto& s) { return qualifies(s, loud); });
}

std::uint64_t frames_of(double seconds, double rate) { return static_cast<std::uint64_t>(std::floor(seconds * rate)); }

// Levels of the 8 s around the middle of a track longer than 45 s.
std::vector<float> middle_levels(const playback::SampleSource& source, double duration, double rate,
                                 std::uint64_t block) {
  // The middle sample only feeds the body level, so a long quiet ending or intro does not pass for
  // the track's normal loudness. A 200 s track is sampled from 96 s to 104 s; shorter tracks add
  // nothing.
  if (duration <= 45) return {};
  auto first = frames_of(duration / 2 - 4, rate);
  return block_levels(source, first, first + frames_of(8, rate), block);
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The cache of measurements: "tail|<signature>" and "head|<signature>".
struct CrossfadeCache {
  std::mutex mutex;
  std::map<std::string, std::variant<CrossfadeTail, CrossfadeHead>> entries;
};

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe. Its contents still need the mutex.
CrossfadeCache& cache() {
  static CrossfadeCache instance;
  return instance;
}

// Returns a copy made under the lock, so a later clear cannot invalidate it. A missing key or an
// entry of the other kind counts as a miss.
template <class T>
std::optional<T> cached(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = c.entries.find(*key);
  if (found == c.entries.end()) return std::nullopt;
  if (auto* value = std::get_if<T>(&found->second)) return *value;
  return std::nullopt;
}

// The lock is not held during decoding, so two threads may measure the same file at once; the
// later store replaces the earlier one. A full map is emptied before the insert, which keeps the
// size within the limit without tracking age.
template <class T>
void remember(const std::optional<std::string>& key, const T& value) {
  if (!key) return;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.entries.size() >= kCrossfadeCacheLimit) c.entries.clear();
  c.entries.insert_or_assign(*key, value);
}

// Without a signature there is no key, and both lookup and store then do nothing: the measurement
// still runs, just uncached.
std::optional<std::string> cache_key(std::string_view kind, const std::string& path) {
  auto signature = audio_file_signature(path);
  if (!signature) return std::nullopt;
  return std::string(kind) + "|" + *signature;
}

// Whether the levels before the mix end sink steadily by 9 dB or more from about the body
// level: a least-squares line over 161 blocks that falls with r² of at least 0.7.
bool fades_out_by_itself(const std::vector<float>& levels, double mix_end, double window_start, float body) {
  // A radius of 10 averages up to 21 blocks, about one second, so single beats do not spoil the
  // line fit.
  auto smooth = smooth_levels(levels, 10);
  double position = std::floor((mix_end - window_start) / kBlockSeconds);
  // The run ends just before block n and reaches back 161 blocks, about 8 s, so it needs that much
  // history inside the list. The negated comparison also turns away NaN.
  if (!(position >= 162) || position > static_cast<double>(smooth.size())) return false;
  auto n = static_cast<std::size_t>(position);
  constexpr std::size_t kSpan = 161;
  const float* run = smooth.data() + (n - kSpan);
  double first = 0;
  double last = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    first += run[i];
    last += run[kSpan - 10 + i];
  }
  first /= 10;
  last /= 10;
  // The ends are compared as averages of 10 blocks each. With a body of -14 dB, a run from -16 to
  // -27 passes: it starts above -26 and drops 11 dB. A run that starts at -30 is already too quiet
  // to count as a fade from the body.
  if (first < body - 12.0 || first - last < 9) return false;
  double mean_x = (kSpan - 1) / 2.0;
  double mean_y = 0;
  for (std::size_t i = 0; i < kSpan; ++i) mean_y += run[i];
  mean_y /= kSpan;
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < kSpan; ++i) {
    double dx = static_cast<double>(i) - mean_x;
    double dy = run[i] - mean_y;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  if (sxx == 0 || syy == 0) return false;
  // A negative sxy means a falling slope. The quotient is r², which rejects a sudden drop or an
  // uneven decline even when both ends differ enough.
  return sxy < 0 && sxy * sxy / (sxx * syy) >= 0.7;
}

// A complete decode and the numbers both measurements start from.
struct DecodedForLevels {
  std::shared_ptr<const playback::SampleSource> source;
  std::uint64_t total = 0;
  double rate = 0;
  double duration = 0;
  std::uint64_t block = 0;  // frames per block
};

// Times are computed from the rate the source reports, not the rate asked for. An empty source or
// a rate not above zero gives no result, which protects the division below. At 44100 Hz a block is
// 2205 frames.
std::optional<DecodedForLevels> decode_for_levels(const PlanDecode& decode, const std::string& path,
                                                  std::uint32_t rate, const std::function<bool()>& give_up) {
  auto source = decode(path, rate, give_up);
  if (!source) return std::nullopt;
  std::uint64_t total = source->frame_count();
  double sr = source->sample_rate();
  if (total == 0 || !(sr > 0)) return std::nullopt;
  return DecodedForLevels{source, total, sr, static_cast<double>(total) / sr, frames_of(kBlockSeconds, sr)};
}

}  // namespace

// Both ends are inclusive, hence the added one: a segment with first equal to last lasts 0.05 s.
double LevelSegment::seconds() const { return static_cast<double>(last - first + 1) * kBlockSeconds; }

std::vector<float> block_levels(const playback::SampleSource& source, std::uint64_t first, std::uint64_t end,
                                std::uint64_t block_frames) {
  std::vector<float> levels;
  if (block_frames == 0 || end <= first) return levels;
  std::vector<float> samples;
  auto channels = std::max<std::uint32_t>(source.channels(), 1);
  std::uint64_t position = first;
  while (position < end) {
    // Reads are whole multiples of a block except at the end of the range, so block edges stay on
    // one grid counted from `first` across reads.
    auto count = std::min(end - position, kBlocksPerRead * block_frames);
    // A failed read ends the loop but keeps the levels gathered so far, so the list can be shorter
    // than the range suggests.
    if (!source.read_interleaved(static_cast<std::int64_t>(position), count, samples) || samples.size() < 2) break;
    std::uint64_t got = samples.size() / channels;
    for (std::uint64_t block = 0; block * block_frames < got; ++block) {
      std::uint64_t from = block * block_frames;
      std::uint64_t frames = std::min(block_frames, got - from);
      // With 2205-frame blocks, a remainder of 1102 frames is dropped and one of 1103 is kept and
      // averaged over its own length.
      if (frames < block_frames && frames * 2 <= block_frames) break;
      double sum = 0;
      for (std::uint32_t channel = 0; channel < std::min<std::uint32_t>(channels, 2); ++channel) {
        float partial = 0;
        for (std::uint64_t f = from; f < from + frames; ++f) {
          float v = samples[f * channels + channel];
          partial += v * v;
        }
        sum += partial;
      }
      // A mono source stands for two equal channels.
      if (channels == 1) sum *= 2;
      levels.push_back(level_of(sum / (2.0 * static_cast<double>(frames))));
    }
    // After a short read the next position would no longer fall on a block edge, so reading stops
    // here.
    if (got < count) break;
    position += got;
  }
  return levels;
}

// Takes its list by value because it filters and sorts it. With 100 levels left the index is 90;
// with a single one it is 0.
float body_level(std::vector<float> levels) {
  std::erase_if(levels, [](float level) { return !(level > -70.0f); });
  if (levels.empty()) return -70;
  std::sort(levels.begin(), levels.end());
  auto index = std::min(static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(levels.size()))),
                        levels.size() - 1);
  return levels[index];
}

// Averages power rather than decibels, so loud blocks dominate: 0 dB next to -120 dB gives about
// -3 dB, not -60. Near either end the window shrinks and the divisor shrinks with it.
std::vector<float> smooth_levels(const std::vector<float>& levels, std::size_t radius) {
  std::vector<double> power(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) power[i] = std::pow(10.0, levels[i] / 10.0);
  std::vector<float> out(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    std::size_t lo = i >= radius ? i - radius : 0;
    std::size_t hi = std::min(i + radius, levels.size() - 1);
    double sum = 0;
    for (std::size_t j = lo; j <= hi; ++j) sum += power[j];
    out[i] = level_of(sum / static_cast<double>(hi - lo + 1));
  }
  return out;
}

std::vector<LevelSegment> level_segments(const std::vector<float>& levels, float threshold) {
  std::vector<LevelSegment> segments;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!(levels[i] > threshold)) continue;
    // The distance is measured between loud blocks. After a loud block 10, block 25 still extends
    // the segment across 14 quiet ones, while block 26 opens a new segment.
    if (!segments.empty() && i - segments.back().last < 16) {
      segments.back().last = i;
      segments.back().peak = std::max(segments.back().peak, levels[i]);
    } else {
      segments.push_back({i, i, levels[i]});
    }
  }
  return segments;
}

std::optional<CrossfadeTail> crossfade_tail(const PlanDecode& decode, const std::string& path, std::uint32_t rate,
                                            const std::function<bool()>& give_up) {
  auto key = cache_key("tail", path);
  if (auto hit = cached<CrossfadeTail>(key)) return hit;
  auto track = decode_for_levels(decode, path, rate, give_up);
  if (!track) return std::nullopt;
  const auto& [source, total, sr, duration, block] = *track;
  std::uint64_t step = frames_of(kTailWindow, sr);

  std::uint64_t start = total > step ? total - step : 0;
  auto levels = block_levels(*source, start, total, block);
  // The body level, and with it the floor and the loudness bar, is fixed here from the first
  // window; widening below changes only the levels they are compared with.
  float body = body_level(joined(levels, middle_levels(*source, duration, sr, block)));
  float floor = silence_floor(body);
  float loud = body - 15;
  auto smooth = smooth_levels(levels, 2);
  // Goes back another 30 s at a time, for example past a long silence at the end, until something
  // qualifies, the track's start is reached or the window spans 180 s.
  while (!any_qualifies(level_segments(smooth, floor), loud)) {
    if (start == 0 || static_cast<double>(total - start) / sr >= kWidestWindow) break;
    std::uint64_t earlier = start > step ? start - step : 0;
    // Earlier blocks go in front and `start` moves with them, so index 0 still stands for `start`
    // when indexes are turned into times.
    levels = joined(block_levels(*source, earlier, start, block), levels);
    start = earlier;
    smooth = smooth_levels(levels, 2);
  }
  auto segments = level_segments(smooth, floor);
  // Nothing rises above the floor, so there is no end to mix from. This result is not cached, and
  // a later call decodes again.
  if (segments.empty()) return std::nullopt;
  // Searches from the back for the last qualifying segment, which skips short faint sounds after
  // the music. If none qualifies, the last segment of any kind is used.
  auto chosen = std::find_if(segments.rbegin(), segments.rend(), [&](const auto& s) { return qualifies(s, loud); });
  std::size_t j = chosen != segments.rend() ? chosen->last : segments.back().last;

  std::size_t u = j;
  // Smoothing over two blocks to each side can shift the edge by as much, so the raw levels from j
  // + 2 down to j - 2 settle it. The decrement inside the condition lets the unsigned index reach
  // 0 without wrapping in the body.
  for (std::size_t i = std::min(j + 2, levels.size() - 1) + 1; i-- > (j >= 2 ? j - 2 : 0);) {
    if (levels[i] > floor) {
      u = i;
      break;
    }
  }
  double t0 = static_cast<double>(start) / sr;
  // The end of block u plus a 0.05 s margin, capped at the duration. With a window starting at 170
  // s and u = 579, that is 199.05 s.
  double audible_end = std::min(duration, std::min(duration, t0 + static_cast<double>(u + 1) * kBlockSeconds) + 0.05);
  // A body of -14 dB puts this bar at -38. For a body below -36 the floor of -60 is the higher of
  // the two and takes over.
  float loud_end_level = std::max(body - 24.0f, floor);
  double loud_end = audible_end;
  for (std::size_t k = j + 1; k-- > 0;) {
    if (smooth[k] > loud_end_level) {
      loud_end = std::min(audible_end, std::min(duration, t0 + static_cast<double>(k + 1) * kBlockSeconds) + 0.15);
      break;
    }
  }
  // A quiet ending may be mixed over, but at most its last 10 s: with an audible end at 199.05 s
  // and a loud end at 180 s, the mix ends at 189.05 s.
  double mix_end = std::max(loud_end, audible_end - 10);
  CrossfadeTail tail{duration, audible_end, mix_end, body, floor, fades_out_by_itself(levels, mix_end, t0, body)};
  remember(key, tail);
  return tail;
}

std::optional<CrossfadeHead> crossfade_head(const PlanDecode& decode, const std::string& path, std::uint32_t rate,
                                            const std::function<bool()>& give_up) {
  auto key = cache_key("head", path);
  if (auto hit = cached<CrossfadeHead>(key)) return hit;
  auto track = decode_for_levels(decode, path, rate, give_up);
  if (!track) return std::nullopt;
  const auto& [source, total, sr, duration, block] = *track;
  std::uint64_t step = frames_of(kHeadWindow, sr);

  std::uint64_t end = std::min(step, total);
  auto levels = block_levels(*source, 0, end, block);
  float body = body_level(joined(levels, middle_levels(*source, duration, sr, block)));
  float floor = silence_floor(body);
  float loud = body - 15;
  auto smooth = smooth_levels(levels, 2);
  // Widens forwards by 15 s at a time; new blocks are appended, so index 0 remains the start of
  // the track and needs no offset.
  while (!any_qualifies(level_segments(smooth, floor), loud)) {
    if (end >= total || static_cast<double>(end) / sr >= kWidestWindow) break;
    std::uint64_t later = std::min(end + step, total);
    levels = joined(std::move(levels), block_levels(*source, end, later, block));
    end = later;
    smooth = smooth_levels(levels, 2);
  }
  // Unlike the tail, a head with nothing above the floor still gives a result, with the music
  // taken to start at 0.
  double music_start = 0;
  auto segments = level_segments(smooth, floor);
  if (!segments.empty()) {
    auto chosen = std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return qualifies(s, loud); });
    std::size_t s0 = chosen != segments.end() ? chosen->first : segments.front().first;
    std::size_t k = s0;
    // Looks at the raw levels around the smoothed edge, earliest first. For s0 = 40 it checks
    // blocks 38 to 42, and a hit at 41 gives 2.05 s.
    for (std::size_t i = s0 >= 2 ? s0 - 2 : 0; i <= std::min(s0 + 2, levels.size() - 1); ++i) {
      if (levels[i] > floor) {
        k = i;
        break;
      }
    }
    music_start = std::min(static_cast<double>(k) * kBlockSeconds, duration);
  }
  CrossfadeHead head{duration, music_start, body, floor};
  remember(key, head);
  return head;
}

std::optional<TransitionPlan> plan_crossfade(const PlanDecode& decode, const std::string& from, const std::string& to,
                                             double seconds, std::uint32_t rate,
                                             const std::function<bool()>& give_up) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  // The tail comes first, so a silent or failed outgoing track ends the planning before the
  // incoming one is decoded.
  auto tail = crossfade_tail(decode, from, rate, give_up);
  if (!tail) return std::nullopt;
  auto head = crossfade_head(decode, to, rate, give_up);
  if (!head) return std::nullopt;
  if (tail->duration < kMinTrack || head->duration < kMinTrack) return std::nullopt;
  // Starts 0.03 s ahead of the music so its attack is not clipped, yet leaves at least 6 s of the
  // track to play. Music at 2.05 s in a 200 s track gives 2.02 s.
  double incoming_start = std::max(std::min(head->music_start - 0.03, head->duration - kMinTrack), 0.0);
  // The fade takes at most a third of what either side offers. A 6 s incoming track played from 0
  // allows 2 s even when 12 s were asked for.
  double fade = std::min({(head->duration - incoming_start) / 3, tail->mix_end / 3, seconds, kMaxFade});
  if (!(fade >= kMinFade) || !std::isfinite(tail->mix_end) || !std::isfinite(incoming_start)) return std::nullopt;
  TransitionPlan plan;
  plan.outgoing_start = std::max(tail->mix_end - fade, 0.0);
  plan.outgoing_end = tail->mix_end;
  plan.incoming_start = incoming_start;
  plan.fade_duration = fade;
  plan.fade_out = tail->natural_fade ? FadeCurve::linear : FadeCurve::equal_power;
  plan.fade_in = FadeCurve::equal_power;
  return plan;
}

// Tail and head entries are counted alike, so a file measured in both roles counts twice.
std::size_t crossfade_cache_size() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

// Measurements already returned are copies and stay valid; later calls have to decode again.
void crossfade_cache_clear() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace wc::automix
