#pragma once
// The PCM cache: decodes of library files into 32-bit float stereo at the player's rate, each
// written by a decoder thread of its own ("pcm-<id>") into a cache file that readers already
// read while it grows. At most three sessions are kept; an unchanged file opened again at the
// same rate reuses its session, and the least recently used one goes first (unopened ones
// before those the player holds open). Background sessions (analysis) decode one at a time
// through the analysis gate and at low priority until the player opens the same file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "playback/decode.hpp"
#include "playback/stream_info.hpp"

namespace wc::playback {

// The payload of "pcm-progress".
struct PcmProgress {
  std::uint32_t id = 0;
  std::uint64_t decoded_frames = 0;
  std::optional<std::uint64_t> total_frames;
  bool done = false;
  std::optional<std::string> error;
};

class PcmCache;

class PcmSession {
 public:
  struct Snapshot {
    std::uint64_t decoded_frames = 0;
    std::optional<std::uint64_t> total_frames;
    std::optional<StreamInfo> info;
    std::optional<std::string> error;
    bool info_ready = false;
    bool done = false;
  };

  ~PcmSession();
  PcmSession(const PcmSession&) = delete;
  PcmSession& operator=(const PcmSession&) = delete;

  std::uint32_t id() const { return id_; }
  std::uint32_t rate() const { return rate_; }
  bool background() const { return background_; }
  const std::string& key() const { return key_; }
  const std::string& source_path() const { return source_path_; }
  const std::string& normalized_path() const { return normalized_path_; }
  const std::filesystem::path& cache_file() const { return cache_file_; }
  const DecoderJobPtr& job() const { return job_; }

  std::uint64_t decoded_frames() const;
  Snapshot snapshot() const;
  PcmProgress progress() const;

  // Records a failure unless one is recorded or the decode is done; info is ready after it.
  void fail(const std::string& error);
  // Stops the decoder, fails with "CANCELLED" and deletes the cache file.
  void cancel();

  // Waits until the stream information is known or the session ended; at most `timeout`.
  void wait_info(std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
  // Waits until `target` frames exist, the session is done or failed, or the deadline passed.
  void wait_frames(std::uint64_t target, std::chrono::steady_clock::time_point deadline) const;
  // Waits until done (true), failed, `give_up` answers true (under the session's lock; it must
  // not block) or the deadline passed (false). `give_up` is asked at least every 200 ms.
  bool wait_done(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& give_up) const;

  // Appends `count` frames from `first` (8 bytes each) to `out`; a short read is a failure.
  Status read_frames(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& out) const;
  // The same frames written to `out`, which holds `count` * 8 bytes.
  Status read_frames_to(std::uint64_t first, std::uint64_t count, void* out) const;

  struct Shared;  // the decoder thread's and the readers' common state (pcm_cache.cpp)

 private:
  friend class PcmCache;
  PcmSession();
  std::uint32_t id_ = 0;
  std::uint32_t rate_ = 0;
  bool background_ = false;
  std::string key_;
  std::string source_path_;
  std::string normalized_path_;
  std::filesystem::path cache_file_;
  DecoderJobPtr job_;
  std::unique_ptr<Shared> shared_;
};

using PcmSessionPtr = std::shared_ptr<PcmSession>;

struct PcmCacheOptions {
  std::filesystem::path folder;                             // the cache files' folder
  DecodeFunction decode = default_decode_function();        // run on each decoder thread
  std::function<void(const PcmProgress&)> progress;         // "pcm-progress"; none sends nothing
  std::size_t max_sessions = 3;
};

class PcmCache {
 public:
  explicit PcmCache(PcmCacheOptions options);
  ~PcmCache();
  PcmCache(const PcmCache&) = delete;
  PcmCache& operator=(const PcmCache&) = delete;

  const std::filesystem::path& folder() const;

  // Opens (or reuses) the session of `path` at `rate`. `internal` opens (analysis decodes)
  // never count as opens of the player. Errors: "FFMPEG_FAILED: sample rate",
  // "SOURCE_MISSING", "FILE_UNREADABLE", "FILE_SAVE_FAILED: …", "FFMPEG_FAILED: …".
  Result<PcmSessionPtr> open(const std::string& path, std::uint32_t rate, bool background, bool internal);
  // Ends one open of the player; the last one (or a session nobody opened) removes and
  // cancels the session.
  void close(std::uint32_t id);
  // Finds a registered session and marks it used now.
  PcmSessionPtr find(std::uint32_t id);
  // Stops every decode of the file and drops its sessions, except open ones that are done.
  // Waits up to 5 s per decoder: run it off the threads that serve commands.
  void release_source(const std::string& path);
  // Removes and cancels the session when nobody holds it open; true when removed.
  bool remove_unopened(std::uint32_t id);
  // The player's opens of a registered session; none when it is not registered.
  std::optional<std::uint32_t> open_count(std::uint32_t id) const;
  std::vector<std::uint32_t> session_ids() const;
  // Exit: every session taken out and cancelled (their programs killed). No wait.
  void shutdown();
  // Waits until every decoder thread of this cache has ended (tests, benchmarks).
  bool wait_idle(std::chrono::milliseconds timeout) const;
  // Sets the id the next new session gets (tests of the wrap-around).
  void set_next_id(std::uint32_t id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The path as the cache compares it: resolved to its canonical absolute form when it exists,
// else unchanged. Compared exactly, letter case included.
std::string pcm_normalize_path(const std::string& path);

// The session key: the first 8 bytes of SHA-256 over "path|size|mtime ms|rate", in hex.
std::string pcm_cache_key(const std::string& path, std::uint64_t size, std::uint64_t mtime_ms, std::uint32_t rate);

// Decoded seconds beyond which a decode is stopped ("TOO_LONG").
inline constexpr double kPcmMaxDecodeSeconds = 1320;

}  // namespace wc::playback
