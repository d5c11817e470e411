#pragma once
// The managed yt-dlp in the data folder's "bin": installed and kept current from the release
// service, never run before its checksum matched the release's list.
namespace wc::downloads {

// Unforced: asks the release service at most once a day. Forced (after a run whose output
// shows an outdated yt-dlp): asks at most every ten minutes. One update at a time; a forced
// caller waits for the one in progress. Never fails: the caller's next run tells.
void ensure_ytdlp(bool force);

}  // namespace wc::downloads
