#pragma once
// Error codes of peer transfer; the front end recognises "DECLINED" and "NOTHING_TO_SEND".
namespace wc::peer::codes {

inline constexpr const char* kBrowseFailed = "PEER_BROWSE_FAILED";
// kBrowseFailed's detail while no avahi-daemon runs: the page words it with what the user can do.
inline constexpr const char* kDiscoveryServiceOff = "DISCOVERY_SERVICE_NOT_RUNNING";
inline constexpr const char* kNothingToSend = "NOTHING_TO_SEND";
inline constexpr const char* kConnectFailed = "PEER_CONNECT_FAILED";
inline constexpr const char* kSendFailed = "PEER_SEND_FAILED";
inline constexpr const char* kConnectionLost = "PEER_CONNECTION_LOST";
inline constexpr const char* kDeclined = "DECLINED";
inline constexpr const char* kFileUnreadable = "FILE_UNREADABLE";

}  // namespace wc::peer::codes
