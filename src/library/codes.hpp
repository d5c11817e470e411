#pragma once
// Error codes of the music library, as the front end receives them. FFmpeg and file
// failures use the core's codes (FFMPEG_MISSING, FILE_SAVE_FAILED, IO_FAILED).
namespace wc::library::codes {

inline constexpr const char* kTrackNotFound = "TRACK_NOT_FOUND";
inline constexpr const char* kTrackNoFile = "TRACK_NO_FILE";
// The file named by the caller is not the file of that track row.
inline constexpr const char* kTrackPathMismatch = "TRACK_PATH_MISMATCH";
inline constexpr const char* kNoMatch = "NO_MATCH";

}  // namespace wc::library::codes
