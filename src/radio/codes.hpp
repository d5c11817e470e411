#pragma once
// Codes radio recording reports in a session's errorMessage, as the front end receives them.
// A failed write uses the core's FILE_SAVE_FAILED.
namespace wc::radio::codes {

// The recording gave up on the stream (it stayed away, or a followed playlist named no stream).
inline constexpr const char* kStreamInterrupted = "STREAM_INTERRUPTED";

}  // namespace wc::radio::codes
