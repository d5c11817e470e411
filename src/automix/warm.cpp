// The warm worker: path selection, the wait for idle decoders, the windowed decode inside the
// analysis gate and the analysis outside it.
#include "automix/warm.hpp"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "automix/analyzer.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/thread_names.hpp"
#include "library/scan.hpp"
#include "playback/analysis_gate.hpp"
#include "playback/decode.hpp"
#include "playback/decoder_job.hpp"
#include "playback/pcm_cache.hpp"

namespace wc::automix {
namespace {

constexpr double kHeadSeconds = 172;
constexpr double kTailSeconds = 90;
// Decoding ends once this much audio has been counted.
constexpr double kMaxSeconds = 1200;
constexpr double kMiddleFromSeconds = 314;

// One chunk must hold the whole range; two chunks that only meet inside it do not count. An empty
// range is covered.
bool covered(const std::vector<playback::ChunkSource::Chunk>& chunks, std::uint64_t start, std::uint64_t end) {
  if (start >= end) return true;
  for (const auto& chunk : chunks) {
    if (chunk.first <= start && chunk.first + chunk.samples.size() >= end) return true;
  }
  return false;
}

std::function<bool()> stop_check(const WarmOptions& options) {
  return options.stop ? options.stop : std::function<bool()>(playback::analysis_stop_requested);
}

// Waits while any decoder runs; false when the stop flag rose or the limit passed.
bool wait_for_idle_decoders(const WarmOptions& options, const std::function<bool()>& stop) {
  Clock& clock = options.clock ? *options.clock : system_clock();
  const auto began = clock.steady_now();
  // Polls until the list of active decoders is empty. The stop flag is asked again after the loop,
  // which may not have run at all.
  while (!playback::active_decoders().empty()) {
    if (stop() || clock.steady_now() - began > options.decoder_wait_limit) return false;
    clock.sleep_for(options.poll);
  }
  return !stop();
}

}  // namespace

// Decodes the track once as a stream and keeps only its head, a middle window and its tail as
// mono, so memory stays bounded for long tracks. Gives none if the decode fails or is stopped, or
// if a range that segment_plan asks for was not kept.
std::optional<playback::ChunkSource> warm_decode(const std::string& path, std::uint32_t rate,
                                                 const std::function<bool()>& stop) {
  const double r = rate;
  const auto head_limit = static_cast<std::uint64_t>(kHeadSeconds * r);
  const auto ring_size = static_cast<std::size_t>(kTailSeconds * r) + 2;
  const auto max_samples = static_cast<std::uint64_t>(kMaxSeconds * r);
  std::vector<float> head, middle, ring(ring_size);
  head.reserve(head_limit);
  std::string bytes;
  std::size_t ring_pos = 0;
  bool wrapped = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> middle_window;
  std::uint64_t i = 0;
  // Guards `duration`, which on_info writes and on_data reads.
  std::mutex duration_mutex;
  std::optional<double> duration;

  playback::DecodeRequest request;
  request.job = std::make_shared<playback::DecoderJob>(playback::pcm_normalize_path(path));
  request.source = path;
  request.rate = rate;
  request.background = true;
  auto on_info = [&](const playback::StreamInfo& info) {
    std::lock_guard lock(duration_mutex);
    if (info.duration) duration = info.duration;
  };
  auto on_data = [&](std::string_view piece) {
    if (!middle_window) {
      std::optional<double> estimate;
      {
        std::lock_guard lock(duration_mutex);
        estimate = duration;
      }
      if (estimate && *estimate > kMiddleFromSeconds) {
        // The margin keeps the middle 30 s inside the window even if the estimated duration is off
        // by up to 20 %. For 400 s it is 40, so the window runs from 145 to 255 s.
        double margin = std::max(0.1 * *estimate, 10.0);
        auto start = static_cast<std::uint64_t>(std::max(0.0, (*estimate / 2 - 15 - margin) * r));
        auto end = static_cast<std::uint64_t>((*estimate / 2 + 15 + margin) * r);
        middle_window.emplace(start, end);
      }
    }
    // A piece may end inside a frame. A frame is two 4-byte floats; leftover bytes stay in `bytes`
    // and are completed by the next piece.
    bytes.append(piece);
    const std::size_t frames = bytes.size() / 8;
    for (std::size_t f = 0; f < frames; ++f) {
      float lr[2];
      std::memcpy(lr, bytes.data() + f * 8, 8);
      float mono = (lr[0] + lr[1]) * 0.5f;
      if (i < head_limit) head.push_back(mono);
      if (middle_window && i >= middle_window->first && i < middle_window->second) middle.push_back(mono);
      // Overwrites the oldest sample once the ring is full; after a wrap, ring_pos points at the
      // oldest one.
      ring[ring_pos++] = mono;
      if (ring_pos == ring.size()) {
        ring_pos = 0;
        wrapped = true;
      }
      ++i;
    }
    bytes.erase(0, frames * 8);
    // True while more data is wanted. This is checked once per piece, so i may end somewhat above
    // max_samples.
    return !(stop() || i >= max_samples);
  };
  auto outcome = playback::ffmpeg_decode_pcm(request, on_info, on_data);
  if (!outcome || outcome->cancelled || !outcome->info || i == 0) return std::nullopt;

  std::vector<playback::ChunkSource::Chunk> chunks;
  chunks.push_back({0, std::move(head)});
  if (middle_window && !middle.empty()) chunks.push_back({middle_window->first, std::move(middle)});
  std::vector<float> tail;
  // Puts the ring back in time order. With 5 slots and samples 0 to 6, it holds 5 6 2 3 4 with
  // ring_pos 2, which becomes 2 3 4 5 6.
  if (wrapped) {
    tail.assign(ring.begin() + static_cast<std::ptrdiff_t>(ring_pos), ring.end());
    tail.insert(tail.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring_pos));
  } else {
    tail.assign(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring_pos));
  }
  // If the ring holds the whole track, the longer head does so too and no tail chunk is needed.
  // Braces evaluate left to right, so the size is read before the vector is moved.
  if (i > tail.size()) chunks.push_back({i - tail.size(), std::move(tail)});

  const double seconds = static_cast<double>(i) / r;
  // Checks the ranges against the decoded length, not the estimate that placed the middle window.
  for (auto [from, to] : segment_plan(seconds)) {
    auto start = static_cast<std::uint64_t>(std::max(0.0, from * r));
    if (from * r < 1) start = 0;
    auto end = std::min<std::uint64_t>(static_cast<std::uint64_t>(to * r), i);
    if (!covered(chunks, start, end)) return std::nullopt;
  }
  if (chunks.front().samples.empty()) return std::nullopt;
  return playback::ChunkSource(std::move(chunks), r, i);
}

// Returns the paths to consider and how many of them may be warmed. Given candidates take
// precedence; otherwise the audio files directly in the folder of `from` are used.
std::pair<std::vector<std::string>, std::size_t> warm_sources(const std::vector<std::string>& candidates,
                                                              const std::string& from) {
  if (!candidates.empty()) return {candidates, kWarmListLimit};
  std::vector<std::string> paths;
  std::filesystem::path parent = std::filesystem::path(from).parent_path();
  if (parent.empty()) return {paths, kWarmFolderLimit};
  std::error_code ec;
  std::filesystem::directory_iterator it(parent, ec), end;
  // A directory error ends the listing without throwing, and the paths found so far are kept.
  for (; !ec && it != end; it.increment(ec)) {
    if (library::is_audio_extension(it->path())) paths.push_back((parent / it->path().filename()).string());
  }
  return {paths, kWarmFolderLimit};
}

// Needs a thread of its own, since it lowers that thread's priority for good. Skipped tracks use
// `continue` and a stop uses `break`, so both still reach the reset of warm_running at the end.
void automix_store_run(AnalysisStore& store, std::vector<std::string> candidates, const WarmRequest& request,
                       const WarmOptions& options) {
  lower_thread_priority();
  const auto stop = stop_check(options);
  auto [paths, limit] = warm_sources(candidates, request.from);
  // Fisher-Yates shuffle: pick(n) must return an index below n. It comes before the limit is
  // applied, so a large folder does not yield the same first files each run.
  for (std::size_t n = paths.size(); n >= 2; --n) std::swap(paths[n - 1], paths[options.pick(n)]);
  std::vector<std::string> selected;
  store.with_state([&](StoreState& state) {
    for (const auto& path : paths) {
      if (selected.size() >= limit) break;
      if (!state.entries.contains(path)) selected.push_back(path);
    }
  });

  for (const auto& path : selected) {
    if (stop()) break;
    store.ensure_loaded();
    auto signature = automix_file_signature(path);
    if (!signature) continue;
    // The signature is part of the key, so a changed file gets a new attempt.
    const std::string failure_key = path + "|" + *signature;
    if (store.lookup(path, *signature) || store.is_failed(failure_key)) continue;
    if (!wait_for_idle_decoders(options, stop)) continue;
    std::optional<playback::ChunkSource> input;
    {
      // Held only within this block, so the slower analysis below does not keep the gate from
      // others.
      playback::AnalysisGateHold gate(stop);
      if (!gate.held()) continue;
      input = warm_decode(path, request.rate, stop);
    }
    // Not marked as failed: a stop also ends in none, and the track may succeed in a later run.
    if (!input) continue;
    auto analysis = automix_analyze(*input);
    if (!analysis) {
      store.mark_failed(failure_key);
      continue;
    }
    // Stores the signature read before decoding, so the entry is not filed under that of a file
    // changed meanwhile.
    store.store_analysis(path, AnalysisEntry{*signature, unix_time_secs_f64(), std::move(*analysis)});
  }
  store.with_state([](StoreState& state) { state.warm_running = false; });
}

void automix_warm_start(AnalysisStore& store, WarmRequest request, WarmOptions options) {
  std::vector<std::string> candidates;
  bool start = false;
  // Testing and setting the flag in one with_state call lets only one of several callers start a
  // worker.
  store.with_state([&](StoreState& state) {
    if (state.warm_running) return;
    state.warm_running = true;
    candidates = state.warm_paths;
    start = true;
  });
  if (!start) return;
  try {
    // The thread is detached and holds `store` by reference, so the store must outlive it.
    // Everything else is moved into the lambda.
    std::thread([&store, candidates = std::move(candidates), request = std::move(request),
                 options = std::move(options)]() mutable {
      set_thread_name(thread_names::kAutomixWarm);
      automix_store_run(store, std::move(candidates), request, options);
    }).detach();
  } catch (const std::system_error&) {
    // No worker exists to clear the flag, and leaving it set would block every later start.
    store.with_state([](StoreState& state) { state.warm_running = false; });
  }
}

}  // namespace wc::automix
