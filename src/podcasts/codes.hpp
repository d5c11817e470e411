#pragma once
// Error codes of the podcast commands, as the pages receive them.
namespace wc::podcasts::codes {

inline constexpr const char* kInvalidUrl = "INVALID_URL";
inline constexpr const char* kLoadFailed = "LOAD_FAILED";
inline constexpr const char* kNetworkFailed = "NETWORK_FAILED";
// "HTTP_STATUS: 404"
inline constexpr const char* kHttpStatus = "HTTP_STATUS";
inline constexpr const char* kFileSaveFailed = "FILE_SAVE_FAILED";

}  // namespace wc::podcasts::codes
