#pragma once
// Where logind answers on the system bus (private to the platform layer).
namespace wc::platform::logind {

inline constexpr const char* kName = "org.freedesktop.login1";
inline constexpr const char* kPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";

}  // namespace wc::platform::logind
