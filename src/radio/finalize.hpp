#pragma once
// Turns a finished track into a library track: keeps or rejects it, splits artist and title,
// looks up album and cover, builds the tagged file, names and places it in the radio folder,
// stores it with source "radio", counts it and tells the front end. Every path ends with the
// part files deleted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "radio/context.hpp"
#include "radio/session.hpp"

namespace wc::radio {

struct FinishedTrack {
  std::vector<std::filesystem::path> finishedFiles;
  std::string title;  // never blank: the station name stands in
  std::string stationName;
  SessionPtr session;
  bool forced = false;  // the retro save: no filter, song or duration test
};

enum class FinalizeOutcome : std::uint8_t { stored = 0, rejected = 1, existing_kept = 2, failed = 3 };

// Blocking; runs on the calling thread (the blocking pool or the recording task).
FinalizeOutcome finalize_track(const RadioContext& ctx, FinishedTrack track);

// Re-reads the station's options into the session (lead-in and lead-out 0 for Ogg and FLAC).
// Under the session lock.
void refresh_session_engine(RecordingSession& session);

// "<station> <dd.mm.yyyy> <HH:MM>–<HH:MM>". Under the session lock.
std::string full_show_title(const RecordingSession& session, const Clock& clock);

enum class PlaceOutcome : std::uint8_t { placed = 0, existing_kept = 1, failed = 2 };
// Never overwrites a longer or equal recording; one rename over the target, serialised per
// destination.
PlaceOutcome place_recording_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  double new_duration);

}  // namespace wc::radio
