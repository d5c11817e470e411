#pragma once
// Error codes of the application core, as the front end receives them.
namespace wc::codes {

inline constexpr const char* kFfmpegMissing = "FFMPEG_MISSING";
inline constexpr const char* kYtdlpMissing = "YTDLP_MISSING";
inline constexpr const char* kFileSaveFailed = "FILE_SAVE_FAILED";
inline constexpr const char* kNetworkFailed = "NETWORK_FAILED";
inline constexpr const char* kNotImplemented = "NOT_IMPLEMENTED";
inline constexpr const char* kInvalidPath = "INVALID_PATH";
inline constexpr const char* kIoFailed = "IO_FAILED";
inline constexpr const char* kProcessFailed = "PROCESS_FAILED";
inline constexpr const char* kTimeout = "TIMEOUT";
inline constexpr const char* kUnknownError = "UNKNOWN_ERROR";

}  // namespace wc::codes
