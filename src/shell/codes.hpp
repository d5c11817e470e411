#pragma once
// Error codes of the shell's transport (server, session file, command client).
namespace wc::shell::codes {

inline constexpr const char* kBindFailed = "BIND_FAILED";
inline constexpr const char* kSessionFileFailed = "SESSION_FILE_FAILED";
inline constexpr const char* kNoRunningInstance = "NO_RUNNING_INSTANCE";
inline constexpr const char* kConnectFailed = "CONNECT_FAILED";
inline constexpr const char* kConnectionLost = "CONNECTION_LOST";
inline constexpr const char* kProtocolError = "PROTOCOL_ERROR";
inline constexpr const char* kUnknownWindow = "UNKNOWN_WINDOW";
inline constexpr const char* kDecompressFailed = "DECOMPRESS_FAILED";

}  // namespace wc::shell::codes
