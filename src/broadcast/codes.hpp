#pragma once
// The broadcast monitor's error texts, as the front end receives them.
namespace wc::broadcast::codes {

inline constexpr const char* kStore = "store";  // the store cannot be used or read
inline constexpr const char* kKind = "kind";    // an export kind that does not exist

}  // namespace wc::broadcast::codes
