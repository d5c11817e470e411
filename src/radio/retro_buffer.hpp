#pragma once
// The retro buffer of one station: the last minutes of its stream exactly as received (ICY
// metadata removed), the titles with the stream offsets where they began, and the save-file
// slot through which a save copies the buffered part of the playing title and then follows
// the live stream until the title ends. Everything here runs under the owning capture's
// lock; what it has to tell goes into `outbox` and leaves when the owner posts it.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/settings.hpp"
#include "core/unique_fd.hpp"

namespace wc::radio {

inline constexpr std::uint64_t kRetroMaxBytes = 20u * 1024u * 1024u;
inline constexpr auto kRetroMaxAge = std::chrono::seconds(300);
inline constexpr std::size_t kRetroChunkBytes = 65536;
// Larger ICY intervals are not believed: the stream is not buffered rather than mixing
// metadata into the audio.
inline constexpr std::uint64_t kRetroMaxMetaint = 1024u * 1024u;

struct RetroEvent {
  enum class Kind : std::uint8_t { ready, unsupported, title, job_title, captured, job_failed, failed };
  Kind kind = Kind::ready;
  std::optional<std::string> title;  // title: the new title; job_title, captured: the save's title
  bool truncated = false;            // job_title, captured
  std::filesystem::path path;        // captured
  std::string contentType;           // captured
  std::uint8_t reason = 0;           // job_failed: 0 failed, 1 stream lost
};

struct RetroChunk {
  std::string bytes;
  Clock::SteadyTime receivedAt;
  std::uint64_t startOffset = 0;
};

struct TitleMark {
  std::string title;
  std::uint64_t offset = 0;
  bool boundarySeen = false;  // the change was seen inside the stream
};

struct RetroSaveFile {
  enum class State : std::uint8_t { writing = 0, until_end = 1, none = 2 };
  State state = State::none;
  std::uint64_t endOffset = 0;
  std::filesystem::path path;
  std::optional<std::string> title;
  UniqueFd file;
  std::uint64_t fileStart = 0;
  bool truncated = false;
};

struct RetroBuffer {
  RetroBuffer(EngineSettings engine, std::uint64_t bytes_per_second)
      : options(std::move(engine)), byteRate(bytes_per_second) {}

  RetroSaveFile saveFile;
  EngineSettings options;
  std::string contentType;
  std::deque<RetroChunk> chunks;
  std::string pending;
  std::uint64_t pendingStart = 0;
  std::deque<TitleMark> marks;
  std::string lastTitle;
  std::vector<RetroEvent> outbox;
  std::uint64_t byteRate = 16000;
  std::uint64_t totalBytes = 0;
  std::uint64_t titleStartOffset = 0;
  bool done = false;
  bool active = true;
  bool firstTitlePending = true;

  // Audio of the stream: buffered while active, always counted and written to a save file.
  void append_audio(std::string_view bytes, Clock::SteadyTime now);
  // A trimmed, non-empty stream title.
  void take_title(const std::string& title);
  // A connection delivers: titles start over, a save waiting for its lead-out ends where the
  // last connection ended.
  void begin_connection();
  // The save file cut at the stream offset `offset` and handed on (captured), or dropped.
  void close_save_file(std::uint64_t offset);
  // The save file closed and deleted without an event.
  void discard_save_file();
  // The stream is gone for good: a running save ends as lost.
  void stream_lost();
  void set_active(bool value);
  // The oldest stream offset still buffered.
  std::uint64_t oldest_offset() const;

  enum class SaveStart : std::uint8_t { started, failed };
  // Starts a save file in `folder` from the buffered part of the playing title (the newest
  // mark, its lead-in from `engine`) on, and continues it live. A capture that has ended or
  // already writes a save file, and an empty buffer, end the save as failed.
  SaveStart start_save(const std::filesystem::path& folder, const EngineSettings& engine);

  std::vector<RetroEvent> take_outbox() { return std::exchange(outbox, {}); }

 private:
  bool write_to_save_file(std::string_view bytes);
  void evict(Clock::SteadyTime now);
};

// Seconds of lead-in or lead-out in bytes (values below 1 count as 0).
std::uint64_t retro_lead_bytes(std::int64_t seconds, std::uint64_t byte_rate);

}  // namespace wc::radio
