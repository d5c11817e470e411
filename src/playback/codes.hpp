#pragma once
// Error texts of the playback engine, as the player receives them. FFmpeg and cache-file
// failures use the core's codes (FFMPEG_MISSING, FILE_SAVE_FAILED, CANCELLED).
namespace wc::playback::codes {

inline constexpr const char* kFfmpegFailed = "FFMPEG_FAILED";
inline constexpr const char* kSourceMissing = "SOURCE_MISSING";
inline constexpr const char* kFileUnreadable = "FILE_UNREADABLE";
inline constexpr const char* kTooLong = "TOO_LONG";
inline constexpr const char* kNoAudioStream = "NO_AUDIO_STREAM";
inline constexpr const char* kPcmUnknown = "PCM_UNKNOWN";
// The audio editor's own answers.
inline constexpr const char* kFfmpegCantStart = "FFMPEG_CANT_START";
inline constexpr const char* kSplitPosition = "SPLIT_POSITION";
inline constexpr const char* kNoBackup = "NO_BACKUP";
// The detail of FFMPEG_FAILED for a rate outside 8000 … 384000 Hz.
inline constexpr const char* kSampleRateDetail = "sample rate";

}  // namespace wc::playback::codes
