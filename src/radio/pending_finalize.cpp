// TEMPORARY stand-in for finalize.cpp (finalisation owner); the lead deletes it at merge.
#include <chrono>
#include <ctime>

#include "radio/codec_bits.hpp"
#include "radio/finalize.hpp"

namespace wc::radio {

FinalizeOutcome finalize_track(const RadioContext&, FinishedTrack track) {
  std::error_code ignored;
  // The error_code overload does not throw, so one file that cannot be removed does not keep the
  // others from being deleted.
  for (const auto& file : track.finishedFiles) std::filesystem::remove(file, ignored);
  return FinalizeOutcome::failed;
}

void refresh_session_engine(RecordingSession& session) {
  // Replaces all settings, so it must come before the lead times are zeroed for Ogg and FLAC, or
  // the station's values would return.
  session.engine = engine_settings_for_station(session.station.id);
  auto kind = audio_kind_from_codec(session.container.contentType);
  if (kind == AudioKind::ogg || kind == AudioKind::flac) {
    session.engine.leadInSec = 0;
    session.engine.leadOutSec = 0;
  }
}

// Uses local time and takes the date from the start only: a show from 23:00 to 01:00 carries the
// first day's date and "23:00–01:00".
std::string full_show_title(const RecordingSession& session, const Clock& clock) {
  auto format = [](std::time_t t, const char* pattern) {
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text);
  };
  const std::time_t start = session.startedAt;
  const std::time_t now = clock.unix_seconds();
  return session.station.name + " " + format(start, "%d.%m.%Y") + " " + format(start, "%H:%M") + "\u2013" +
         format(now, "%H:%M");
}

}  // namespace wc::radio
