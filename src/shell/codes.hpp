/*
 * Gives failures fixed names that callers can compare, leaving the accompanying message free to
 * vary.
 */
#pragma once
// Error codes of the shell: windows, dialogs, notifications and the single-instance socket.
namespace wc::shell::codes {

inline constexpr const char* kWindowNotFound = "WINDOW_NOT_FOUND";
inline constexpr const char* kWindowExists = "WINDOW_EXISTS";
inline constexpr const char* kWindowHostStopped = "WINDOW_HOST_STOPPED";
inline constexpr const char* kWindowOperationFailed = "WINDOW_OPERATION_FAILED";
inline constexpr const char* kDisplayUnavailable = "DISPLAY_UNAVAILABLE";
inline constexpr const char* kNotificationFailed = "NOTIFICATION_FAILED";
inline constexpr const char* kInstanceSocketFailed = "INSTANCE_SOCKET_FAILED";
inline constexpr const char* kInstanceForeignOwner = "INSTANCE_FOREIGN_OWNER";
inline constexpr const char* kInstanceNoAnswer = "INSTANCE_NO_ANSWER";

// The transport (server, session file, command client).
inline constexpr const char* kBindFailed = "BIND_FAILED";
inline constexpr const char* kSessionFileFailed = "SESSION_FILE_FAILED";
// The command client reports this when the TCP connection to the session's port fails;
// kConnectFailed covers a refusal after that, in the WebSocket handshake or the boot request.
inline constexpr const char* kNoRunningInstance = "NO_RUNNING_INSTANCE";
inline constexpr const char* kConnectFailed = "CONNECT_FAILED";
inline constexpr const char* kConnectionLost = "CONNECTION_LOST";
// Not fatal on the client's WebSocket: invoke and next_event skip such a message and read on. Only
// the boot request returns it to its caller.
inline constexpr const char* kProtocolError = "PROTOCOL_ERROR";
inline constexpr const char* kUnknownWindow = "UNKNOWN_WINDOW";
inline constexpr const char* kDecompressFailed = "DECOMPRESS_FAILED";

}  // namespace wc::shell::codes
