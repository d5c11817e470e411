/*
 * Turns frame ranges into float samples for the analysis, from a cache session of interleaved
 * stereo or from mono chunks in memory. Both sources clip a range to the frames that exist, so
 * reading past the end succeeds with fewer or no samples, while a negative start or a failed read
 * is refused. pcm_decode_start prepares the session: it opens it, waits for the stream
 * information, then for the end, and returns it with its final frame count.
 */
#include "playback/sample_source.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace wc::playback {

bool PcmSessionSource::read_interleaved(std::int64_t start, std::uint64_t count, std::vector<float>& buffer) const {
  buffer.clear();
  if (start < 0) return false;
  auto first = static_cast<std::uint64_t>(start);
  auto decoded = session_->decoded_frames();
  if (first >= decoded) return true;
  // With 1000 frames decoded, start 900 and count 200 give n = 100, which is 200 floats.
  auto n = std::min(count, decoded - first);
  buffer.resize(n * 2);
  if (!session_->read_frames_to(first, n, buffer.data())) {
    buffer.clear();
    return false;
  }
  return true;
}

std::optional<std::vector<float>> PcmSessionSource::read_mono(std::int64_t start, std::uint64_t count) const {
  std::vector<float> stereo;
  if (start < 0 || !read_interleaved(start, count, stereo)) return std::nullopt;
  std::vector<float> mono(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
  return mono;
}

bool ChunkSource::read_interleaved(std::int64_t start, std::uint64_t count, std::vector<float>& buffer) const {
  buffer.clear();
  if (start < 0) return false;
  auto first = static_cast<std::uint64_t>(start);
  // Capping count before the addition keeps a huge count from wrapping past zero.
  auto end = std::min(first + std::min(count, UINT64_MAX - first), total_);
  if (first >= end) return true;
  for (const auto& chunk : chunks_) {
    if (chunk.first <= first && chunk.first + chunk.samples.size() >= end) {
      buffer.assign(chunk.samples.begin() + static_cast<std::ptrdiff_t>(first - chunk.first),
                    chunk.samples.begin() + static_cast<std::ptrdiff_t>(end - chunk.first));
      return true;
    }
  }
  return false;
}

std::optional<std::vector<float>> ChunkSource::read_mono(std::int64_t start, std::uint64_t count) const {
  std::vector<float> samples;
  if (!read_interleaved(start, count, samples)) return std::nullopt;
  return samples;
}

std::optional<DecodedTrack> pcm_decode_start(PcmCache& cache, const std::string& path, std::uint32_t rate,
                                             const std::function<bool()>& give_up) {
  auto session = cache.open(path, rate, true, true);
  if (!session) return std::nullopt;
  auto& s = *session;
  s->wait_info();
  // Checked before the long wait; an input that gives no duration is judged only by its decoded
  // length below.
  if (auto info = s->snapshot().info; info && info->duration && *info->duration > kPcmMaxDecodeSeconds) {
    cache.remove_unopened(s->id());
    return std::nullopt;
  }
  if (!s->wait_done(std::chrono::steady_clock::now() + std::chrono::seconds(300), give_up)) return std::nullopt;
  auto total = s->snapshot().total_frames;
  // At 44100 Hz the limit is 52,920,000 frames.
  if (!total || static_cast<double>(*total) / rate > 1200) return std::nullopt;
  return DecodedTrack{s, *total};
}

}  // namespace wc::playback
