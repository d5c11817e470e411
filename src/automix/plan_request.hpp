#pragma once
// Request control shared by the transition planners: every accepted plan request takes the next
// id from one process-wide counter, and a request is superseded as soon as a later one has
// taken its id (or the application is exiting). The check takes no lock, so decodes may run it
// under their own locks as their cancel check.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace wc::automix {

// 0 at start, raised by one per accepted request, never reset.
extern std::atomic<std::uint64_t> plan_request_counter;

// Takes the next request id (the counter's new value).
std::uint64_t take_plan_request_id();

// True when a later request has taken an id or the background analyses were told to stop.
bool plan_superseded(std::uint64_t request_id);

// The key under which per-file results are cached: the path as given, "|", the size in bytes,
// "|", the modification time in seconds since 1970 with its fraction in the shortest form that
// reads back to the same double (0 before 1970). None when the file's metadata cannot be read.
std::optional<std::string> audio_file_signature(const std::string& path);

}  // namespace wc::automix
