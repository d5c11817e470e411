/*
 * Cuts a running recording into one set of part files per track. write_audio_chunk appends stream
 * bytes to the open temporary file, while apply_stream_title decides whether a new title cuts,
 * opens an interlude, resumes a song or only changes the shown title. With lead-in or lead-out
 * set, the old track stays open as `pendingTitle` until its lead-out bytes have arrived, and
 * take_pending_track then starts the next file with the overlapping audio. State changes happen
 * under the session lock; finished tracks are handed to finalisation after it is released.
 */
#include "radio/splitter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/white_space.hpp"
#include "library/random_uuid.hpp"
#include "radio/classify.hpp"
#include "radio/codec_bits.hpp"
#include "radio/registry.hpp"

namespace wc::radio {

namespace {

// A file that cannot be written ends the recording: going on would store a track with a
// hole in it, and the next file would most likely fail the same way.
void end_with_save_failure(RecordingSession& s, const std::string& detail) {
  // The first save failure keeps its message; a later one only closes the file and repeats the
  // stop request.
  if (!file_save_failed(s)) {
    std::string message = wc::codes::kFileSaveFailed;
    message.append(": ").append(detail);
    s.errorMessage = std::move(message);
  }
  s.tempFile.reset();
  s.stop.request_stop();
}

std::string failure_text(const std::filesystem::path& path, int error) {
  return path.filename().string() + ": " + std::strerror(error);
}

// Under the lock.
void write_to_file(RecordingSession& s, std::string_view bytes) {
  if (bytes.empty() || !s.tempFile) return;
  while (!bytes.empty()) {
    ssize_t written = ::write(s.tempFile.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk instead of looping
      // forever.
      int error = written < 0 ? errno : ENOSPC;
      end_with_save_failure(s, failure_text(s.tempPath.value_or(std::filesystem::path()), error));
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Reached only when the whole piece was written. close_temp_file uses the flag to tell a file
  // worth keeping from an empty one.
  s.dataWritten = true;
}

std::uint64_t byte_count(std::int64_t seconds, std::uint64_t byte_rate) {
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) * byte_rate : 0;
}

void delete_files(const std::vector<std::filesystem::path>& files) {
  std::error_code ignored;
  for (const auto& file : files) std::filesystem::remove(file, ignored);
}

}  // namespace

// Tests only the prefix, because the message goes on with the file name and the system's error
// text. Other errors, such as an interrupted stream, do not count and do not block writing.
bool file_save_failed(const RecordingSession& session) {
  return session.errorMessage && session.errorMessage->starts_with(wc::codes::kFileSaveFailed);
}

void open_temp_file(RecordingSession& s) {
  if (s.aborted) return;
  const auto folder = radio_tmp_dir();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto extension = audio_kind_extension(audio_kind_from_codec(s.container.contentType));
  auto path = folder / ("." + library::random_uuid() + "." + std::string(extension));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Saved at once, since the calls that follow may change errno before the failure is reported.
  int error = errno;
  s.tempFile.reset(fd);
  s.tempPath = path;
  s.dataWritten = false;
  s.container.headersPending = true;
  if (fd < 0) end_with_save_failure(s, failure_text(path, error));
}

// Hands over the earlier parts and the current file, in recording order, and leaves the session
// with no open file. Callers that go on recording must call open_temp_file next, or write_to_file
// silently drops the audio.
std::vector<std::filesystem::path> close_temp_file(RecordingSession& s) {
  s.tempFile.reset();
  auto files = std::exchange(s.finishedFiles, {});
  if (s.tempPath) {
    if (s.dataWritten) {
      files.push_back(*s.tempPath);
    } else {
      std::error_code ignored;
      std::filesystem::remove(*s.tempPath, ignored);
    }
  }
  s.tempPath.reset();
  s.dataWritten = false;
  return files;
}

void write_audio_chunk(const RadioContext& ctx, const SessionPtr& session, std::string_view bytes) {
  if (bytes.empty()) return;
  auto& s = *session;
  bool lead_out_done = false;
  {
    std::lock_guard hold(s.mutex);
    if (s.aborted || file_save_failed(s)) return;
    // Whatever the container step returns has to come before the audio it belongs to.
    write_to_file(s, container_steps(s.container, bytes));
    write_to_file(s, bytes);
    if (file_save_failed(s)) return;
    if (s.engine.leadInSec > 0 || s.engine.leadOutSec > 0) {
      if (s.engine.leadInSec > 0) {
        s.leadInBuffer.append(bytes);
        // Trimmed only once a whole second too much has gathered.
        const auto keep = byte_count(s.engine.leadInSec, s.byteRate);
        // With 5 s at 16000 bytes per second the buffer may grow to 96000 bytes and is then cut
        // back to its newest 80000. Waiting for the extra second saves moving the buffer on each
        // small chunk.
        if (s.leadInBuffer.size() > keep + s.byteRate) s.leadInBuffer.erase(0, s.leadInBuffer.size() - keep);
      }
      if (s.pendingTitle) {
        s.leadOutBuffer.append(bytes);
        // Lead-out audio goes both into the old track's file, written above, and into this buffer,
        // from which the next track's file gets its copy.
        s.leadOutRemaining -= static_cast<std::int64_t>(bytes.size());
      }
    }
    lead_out_done = s.pendingTitle && s.leadOutRemaining <= 0;
  }
  // complete_pending_track takes the same non-recursive mutex, so it must run after the block
  // above has released it.
  if (lead_out_done) complete_pending_track(ctx, session);
}

std::optional<TakenTrack> take_pending_track(RecordingSession& s) {
  if (!s.pendingTitle) return std::nullopt;
  TakenTrack track;
  track.title = *std::exchange(s.pendingTitle, std::nullopt);
  // The old file must be closed before the new one opens, because open_temp_file overwrites
  // tempPath and dataWritten.
  track.files = close_temp_file(s);
  track.stationName = s.station.name;
  open_temp_file(s);
  // The new track begins with the lead-in and with what the old one got as lead-out.
  std::string head = std::exchange(s.nextTrackHead, {});
  head += std::exchange(s.leadOutBuffer, {});
  if (!head.empty()) {
    write_to_file(s, head);
    if (s.engine.leadInSec > 0) {
      const auto keep = byte_count(s.engine.leadInSec, s.byteRate);
      // The lead-in buffer is refilled from the newest bytes of the head, so a title that follows
      // soon still finds its lead-in.
      s.leadInBuffer = head.size() > keep ? head.substr(head.size() - keep) : head;
    }
  }
  s.leadOutRemaining = 0;
  return track;
}

void complete_pending_track(const RadioContext& ctx, const SessionPtr& session) {
  std::optional<TakenTrack> track;
  {
    std::lock_guard hold(session->mutex);
    // Checked again because the lock was free since the caller decided; the session may have been
    // aborted, or the track already taken, in between.
    if (session->aborted || file_save_failed(*session)) return;
    track = take_pending_track(*session);
  }
  if (track)
    spawn_finalize_track(ctx, session, std::move(track->files), std::move(track->title), std::move(track->stationName));
}

FinalizeOutcome finalize_now(const RadioContext& ctx, FinishedTrack track) {
  if (ctx.finalize_override) return ctx.finalize_override(track);
  return finalize_track(ctx, std::move(track));
}

void spawn_finalize_track(const RadioContext& ctx, const SessionPtr& session, std::vector<std::filesystem::path> files,
                          std::string title, std::string station_name) {
  if (files.empty()) return;
  // Has to come before station_name is moved into the track below.
  if (is_blank(title)) title = station_name;
  FinishedTrack track{std::move(files), std::move(title), std::move(station_name), session, false};
  if (ctx.finalize_override) {
    // The override runs right here on the calling thread, unlike the job posted to the pool.
    ctx.finalize_override(track);
    return;
  }
  // The job keeps its own copy of the context: the track may outlive the caller's.
  ctx.blocking_pool().post(
      [context = ctx, track = std::move(track)]() mutable { finalize_track(context, std::move(track)); });
}

// Three files with an index of 1 give one song file and two interlude files. For a resumed song
// everything stays with the song and the interlude's title is dropped.
SplitFiles split_finished_files(std::vector<std::filesystem::path> files, std::optional<std::string> interlude_title,
                                std::size_t interlude_index, bool resumed) {
  SplitFiles split;
  if (resumed) {
    split.song = std::move(files);
    return split;
  }
  const auto cut = static_cast<std::ptrdiff_t>(std::min(interlude_index, files.size()));
  split.song.assign(files.begin(), files.begin() + cut);
  split.interlude.assign(files.begin() + cut, files.end());
  split.interludeTitle = std::move(interlude_title);
  return split;
}

void apply_stream_title(const RadioContext& ctx, const SessionPtr& session, std::string_view raw_title) {
  const std::string title(trim_white_space(raw_title));
  if (title.empty()) return;
  auto& s = *session;

  std::optional<TakenTrack> waiting;  // a track that was still gathering its lead-out
  std::vector<TakenTrack> finished;   // in the order they are finalised
  bool lead_out_done = false;
  std::function<void(const std::string&)> title_hook;
  Origin origin = Origin::manual;
  {
    std::lock_guard hold(s.mutex);
    if (s.aborted || file_save_failed(s)) return;
    // Refreshed first, because the skip rule and the lead times below depend on the current
    // options.
    refresh_session_engine(s);
    const std::string& station_name = s.station.name;
    const bool skipped = title_is_skipped(title, station_name, s.engine);

    if (title == s.trackTitle) {
      // A repeat of the playing title changes nothing unless an interlude is open.
      if (!s.interludeTitle) return;
      // The interrupted song goes on in the current file.
      s.interludeTitle.reset();
      // The files are not touched: the interlude's audio stays between the song's parts and is
      // finalised with them.
      s.songResumed = true;
    } else if (skipped && s.interludeTitle && title == s.currentStreamTitle) {
      return;
    }
    title_hook = s.hooks.title;
    origin = s.origin;

    if (title == s.trackTitle) {
      s.currentStreamTitle = title;
    } else {
      const std::string old = s.trackTitle;
      const bool leads = s.engine.leadInSec > 0 || s.engine.leadOutSec > 0;
      // Without recorded audio there is nothing to cut, and the new title simply takes over the
      // open file.
      const bool audio = s.dataWritten || !s.finishedFiles.empty();

      if (skipped && s.interludeTitle) {
        // Further skipped titles join the open interlude, which keeps its first title and its
        // files.
        s.currentStreamTitle = title;
      } else if (skipped && !s.fullShowTitle && s.songSeen && audio && !old.empty() &&
                 !title_is_skipped(old, station_name, s.engine) && !leads) {
        // An interlude opens: the song's audio so far stays listed, the interlude gets files
        // of its own until a title shows whether the song goes on.
        s.finishedFiles = close_temp_file(s);
        s.interludeTitle = title;
        // Files before this index belong to the song, later ones to the interlude. One song part
        // so far gives 1; after an earlier interlude that resumed it is 2.
        s.interludeIndex = s.finishedFiles.size();
        s.songResumed = false;
        open_temp_file(s);
        s.currentStreamTitle = title;
      } else if (!skipped && s.interludeTitle) {
        const std::string interlude = *std::exchange(s.interludeTitle, std::nullopt);
        s.songSeen = true;
        s.trackTitle = title;
        s.currentStreamTitle = title;
        auto split = split_finished_files(close_temp_file(s), interlude, s.interludeIndex, s.songResumed);
        s.songResumed = false;
        open_temp_file(s);
        // The song goes first because its audio came first. An interlude that received no audio
        // leaves no file and is not finalised.
        finished.push_back({old, std::move(split.song), station_name});
        if (!split.interlude.empty()) finished.push_back({interlude, std::move(split.interlude), station_name});
      } else {
        if (!skipped) s.songSeen = true;
        s.trackTitle = title;
        s.currentStreamTitle = title;
        // A full show stays in one file and only its titles change. Skipped titles cut nothing
        // until a first real song title has been seen.
        if (!s.fullShowTitle && audio && s.songSeen) {
          s.songResumed = false;
          if (!old.empty()) {
            // A track still in its lead-out ends early here. This must come before the lines
            // below, which overwrite the pending title and the head, and read the lead-in buffer
            // it has just refilled.
            waiting = take_pending_track(s);
            if (leads) {
              s.nextTrackHead = s.engine.leadInSec > 0 ? s.leadInBuffer : std::string();
              s.leadOutBuffer.clear();
              s.pendingTitle = old;
              // 10 s at 16000 bytes per second wait for 160000 bytes, which write_audio_chunk
              // counts down. Without a lead-out the track is completed as soon as the lock is
              // free.
              s.leadOutRemaining = static_cast<std::int64_t>(byte_count(s.engine.leadOutSec, s.byteRate));
              lead_out_done = s.leadOutRemaining < 1;
            } else {
              auto files = close_temp_file(s);
              open_temp_file(s);
              finished.push_back({old, std::move(files), station_name});
            }
          } else {
            // Audio from before the first title belongs to no song.
            delete_files(close_temp_file(s));
            s.leadInBuffer.clear();
            open_temp_file(s);
          }
        }
      }
    }
  }

  // The hook was copied under the lock and is called without it, so it may use the session itself.
  if (title_hook) title_hook(title);
  if (origin == Origin::manual) publish_recording_update(ctx);
  // The waiting track was recorded before those in `finished`, so it is handed over first.
  if (waiting) spawn_finalize_track(ctx, session, std::move(waiting->files), waiting->title, waiting->stationName);
  for (auto& track : finished)
    spawn_finalize_track(ctx, session, std::move(track.files), track.title, track.stationName);
  if (lead_out_done) complete_pending_track(ctx, session);
}

}  // namespace wc::radio
