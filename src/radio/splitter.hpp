#pragma once
// Turns audio bytes and stream titles into tracks: writes the audio into temporary files in
// the radio "tmp" folder, decides at every title whether a track ends, gives tracks their
// lead-in and lead-out, keeps interludes (adverts, jingles) out of songs and hands each
// finished track to finalisation.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/context.hpp"
#include "radio/finalize.hpp"
#include "radio/session.hpp"

namespace wc::radio {

// Under the session lock. Opens a new temporary file "." + UUID + "." + the extension of the
// content type's kind; when that fails the session has no open file (`tempPath` is set all the
// same) and the recording ends as after a failed write.
void open_temp_file(RecordingSession& session);
// Under the session lock. Closes the current file into `finishedFiles` (an empty file is
// deleted) and takes the list out of the session.
std::vector<std::filesystem::path> close_temp_file(RecordingSession& session);

// Writes audio into the current file after the container steps; takes the session lock. A
// failed write ends the recording: "FILE_SAVE_FAILED: <detail>" in errorMessage and the stop
// requested.
void write_audio_chunk(const RadioContext& ctx, const SessionPtr& session, std::string_view bytes);

// The title decision; takes the session lock itself.
void apply_stream_title(const RadioContext& ctx, const SessionPtr& session, std::string_view title);

// A finished track of a session.
struct TakenTrack {
  std::string title;
  std::vector<std::filesystem::path> files;
  std::string stationName;
};
// Under the session lock: the track waiting for its lead-out, when there is one.
std::optional<TakenTrack> take_pending_track(RecordingSession& session);
// Takes the session lock; finalises a track whose lead-out is complete.
void complete_pending_track(const RadioContext& ctx, const SessionPtr& session);
// Starts the finalisation of a track on the blocking pool (nothing for an empty list; a
// blank title becomes the station name).
void spawn_finalize_track(const RadioContext& ctx, const SessionPtr& session, std::vector<std::filesystem::path> files,
                          std::string title, std::string station_name);

// Finalises on the calling thread: `finalize_track`, or the context's test override.
FinalizeOutcome finalize_now(const RadioContext& ctx, FinishedTrack track);

// Whether a write into the session's files failed ("FILE_SAVE_FAILED"); the session is then
// stopping and its unfinished track is not kept. Under the session lock.
bool file_save_failed(const RecordingSession& session);

// Removes the files, ignoring any that are gone already.
void delete_files(const std::vector<std::filesystem::path>& files);

struct SplitFiles {
  std::vector<std::filesystem::path> song;
  std::optional<std::string> interludeTitle;
  std::vector<std::filesystem::path> interlude;
};
SplitFiles split_finished_files(std::vector<std::filesystem::path> files, std::optional<std::string> interlude_title,
                                std::size_t interlude_index, bool resumed);

// Timed path of HLS streams with timed titles.
struct TimedChunk {
  double time = 0;  // Unix seconds
  std::string data;
};
struct AdtsFrameBuffer {
  std::string bytes;
  double time = 0;  // running time of the next frame; its creator sets the start
};
std::vector<TimedChunk> split_adts_frames(AdtsFrameBuffer& buffer, std::string_view bytes);
struct ChunkQueue {
  std::deque<TimedChunk> entries;
  std::optional<double> lastQueuedTime;
};
void queue_timed_chunks(ChunkQueue& queue, std::vector<TimedChunk> chunks);
void split_scheduler(const RadioContext& ctx, const SessionPtr& session, ChunkQueue& queue, bool final);

}  // namespace wc::radio
