// The timed path of HLS streams whose titles come with times: audio is cut into ADTS frames
// stamped on the stream's timeline, queued, and released against the title timeline so that
// every title switch falls on the frame its time names.
#include "radio/codec_bits.hpp"
#include "radio/splitter.hpp"

namespace wc::radio {

namespace {

constexpr double kSamplesPerFrame = 1024;
// Frames no later than this after the last queued one are repeats of audio already queued.
constexpr double kRepeatTolerance = 0.001;
// Audio this far behind the newest audio is released even while its titles are unknown.
constexpr double kHoldSeconds = 900;
// The scheduler writes released audio in blocks of about this size.
constexpr std::size_t kWriteBlock = 64 * 1024;

}  // namespace

std::vector<TimedChunk> split_adts_frames(AdtsFrameBuffer& buffer, std::string_view bytes) {
  buffer.bytes.append(bytes);
  const std::string_view all(buffer.bytes);
  std::vector<TimedChunk> frames;
  std::size_t taken = 0;
  std::size_t position = 0;
  while (all.size() - position >= 7) {
    const auto length = adts_frame_length(all, position);
    if (!length) {
      ++position;
      continue;
    }
    if (*length > all.size() - position) break;
    const auto rate = adts_sample_rate(all, position);
    const auto end = position + *length;
    // Bytes skipped before a sync word stay with the frame that follows them.
    frames.push_back(TimedChunk{buffer.time, std::string(all.substr(taken, end - taken))});
    if (rate && *rate > 0) buffer.time += kSamplesPerFrame / *rate;
    taken = position = end;
  }
  buffer.bytes.erase(0, taken);
  return frames;
}

void queue_timed_chunks(ChunkQueue& queue, std::vector<TimedChunk> chunks) {
  for (auto& chunk : chunks) {
    if (queue.lastQueuedTime && chunk.time <= *queue.lastQueuedTime + kRepeatTolerance) continue;
    queue.lastQueuedTime = chunk.time;
    queue.entries.push_back(std::move(chunk));
  }
}

void split_scheduler(const RadioContext& ctx, const SessionPtr& session, ChunkQueue& queue, bool final) {
  const double newest = queue.entries.empty() ? 0 : queue.entries.back().time;
  std::string out;
  auto write_out = [&] {
    if (out.empty()) return;
    write_audio_chunk(ctx, session, out);
    out.clear();
  };

  while (!queue.entries.empty()) {
    const double t = queue.entries.front().time;
    std::optional<std::string> title;
    {
      std::unique_lock lock(session->mutex);
      if (session->timed) {
        auto& timed = *session->timed;
        const bool known = timed.delay && timed.knownUntil && *timed.knownUntil >= t - *timed.delay;
        if (!final && !(t <= newest - kHoldSeconds) && !known) {
          lock.unlock();
          write_out();
          return;
        }
        const double limit = t - timed.delay.value_or(0);
        const TimedTitle* chosen = nullptr;
        for (const auto& entry : timed.timedTitles) {
          if (timed.lastUsedTime && entry.time <= *timed.lastUsedTime) continue;
          if (entry.time <= limit) chosen = &entry;
        }
        if (chosen) {
          timed.lastUsedTime = chosen->time;
          // An end marker switches to the station's name, a title that is no song.
          title = chosen->title.empty() ? session->station.name : chosen->title;
        }
      }
    }
    if (title) {
      write_out();
      apply_stream_title(ctx, session, *title);
    }
    out.append(queue.entries.front().data);
    queue.entries.pop_front();
    if (out.size() >= kWriteBlock) write_out();
  }
  write_out();
}

}  // namespace wc::radio
