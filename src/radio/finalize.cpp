/*
 * Takes a finished track from part files to a library entry, running its checks from cheap to
 * costly: title tests first, then online lookups, the build of the file, the duration test, the
 * move and the store. The session is shared with other threads, so its values are copied under its
 * lock and the slow steps run without it. Nothing is counted or announced until the library has
 * given a row id. Two helpers serve the session itself, re-reading its station options and
 * composing a full show's title; both expect the caller to hold the session lock.
 */
#include "radio/finalize.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/folders.hpp"
#include "core/settings.hpp"
#include "core/white_space.hpp"
#include "radio/classify.hpp"
#include "radio/codec_bits.hpp"
#include "radio/local_time.hpp"
#include "radio/part_io.hpp"
#include "radio/recorded_file.hpp"
#include "radio/registry.hpp"
#include "radio/stats.hpp"
#include "radio/track_naming.hpp"

namespace wc::radio {
namespace fs = std::filesystem;
namespace {

// What finalisation reads from the session, once, under its lock.
struct SessionValues {
  std::string stationId;
  bool fullShow = false;
  std::string contentType;
  Origin origin = Origin::manual;
  std::function<bool(const std::string&)> trackFilter;
  std::function<void(const library::LibraryTrack&)> saved;
  // A snapshot like the rest: finalize_track reads the session a second time after the build to
  // notice a later abort.
  bool aborted = false;
};

SessionValues read_session(const RecordingSession& session) {
  std::lock_guard lock(session.mutex);
  return {session.station.id,       session.fullShowTitle.has_value(), session.container.contentType,
          session.origin,           session.hooks.track_filter,        session.hooks.saved,
          session.aborted};
}

// The part files go whatever the outcome.
struct PartFilesCleanup {
  // A reference, so the vector must outlive this guard and keep its entries until the guard is
  // destroyed.
  const std::vector<fs::path>& files;
  ~PartFilesCleanup() {
    for (const auto& file : files) remove_quietly(file);
  }
};

// A blank result leaves the old value, so a lookup with gaps cannot erase what the title gave.
void replace_when_given(std::string& value, std::string_view found) {
  if (auto trimmed = trim_white_space(found); !trimmed.empty()) value = std::string(trimmed);
}

struct Lookup {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> cover;
};

// The checked search first; only when it finds nothing the first plain result.
void look_up_online(const RadioContext& ctx, Lookup& values) {
  if (ctx.artwork_with_metadata) {
    if (auto match = ctx.artwork_with_metadata(values.title, values.artist)) {
      replace_when_given(values.title, match->title);
      replace_when_given(values.artist, match->artist);
      replace_when_given(values.album, match->album);
      if (!match->image.empty()) values.cover = std::move(match->image);
      // A match ends the search even when it brings no image; the cover then stays unset.
      return;
    }
  }
  if (!ctx.artwork_first_result) return;
  auto first = ctx.artwork_first_result(values.artist, values.title);
  if (first.album) replace_when_given(values.album, *first.album);
  if (first.image && !first.image->empty()) values.cover = std::move(*first.image);
}

}  // namespace

FinalizeOutcome finalize_track(const RadioContext& ctx, FinishedTrack track) {
  if (track.finishedFiles.empty()) return FinalizeOutcome::failed;
  // Set up before the session test, so a track without a session loses its part files too.
  const PartFilesCleanup cleanup{track.finishedFiles};
  if (!track.session) return FinalizeOutcome::failed;
  if (is_blank(track.title)) track.title = track.stationName;

  const auto session = read_session(*track.session);
  if (session.aborted) return FinalizeOutcome::rejected;
  const auto options = engine_settings_for_station(session.stationId);
  // False for a forced save or a full show, which switches off the track filter, the jingle test
  // and the minimum duration together.
  const bool tested = !track.forced && !session.fullShow;

  if (tested && session.trackFilter && !session.trackFilter(track.title)) return FinalizeOutcome::rejected;

  Lookup values;
  if (session.fullShow) {
    values.artist = track.stationName;
    values.title = track.title;
  } else {
    auto split = split_artist_title(track.title);
    values.artist = std::move(split.artist);
    values.title = std::move(split.title);
  }
  // Judged on the title as received and ahead of the lookups, so a skipped title costs no network
  // request and no build.
  if (tested && options.skipJingles && title_is_skipped(track.title, track.stationName, options))
    return FinalizeOutcome::rejected;

  // The station name stands as album unless a lookup finds a better one.
  values.album = track.stationName;
  if (!session.fullShow) look_up_online(ctx, values);

  const auto built = assemble_recording_file(
      {track.finishedFiles, values.title, values.artist, values.album, session.contentType, values.cover,
       options.lossless});
  if (!built) return FinalizeOutcome::failed;

  std::optional<fs::path> destination;
  const auto radio_dir = default_radio_dir();
  if (session.fullShow) {
    destination = full_show_destination(radio_dir, track.title, built->extension);
  } else {
    const auto settings = settings_read();
    destination = song_destination(radio_dir,
                                   {settings.namePattern, settings.folderPattern, values.artist, values.title,
                                    track.title, track.stationName, local_time_text(ctx.time().now(), "%Y-%m-%d")},
                                   built->extension);
    // The folders are made by the move, so a rejected track leaves no empty ones behind.
  }
  if (!destination) {
    remove_quietly(built->path);
    return FinalizeOutcome::failed;
  }
  // A session thrown away while the file was being built files nothing.
  if (read_session(*track.session).aborted) {
    remove_quietly(built->path);
    return FinalizeOutcome::rejected;
  }

  // The minimum itself is rejected too: with 30 set, 30.0 s goes and 30.1 s stays. A duration of 0
  // or a minimum of 0 skips the test.
  if (tested && built->duration > 0 && options.minDurationSec > 0 &&
      static_cast<double>(options.minDurationSec) >= built->duration) {
    remove_quietly(built->path);
    return FinalizeOutcome::rejected;
  }

  switch (place_recording_file(built->path, *destination, built->duration)) {
    case PlaceOutcome::placed:
      break;
    case PlaceOutcome::existing_kept:
      return FinalizeOutcome::existing_kept;
    case PlaceOutcome::failed:
      remove_quietly(built->path);
      return FinalizeOutcome::failed;
  }

  auto stored = library::library_track_new(values.title, values.artist, values.album, built->duration,
                                            library::kSourceRadio, track.stationName, destination->string());
  // Without a store function the id is 0, which counts as not stored.
  stored.id = ctx.store_track ? ctx.store_track(stored) : 0;
  if (stored.id == 0) {
    // The file stays where it is: the next library scan of the radio folder picks it up, and
    // nothing announces a track the library does not have.
    spdlog::warn("Recording {} placed but not stored in the library", destination->string());
    return FinalizeOutcome::failed;
  }

  record_stats_update(track.stationName, ctx.time());
  {
    // Held for the count alone, so the saved hook and the events below run without the session
    // lock.
    std::lock_guard lock(track.session->mutex);
    ++track.session->recordedCount;
  }
  if (session.saved) session.saved(stored);
  // Other origins reach the front end only through the library change below.
  if (session.origin == Origin::manual) {
    ctx.emit("recording-saved", library::write_library_track_json(stored));
    publish_recording_update(ctx);
  }
  if (ctx.events) library::emit_library_changed(*ctx.events);
  return FinalizeOutcome::stored;
}

void refresh_session_engine(RecordingSession& session) {
  session.engine = engine_settings_for_station(session.station.id);
  const auto kind = audio_kind_from_codec(session.container.contentType);
  // Must follow the assignment above, which would otherwise bring the station's lead times back.
  if (kind == AudioKind::ogg || kind == AudioKind::flac) {
    session.engine.leadInSec = 0;
    session.engine.leadOutSec = 0;
  }
}

std::string full_show_title(const RecordingSession& session, const Clock& clock) {
  const auto now = clock.unix_seconds();
  auto end = now;
  // A stop close to the planned end shows the planned time: with an end of 20:00:00, 19:59:00 to
  // 20:01:59 gives 20:00, while 20:02:00 gives 20:02.
  if (session.endsAt && now >= *session.endsAt - 60 && now < *session.endsAt + 120) end = *session.endsAt;
  return session.station.name + " " + local_time_text(session.startedAt, "%d.%m.%Y") + " " +
         local_time_text(session.startedAt, "%H:%M") + "\u2013" + local_time_text(end, "%H:%M");
}

}  // namespace wc::radio
