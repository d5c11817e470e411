#pragma once
// Reading decoded audio by frame range: the interface the track analysis reads through, the
// source over a finished cache session, the in-memory source of chunks, and the analysis decode
// that fills the cache for a track and waits for it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "playback/pcm_cache.hpp"

namespace wc::playback {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual double sample_rate() const = 0;
  virtual std::uint64_t frame_count() const = 0;
  virtual std::uint32_t channels() const = 0;
  // Replaces `buffer` with the frames [start, start + count) that exist (interleaved); false
  // for a negative start or a failed read.
  virtual bool read_interleaved(std::int64_t start, std::uint64_t count, std::vector<float>& buffer) const = 0;
  // One value per frame (the mean of the channels); none on failure.
  virtual std::optional<std::vector<float>> read_mono(std::int64_t start, std::uint64_t count) const = 0;
};

class PcmSessionSource final : public SampleSource {
 public:
  PcmSessionSource(PcmSessionPtr session, std::uint64_t total_frames)
      : session_(std::move(session)), total_frames_(total_frames) {}
  double sample_rate() const override { return session_->rate(); }
  std::uint64_t frame_count() const override { return total_frames_; }
  std::uint32_t channels() const override { return 2; }
  bool read_interleaved(std::int64_t start, std::uint64_t count, std::vector<float>& buffer) const override;
  std::optional<std::vector<float>> read_mono(std::int64_t start, std::uint64_t count) const override;

 private:
  PcmSessionPtr session_;
  std::uint64_t total_frames_;
};

class ChunkSource final : public SampleSource {
 public:
  struct Chunk {
    std::uint64_t first = 0;
    std::vector<float> samples;  // mono
  };
  ChunkSource(std::vector<Chunk> chunks, double rate, std::uint64_t total)
      : chunks_(std::move(chunks)), rate_(rate), total_(total) {}
  double sample_rate() const override { return rate_; }
  std::uint64_t frame_count() const override { return total_; }
  std::uint32_t channels() const override { return 1; }
  // Only a range one chunk covers whole can be read.
  bool read_interleaved(std::int64_t start, std::uint64_t count, std::vector<float>& buffer) const override;
  std::optional<std::vector<float>> read_mono(std::int64_t start, std::uint64_t count) const override;

 private:
  std::vector<Chunk> chunks_;
  double rate_;
  std::uint64_t total_;
};

struct DecodedTrack {
  PcmSessionPtr session;
  std::uint64_t total_frames = 0;
};

// Decodes `path` completely for analysis through a background session of `cache` (reusing the
// player's), waiting at most 15 s for the stream information and 300 s for the end. None when
// it cannot be opened, fails, is longer than 1320 s (the unopened session is then dropped), is
// longer than 1200 s when done, or `give_up` answers true (asked at least every 200 ms under
// the session's lock; it must not block). The session stays registered in every case.
std::optional<DecodedTrack> pcm_decode_start(PcmCache& cache, const std::string& path, std::uint32_t rate,
                                             const std::function<bool()>& give_up);

}  // namespace wc::playback
