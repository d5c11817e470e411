/*
 * Creates the shared state of a recording, throws it away on abort, and turns it into JSON for the
 * front end. The JSON is built from a snapshot copied under the session lock, so the lock is not
 * held while it is put together. abort_session likewise changes the state under the lock and
 * deletes files after releasing it.
 */
#include "radio/session.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

namespace wc::radio {

std::uint64_t byte_rate_for_bitrate(std::int64_t bitrate) {
  if (bitrate <= 0) return 16000;
  // kbit/s x 1000 / 8 is kbit/s x 125; a nonsense bitrate saturates rather than wrapping.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max() / 125;
  const auto kbits = std::min(static_cast<std::uint64_t>(bitrate), kMax);
  // 128 kbit/s gives 16000 bytes per second; 24 would give 3000 and is raised to 4000.
  return std::max<std::uint64_t>(kbits * 125, 4000);
}

SessionPtr recording_session_new(const Station& station, Origin origin, std::optional<std::string> fullShowTitle,
                                 RecordingHooks hooks, const Clock& clock) {
  // No lock is needed while the fields are filled: nobody else holds the pointer before it is
  // returned.
  auto session = std::make_shared<RecordingSession>();
  session->station = station;
  session->engine = engine_settings_for_station(station.id);
  session->origin = origin;
  session->hooks = std::move(hooks);
  session->byteRate = byte_rate_for_bitrate(station.bitrate);
  session->startedAt = clock.unix_seconds();
  session->fullShowTitle = std::move(fullShowTitle);
  return session;
}

void abort_session(RecordingSession& session) {
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard lock(session.mutex);
    // Set in the same locked step that empties the session, so a writer that gets the lock next
    // sees the flag and does not open or fill another file.
    session.aborted = true;
    session.tempFile.reset();
    // The paths are moved out of the session, so the deletion below works on a private list and no
    // later close can hand these files on.
    files = std::exchange(session.finishedFiles, {});
    if (session.tempPath) files.push_back(*std::exchange(session.tempPath, std::nullopt));
    session.dataWritten = false;
    session.pendingTitle.reset();
    session.interludeTitle.reset();
    session.leadInBuffer.clear();
    session.nextTrackHead.clear();
    session.leadOutBuffer.clear();
    session.leadOutRemaining = 0;
  }
  // A file that is already gone or cannot be deleted does not stop the others from being removed.
  std::error_code ignored;
  for (const auto& file : files) std::filesystem::remove(file, ignored);
}

SessionSnapshot snapshot_session(const RecordingSession& session) {
  std::lock_guard lock(session.mutex);
  return SessionSnapshot{
      .station = session.station,
      .currentStreamTitle = session.currentStreamTitle,
      .recordedCount = session.recordedCount,
      .errorMessage = session.errorMessage,
      .fullShow = session.fullShowTitle.has_value(),
      .startedAt = session.startedAt,
      .endsAt = session.endsAt,
      .scheduled = session.scheduledStart.has_value(),
  };
}

nlohmann::ordered_json session_info_json(const SessionSnapshot& snapshot) {
  // An absent value becomes an explicit null, so the key is present either way.
  auto optional = [](const auto& value) -> nlohmann::ordered_json {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["station"] = station_json(snapshot.station);
  json["currentStreamTitle"] = snapshot.currentStreamTitle;
  json["recordedCount"] = snapshot.recordedCount;
  json["errorMessage"] = optional(snapshot.errorMessage);
  json["fullShow"] = snapshot.fullShow;
  json["startedAt"] = snapshot.startedAt;
  json["endsAt"] = optional(snapshot.endsAt);
  json["scheduled"] = snapshot.scheduled;
  return json;
}

}  // namespace wc::radio
