#pragma once
// One running radio recording. The recording task, the title pollers, the splitter and the
// finaliser share it through a shared_ptr; every field below is read and written only while
// `mutex` is held, and the lock is never held across a network wait. The stop source is the
// one exception: it is set from anywhere without the lock and never cleared.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.hpp"
#include "core/settings.hpp"
#include "core/unique_fd.hpp"
#include "library/library.hpp"
#include "radio/containers.hpp"
#include "stations/station.hpp"

namespace wc::radio {

// Who started a session.
enum class Origin : std::uint8_t { manual = 0, retro = 1, wishlist = 2 };

// Callbacks of the creator of a session (the wishlist); manual and scheduled sessions leave
// them empty.
struct RecordingHooks {
  // Asked before a finished track is kept; false rejects it.
  std::function<bool(const std::string& title)> track_filter;
  // Told about every stored track (its row id set).
  std::function<void(const library::LibraryTrack& track)> saved;
  // Told about every stream title the splitter accepts.
  std::function<void(const std::string& title)> title;
  // Called once when the recording task ends; true when it ended without a stop request.
  std::function<void(bool ended_naturally)> ended;
  // The unfinished last track is thrown away at the end.
  bool discard_last_track = false;
};

// A title of the timed title source with the stream time it starts at; an empty title marks
// the end of a song.
struct TimedTitle {
  std::string title;
  double time = 0;  // Unix seconds
};

// Title times of an HLS stream whose titles come from the now-playing service: the poller
// fills it, the chunk scheduler reads it.
struct TimedTitleState {
  std::optional<double> lastUsedTime;  // the scheduler's last applied title time
  std::optional<double> knownUntil;    // titles are known up to this stream time
  std::optional<double> delay;         // seconds the played stream lags behind the service
  std::vector<TimedTitle> timedTitles;  // sorted by time, at most 200
  std::vector<double> seenStarts;       // at most 400
  std::vector<double> delaySamples;     // at most 50
  bool primed = false;
};

struct RecordingSession {
  mutable std::mutex mutex;

  // Identity and options.
  Station station;
  EngineSettings engine;  // effective, normalised; re-read at every title change
  Origin origin = Origin::manual;
  RecordingHooks hooks;
  std::uint64_t byteRate = 16000;  // bytes per second, for lead-in and lead-out only

  // Timing (Unix seconds unless said otherwise).
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> endsAt;
  std::optional<std::int64_t> plannedEnd;
  std::optional<std::int64_t> scheduledStart;  // the scheduler's slot, when it started this
  std::optional<Clock::SteadyTime> titleChangedAt;
  // The current connection carries ICY metadata blocks: its titles sit at their exact bytes.
  bool icyMetadata = false;

  // Titles.
  std::optional<std::string> fullShowTitle;  // present: one file for the whole show
  std::string currentStreamTitle;
  std::string trackTitle;
  std::optional<std::string> interludeTitle;
  std::size_t interludeIndex = 0;
  std::optional<std::string> pendingTitle;  // a track waiting for its lead-out
  bool songSeen = false;
  bool songResumed = false;
  std::optional<TimedTitleState> timed;

  // Files and buffers.
  ContainerState container;  // content type, sniffing, Ogg and FLAC headers
  UniqueFd tempFile;
  std::optional<std::filesystem::path> tempPath;
  bool dataWritten = false;
  std::vector<std::filesystem::path> finishedFiles;
  std::string leadInBuffer;
  std::string nextTrackHead;
  std::string leadOutBuffer;
  std::int64_t leadOutRemaining = 0;

  // Results.
  std::uint32_t recordedCount = 0;
  std::optional<std::string> errorMessage;  // "STREAM_INTERRUPTED", "FILE_SAVE_FAILED: ..."
  // Set once when the session is thrown away (exit): from then on it writes, cuts and files
  // nothing, not even a track still gathering its lead-out.
  bool aborted = false;

  // Set once to end the recording; never cleared.
  std::stop_source stop;
};

using SessionPtr = std::shared_ptr<RecordingSession>;

// bitrate (kbit/s) x 1000 / 8, at least 4000; 16000 for a bitrate of 0 or below.
std::uint64_t byte_rate_for_bitrate(std::int64_t bitrate);

// A session with its start values: the station copied, its effective options, the byte rate,
// startedAt = now on `clock`. The caller fills endsAt, plannedEnd and scheduledStart.
SessionPtr recording_session_new(const Station& station, Origin origin, std::optional<std::string> fullShowTitle,
                                 RecordingHooks hooks, const Clock& clock);

// Marks the session aborted and throws away what it holds: the open file closed, the
// temporary and finished part files deleted, buffers and the waiting track dropped. Takes the
// session lock; the caller requests the stop.
void abort_session(RecordingSession& session);

// What the front end sees of one registered session.
struct SessionSnapshot {
  Station station;
  std::string currentStreamTitle;
  std::uint32_t recordedCount = 0;
  std::optional<std::string> errorMessage;
  bool fullShow = false;
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> endsAt;
  bool scheduled = false;
};

SessionSnapshot snapshot_session(const RecordingSession& session);  // takes the session lock
// "station", "currentStreamTitle", "recordedCount", "errorMessage", "fullShow", "startedAt",
// "endsAt", "scheduled", in this order.
nlohmann::ordered_json session_info_json(const SessionSnapshot& snapshot);

}  // namespace wc::radio
