/*
 * Works out which frames of a decoded audio file are music and which are silence added by encoder
 * or decoder. ffmpeg_decode_gapless is the way in: it answers from a process-wide cache where it
 * can, and otherwise gathers a GaplessSummary (total frames, rate, codec, first and last window of
 * samples) from a playback session or a second decode. gapless_bounds_of then asks the edit list,
 * the tags and the silence heuristic in that order and takes the first answer. Ranges are
 * half-open, first frame to one past the last, counted at the summary's rate, not the player's.
 */
#include "automix/gapless.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "automix/gapless_rules.hpp"
#include "automix/plan_request.hpp"
#include "core/unique_fd.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/decode.hpp"
#include "playback/decoder_job.hpp"
#include "playback/pcm_cache.hpp"
#include "playback/sample_source.hpp"

namespace wc::automix {
namespace {

// Peaks up to this level, 80 dB below full scale, count as silence.
constexpr float kSilence = 0.0001f;
constexpr std::int64_t kTolerance = 2;
// Caps the lead the silence rule may cut as plain silence, and is the slack the edit list rule
// allows for surplus frames at the end.
constexpr std::int64_t kAacPriming = 2112;
// Larger ID3 bodies are not searched for iTunSMPB, but the scan for MPEG frames still skips over
// them.
constexpr std::uint32_t kId3BodyLimit = 512 * 1024;
constexpr std::size_t kMpegScanBytes = 64 * 1024;
// More than four windows, so the head and tail windows of an accepted track cannot overlap.
constexpr std::int64_t kSilenceRuleMinFrames = 4 * static_cast<std::int64_t>(kGaplessWindowFrames) + 1;

using Wide = __int128;

// Works in 128 bits because the difference of two 64-bit values may not fit in 64.
Wide distance(Wide a, Wide b) { return a > b ? a - b : b - a; }

// Rounds half away from zero and saturates at the 64-bit limits (NaN gives 0).
std::int64_t round_saturating(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // The literal becomes exactly 2^63 as a double, so the comparison catches the smallest value the
  // cast below could not represent.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

UniqueFd open_read(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// The range is clipped to the vector, and an empty one gives 0.
float largest(const std::vector<float>& peaks, std::size_t from, std::size_t to) {
  float top = 0.0f;
  for (std::size_t i = from; i < to && i < peaks.size(); ++i) top = std::max(top, peaks[i]);
  return top;
}

// The music of an MP3 by its Xing frame count and LAME delay and padding, for the ways the
// decoder may have treated the encoder's delay and its own.
std::optional<FrameRange> lame_rule(const XingLame& tag, std::int64_t spf, std::int64_t total) {
  if (!tag.frame_count || !tag.delay || !tag.padding) return std::nullopt;
  const std::int64_t d = *tag.delay, p = *tag.padding;
  if (d + p <= 0) return std::nullopt;
  // With 1000 frames of 1152 samples, delay 576 and padding 1000, whole is 1,152,000 and music
  // 1,150,424.
  const std::int64_t whole = static_cast<std::int64_t>(*tag.frame_count) * spf;
  const std::int64_t music = whole - d - p;
  if (music <= 0) return std::nullopt;
  const std::int64_t dd = kMp3DecoderDelay;
  // The decoded length tells what was already cut. Equal to the music, nothing is left to trim;
  // longer by the decoder delay, only that remains in front; equal to whole, both delays and the
  // padding are still there. The end is capped at total because padding shorter than the decoder
  // delay would push it past the last frame.
  if (distance(total, music) <= kTolerance) return FrameRange{0, total};
  if (distance(total, music + dd) <= kTolerance) return FrameRange{dd, std::min(total, music + dd)};
  if (distance(total, whole) <= kTolerance) return FrameRange{d + dd, std::min(total, music + d + dd)};
  // One extra frame came out in front, so the start moves on by spf as well.
  if (distance(total, whole + spf) <= kTolerance)
    return FrameRange{spf + d + dd, std::min(total, music + spf + d + dd)};
  return std::nullopt;
}

// Bounds by file signature; the mutex must be held for any access to entries.
struct GaplessCache {
  std::mutex mutex;
  std::unordered_map<std::string, GaplessBounds> entries;
};

GaplessCache& gapless_cache() {
  static GaplessCache cache;
  return cache;
}

// Copies the bytes instead of casting the pointer, so alignment does not matter; a tail too short
// for a float is dropped.
std::vector<float> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The head and tail windows of a finished session whose rate is the file's own.
std::optional<GaplessSummary> summary_of_session(const playback::DecodedTrack& track, const std::string& codec) {
  GaplessSummary summary;
  summary.codec = codec;
  summary.total = static_cast<std::int64_t>(track.total_frames);
  summary.rate = track.session->rate();
  // A track shorter than the window is taken whole, so head and tail then hold the same frames and
  // the subtraction below cannot wrap.
  const std::uint64_t window = std::min<std::uint64_t>(kGaplessWindowFrames, track.total_frames);
  std::vector<std::uint8_t> bytes;
  if (!track.session->read_frames(0, window, bytes)) return std::nullopt;
  summary.head = samples_of(bytes);
  bytes.clear();
  if (!track.session->read_frames(track.total_frames - window, window, bytes)) return std::nullopt;
  summary.tail = samples_of(bytes);
  return summary;
}

// Decodes the file once more at its native rate as a background job inside the analysis gate,
// keeping only the first and the last 3200 frames.
std::optional<GaplessSummary> decode_native(const std::string& path, std::uint64_t request_id) {
  auto give_up = [request_id] { return plan_superseded(request_id); };
  playback::DecodeRequest request;
  // The canonical absolute path, so no input name can be read as anything but a local file.
  request.source = playback::pcm_normalize_path(path);
  request.job = std::make_shared<playback::DecoderJob>(request.source);
  request.background = true;
  playback::AnalysisGateHold gate(give_up);
  // Where the decode never starts, here and when the thread cannot be created, the job has to be
  // marked finished by hand.
  if (!gate.held()) {
    request.job->mark_finished();
    return std::nullopt;
  }

  constexpr std::size_t kWindowSamples = 2 * kGaplessWindowFrames;
  // Samples are interleaved stereo floats. The head fills once and then stays, while the ring is
  // overwritten continually, with position as the next slot to write.
  std::vector<float> head, ring(kWindowSamples, 0.0f);
  head.reserve(kWindowSamples);
  std::size_t position = 0;
  bool wrapped = false;
  std::int64_t frames = 0;
  std::string carry;  // the start of a frame split between two blocks
  auto take = [&](const char* data, std::size_t count) {
    for (std::size_t i = 0; i < count * 2; ++i) {
      float sample;
      std::memcpy(&sample, data + i * sizeof(float), sizeof(float));
      if (head.size() < kWindowSamples) head.push_back(sample);
      ring[position++] = sample;
      if (position == kWindowSamples) {
        position = 0;
        wrapped = true;
      }
    }
    frames += static_cast<std::int64_t>(count);
  };
  // Blocks may end at any byte, while a frame takes 8. A block of 20 bytes yields two frames and
  // leaves 4 bytes in carry; the next block's first 4 complete that frame. If a block is too short
  // to complete it, nothing remains of the block and carry simply grows.
  auto on_data = [&](std::string_view bytes) {
    if (!carry.empty()) {
      const std::size_t k = std::min(8 - carry.size(), bytes.size());
      carry.append(bytes.substr(0, k));
      bytes.remove_prefix(k);
      if (carry.size() == 8) {
        take(carry.data(), 1);
        carry.clear();
      }
    }
    const std::size_t whole = bytes.size() / 8;
    take(bytes.data(), whole);
    carry.append(bytes.substr(whole * 8));
    return !plan_superseded(request_id);
  };
  // A background decode in process lowers its thread to nice 10, and an unprivileged thread can
  // never come back from that: the decode gets a thread of its own, so the caller's keeps its
  // priority whoever calls.
  std::optional<Result<playback::DecodeOutcome>> outcome;
  // The immediate join keeps the locals captured by reference alive and makes outcome readable
  // without a lock.
  try {
    std::thread([&] { outcome = playback::ffmpeg_decode_pcm(request, [](const playback::StreamInfo&) {}, on_data); })
        .join();
  } catch (const std::system_error&) {
    request.job->mark_finished();
    return std::nullopt;
  }
  if (!outcome || !*outcome || (*outcome)->cancelled || !(*outcome)->info || (*outcome)->info->native_rate == 0)
    return std::nullopt;
  const auto& info = *(*outcome)->info;

  GaplessSummary summary;
  summary.codec = info.codec;
  summary.rate = info.native_rate;
  summary.total = frames;
  summary.head = std::move(head);
  // Once the ring has wrapped, its oldest sample sits at position, so the two parts are joined in
  // time order. After 10,000 samples in a ring of 6400, position is 3600 and the tail is slots
  // 3600 to 6399, then 0 to 3599.
  if (wrapped) {
    summary.tail.assign(ring.begin() + static_cast<std::ptrdiff_t>(position), ring.end());
    summary.tail.insert(summary.tail.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(position));
  } else {
    summary.tail.assign(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(position));
  }
  return summary;
}

}  // namespace

// Places the tag's music length inside the decoded length by trying several starts. The first that
// leaves a plausible remainder behind the music wins, so the order of candidates matters. For AAC
// with delay 2112, padding 500, music 1,000,000 and 1,002,612 decoded frames, the start 2112
// leaves 500, which fits, and the range is 2112 to 1,002,112.
std::optional<FrameRange> fit_itunsmpb(const ItunSmpb& smpb, std::int64_t total, std::int64_t frame_size,
                                       std::int64_t decoder_delay) {
  const Wide n = smpb.total, v = total, d = smpb.delay, p = smpb.padding;
  if (n <= 0 || n > v + kTolerance) return std::nullopt;
  if (distance(v, n) <= kTolerance) return FrameRange{0, total};
  // The full delay comes first, then the same without the MP3 decoder's share, then with one extra
  // frame. The second can turn negative for a small delay, hence the test of s.
  for (Wide s : {d + decoder_delay, d + decoder_delay - kMp3DecoderDelay, d + decoder_delay + frame_size}) {
    const Wide left = v - s - n;
    if (s >= 0 && left >= 0 && left <= frame_size + p + kTolerance)
      return FrameRange{static_cast<std::int64_t>(s), static_cast<std::int64_t>(s + n)};
  }
  // No start fitted, but the surplus is no more than the padding: the front counts as already
  // trimmed and only the end is cut.
  if (v - n <= p + kTolerance) return FrameRange{0, smpb.total};
  return std::nullopt;
}

// Gives one absolute peak over all channels per complete frame. NaN samples are ignored, so a
// frame of nothing else peaks at 0, and an incomplete last frame is dropped.
std::vector<float> frame_peaks(std::span<const float> samples, std::size_t channels) {
  std::vector<float> peaks;
  if (channels == 0) return peaks;
  peaks.reserve(samples.size() / channels);
  for (std::size_t at = 0; samples.size() - at >= channels; at += channels) {
    float peak = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      const float value = std::fabs(samples[at + c]);
      if (!std::isnan(value)) peak = std::max(peak, value);
    }
    peaks.push_back(peak);
  }
  return peaks;
}

std::optional<FrameRange> gapless_edit_list_rule(const std::string& path, std::int64_t total, double rate) {
  const UniqueFd fd = open_read(path);
  if (!fd) return std::nullopt;
  const auto moov = read_mp4_moov(fd.get());
  if (!moov) return std::nullopt;
  const auto edit = read_mp4_edit(*moov);
  if (!edit || edit->movie_time_scale == 0 || edit->media_time_scale == 0) return std::nullopt;
  // The duration counts in movie ticks but the start in media ticks, so each is converted by its
  // own scale: 60,000 ticks at 600 per second are 100 s, or 4,410,000 frames at 44,100 Hz.
  const Wide dur = round_saturating(static_cast<double>(edit->segment_duration) / edit->movie_time_scale * rate);
  const Wide st = round_saturating(static_cast<double>(edit->media_time) * rate / edit->media_time_scale);
  if (dur <= 0) return std::nullopt;
  // One media tick expressed in frames, but at least one frame, since the times cannot be more
  // exact than that.
  const Wide tol = std::max<std::int64_t>(round_saturating(rate / edit->media_time_scale), 1);
  const Wide v = total;
  // The decoder has already applied the edit.
  if (distance(v, dur) <= tol) return FrameRange{0, total};
  auto saturate = [](Wide x) {
    return static_cast<std::int64_t>(std::clamp<Wide>(x, std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max()));
  };
  // The start was left in, and what follows the music must be short enough to be priming or
  // padding. With start 2112, the duration above and 4,413,000 decoded frames, 888 are left over,
  // which is accepted.
  if (v - (st + dur) >= 0 && v - (st + dur) <= tol + kAacPriming) return FrameRange{saturate(st), saturate(st + dur)};
  if (v - dur >= 0 && v - dur <= tol + kAacPriming) return FrameRange{0, saturate(dur)};
  return std::nullopt;
}

std::optional<FrameRange> gapless_tag_rule(const std::string& path, std::int64_t total) {
  const UniqueFd fd = open_read(path);
  if (!fd) return std::nullopt;
  std::uint8_t first[16];
  // The file type shows in bytes 4 to 7, after the size of the first MP4 box; shorter files get no
  // answer.
  if (read_full(fd.get(), first, sizeof first) < 12) return std::nullopt;
  if (std::memcmp(first + 4, "ftyp", 4) == 0) {
    const auto moov = read_mp4_moov(fd.get());
    if (!moov) return std::nullopt;
    const auto smpb = parse_itunsmpb(*moov);
    if (!smpb) return std::nullopt;
    return fit_itunsmpb(*smpb, total, kAacFrame, 0);
  }

  // The check above moved the file offset, so the ID3 header has to be read from the start again.
  if (!seek_to(fd.get(), 0) || read_full(fd.get(), first, 10) < 10) return std::nullopt;
  std::optional<ItunSmpb> smpb;
  const auto id3 = id3v2_tag_length(ByteView(first, 10));
  if (id3 && id3->body <= kId3BodyLimit) {
    std::vector<std::uint8_t> body(id3->body);
    // Shrinks the buffer to what was really read, so a truncated file does not hand the parser
    // zero filler.
    body.resize(read_full(fd.get(), body.data(), body.size()));
    smpb = parse_itunsmpb(body);
  }
  if (!seek_to(fd.get(), id3 ? id3->skip : 0)) return std::nullopt;
  std::vector<std::uint8_t> audio(kMpegScanBytes);
  audio.resize(read_full(fd.get(), audio.data(), audio.size()));
  const auto frame = find_mpeg_frame(audio);
  const XingLame tag = frame ? parse_xing_lame(audio, *frame) : XingLame{};
  // iTunSMPB goes first; if its numbers do not fit the decoded length, the LAME values still get
  // their turn.
  if (smpb) {
    const std::int64_t spf = frame ? frame->samples_per_frame : 1152;
    if (auto fitted = fit_itunsmpb(*smpb, total, spf, kMp3DecoderDelay)) return fitted;
  }
  if (!frame) return std::nullopt;
  return lame_rule(tag, frame->samples_per_frame, total);
}

// Guesses the bounds from the sound alone, for AAC and MP3 only, since these codecs put delay in
// front of the music. The start comes from leading silence and a jump in level at the codec's
// usual delay, the end from trailing silence.
std::optional<FrameRange> gapless_silence_rule(const GaplessSummary& summary) {
  const bool aac = summary.codec.starts_with("aac");
  if (!(aac || summary.codec == "mp3") || summary.total < kSilenceRuleMinFrames) return std::nullopt;
  const auto head = frame_peaks(summary.head, 2);
  const auto tail = frame_peaks(summary.tail, 2);
  const std::size_t n = head.size();

  // Holds if the whole head window is silent; otherwise the first audible frame replaces it.
  std::int64_t lead = kAacPriming;
  if (auto it = std::find_if(head.begin(), head.end(), [](float p) { return p > kSilence; }); it != head.end())
    lead = it - head.begin();
  std::int64_t base = std::min(lead, kAacPriming);
  // Sound beginning just short of the usual AAC priming counts as its last part: a lead of 2000
  // becomes 2112.
  if (aac && lead >= 1920 && lead <= kAacPriming) base = kAacPriming;

  const std::size_t cand = aac ? kAacFrame : 576 + kMp3DecoderDelay;
  // Compares the level before the usual delay with a quarter of the peak in the 1024 frames after
  // it. Peaks of 0.01 before and 0.8 after give 0.2 against 0.01, so the start moves to at least
  // cand. The 64 frames just before cand stay out, so an onset there does not count as earlier
  // sound.
  const float before = largest(head, 0, std::min(cand - 64, n));
  const float after = n > cand ? 0.25f * largest(head, cand, std::min(cand + 1024, n)) : 0.0f;
  const std::int64_t start =
      (after >= before && before < 0.2f) ? std::max(static_cast<std::int64_t>(cand), base) : base;

  std::int64_t end = summary.total;
  // Counts silent frames back from the end: 700 of them in a track of 100,000 give an end of
  // 99,300. A tail that is silent throughout leaves the end alone.
  if (tail.size() == kGaplessWindowFrames) {
    auto last = std::find_if(tail.rbegin(), tail.rend(), [](float p) { return p > kSilence; });
    if (last != tail.rend()) end = summary.total - (last - tail.rbegin());
  }
  if (start != 0 || end < summary.total) return FrameRange{start, end};
  return std::nullopt;
}

std::optional<GaplessBounds> gapless_bounds_of(const std::string& path, const GaplessSummary& summary) {
  const std::int64_t v = summary.total;
  const double r = summary.rate;
  if (v <= 0 || !(r > 0)) return std::nullopt;
  // Refuses a decoded length that would mean less than about 1000 bytes per second: a file of
  // 60,000 bytes may give 61 s at most. If stat fails, the test is skipped.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 &&
      static_cast<double>(v) / r > static_cast<double>(info.st_size) / 1000.0 + 1.0)
    return std::nullopt;

  // Exact container data goes before tags, and tags before the guess from silence; without any
  // answer the whole track counts as music.
  auto range = gapless_edit_list_rule(path, v, r);
  if (!range) range = gapless_tag_rule(path, v);
  if (!range) range = gapless_silence_rule(summary);
  if (!range) range = FrameRange{0, v};
  const auto shortest = static_cast<std::int64_t>(std::floor(0.05 * r));
  // A range outside the track or shorter than 0.05 s (2205 frames at 44,100 Hz) is dropped in
  // favour of the whole track, which keeps 0 <= first and second <= v for callers.
  if (range->second > v || range->first < 0 || Wide{range->second} - range->first < shortest) range = FrameRange{0, v};
  return GaplessBounds{range->first, range->second, v, r};
}

std::optional<GaplessBounds> gapless_cache_lookup(const std::string& signature) {
  auto& cache = gapless_cache();
  std::lock_guard lock(cache.mutex);
  const auto it = cache.entries.find(signature);
  if (it == cache.entries.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

void gapless_cache_store(const std::string& signature, const GaplessBounds& bounds) {
  auto& cache = gapless_cache();
  std::lock_guard lock(cache.mutex);
  // A full table is emptied completely, which bounds its size without tracking age; dropped
  // entries are worked out again when needed.
  if (cache.entries.size() >= kGaplessCacheLimit) cache.entries.clear();
  cache.entries.insert_or_assign(signature, bounds);
}

std::size_t gapless_cache_size() {
  auto& cache = gapless_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

void gapless_cache_clear() {
  auto& cache = gapless_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

std::optional<GaplessBounds> ffmpeg_decode_gapless(playback::PcmCache& cache, const std::string& path,
                                                   std::uint32_t sample_rate, std::uint64_t request_id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Taken before the decode, so the result is filed under the file as it was when work began.
  // Without a signature the cache is neither asked nor filled.
  const auto signature = audio_file_signature(path);
  if (signature) {
    if (auto cached = gapless_cache_lookup(*signature)) return cached;
  }

  std::optional<GaplessSummary> summary;
  {
    // The inner scope lets go of the track before a second decode may start.
    auto track = playback::pcm_decode_start(cache, path, sample_rate,
                                            [request_id] { return plan_superseded(request_id); });
    if (!track) return std::nullopt;
    const auto info_now = track->session->snapshot().info;
    if (!info_now) return std::nullopt;
    // Only a session at the file's own rate can be used, because resampling would change the frame
    // counts the rules compare.
    if (info_now->native_rate == sample_rate) {
      summary = summary_of_session(*track, info_now->codec);
      if (!summary) return std::nullopt;
    }
  }
  // The player's rate is not the file's: the delay and padding are counted at the file's own.
  if (!summary) summary = decode_native(path, request_id);
  if (!summary) return std::nullopt;

  auto bounds = gapless_bounds_of(path, *summary);
  // Only successes are stored, so a failed or superseded request is tried afresh next time.
  if (bounds && signature) gapless_cache_store(*signature, *bounds);
  return bounds;
}

}  // namespace wc::automix
