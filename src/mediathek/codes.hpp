#pragma once
// Error codes of the Mediathek, as the pages receive them. Every Mediathek failure is a
// wc::Error with one of these codes; only kServer carries a detail (the provider's message).
namespace wc::mediathek::codes {

// Transport failure, time-out, a body that is not JSON or not of the expected shape.
inline constexpr const char* kBadResponse = "MT_BAD_RESPONSE";
// The provider answered with a message of its own, or a failing status ("TVP HTTP 500").
inline constexpr const char* kServer = "MT_SERVER";
inline constexpr const char* kGeoBlocked = "MT_GEO_BLOCKED";
// Unknown source, paid or withdrawn content, an item that cannot be resolved.
inline constexpr const char* kUnavailable = "MT_UNAVAILABLE";
inline constexpr const char* kFailed = "MT_FAILED";
inline constexpr const char* kCancelled = "MT_CANCELLED";

}  // namespace wc::mediathek::codes
