#pragma once
// Error codes of the music library, as the front end receives them. FFmpeg and file
// failures use the core's codes (FFMPEG_MISSING, FILE_SAVE_FAILED, IO_FAILED).
namespace wc::library::codes {

inline constexpr const char* kTrackNotFound = "TRACK_NOT_FOUND";
inline constexpr const char* kTrackNoFile = "TRACK_NO_FILE";
// The file named by the caller is not the file of that track row.
inline constexpr const char* kTrackPathMismatch = "TRACK_PATH_MISMATCH";
inline constexpr const char* kNoMatch = "NO_MATCH";
// library.sqlite could not be opened this run; every command that needs it answers this.
inline constexpr const char* kLibraryUnavailable = "LIBRARY_UNAVAILABLE";


// A playlist name that would make no folder of its own: empty, "." or ".." (after cleaning).
inline constexpr const char* kPlaylistNameInvalid = "PLAYLIST_NAME_INVALID";
// The playlist row could neither be found nor stored.
inline constexpr const char* kPlaylistSaveFailed = "PLAYLIST_SAVE_FAILED";

}  // namespace wc::library::codes
