#pragma once
// Error codes of the music library, as the front end receives them.
namespace wc::library::codes {

// A playlist name that would make no folder of its own: empty, "." or ".." (after cleaning).
inline constexpr const char* kPlaylistNameInvalid = "PLAYLIST_NAME_INVALID";
// The playlist row could neither be found nor stored.
inline constexpr const char* kPlaylistSaveFailed = "PLAYLIST_SAVE_FAILED";

}  // namespace wc::library::codes
