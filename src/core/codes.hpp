#pragma once
// Error codes of the application core, as the front end receives them.
namespace wc::codes {

inline constexpr const char* kFfmpegMissing = "FFMPEG_MISSING";
inline constexpr const char* kYtdlpMissing = "YTDLP_MISSING";
inline constexpr const char* kFileSaveFailed = "FILE_SAVE_FAILED";
inline constexpr const char* kNetworkFailed = "NETWORK_FAILED";
inline constexpr const char* kNotImplemented = "NOT_IMPLEMENTED";
// A command that arrived before the application could answer commands.
inline constexpr const char* kNotReady = "NOT_READY";
inline constexpr const char* kInvalidPath = "INVALID_PATH";
inline constexpr const char* kIoFailed = "IO_FAILED";
inline constexpr const char* kProcessFailed = "PROCESS_FAILED";
inline constexpr const char* kTimeout = "TIMEOUT";
inline constexpr const char* kFileNotFound = "FILE_NOT_FOUND";
// A statement or connection of a SQLite database failed; the detail is SQLite's message.
inline constexpr const char* kDatabaseFailed = "DATABASE_FAILED";
// A JSON value that does not fit its record; the detail is the reader's message.
inline constexpr const char* kInvalidValue = "INVALID_VALUE";

// Request failures of the HTTP clients; callers map them to their own codes.
inline constexpr const char* kTooManyRedirects = "TOO_MANY_REDIRECTS";
inline constexpr const char* kRedirectRefused = "REDIRECT_REFUSED";
inline constexpr const char* kInvalidUrl = "INVALID_URL";
inline constexpr const char* kCancelled = "CANCELLED";
inline constexpr const char* kUnknownError = "UNKNOWN_ERROR";

}  // namespace wc::codes
