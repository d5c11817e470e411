/*
 * Hands out plan request ids from an atomic counter that plan_superseded compares for equality, so
 * taking a new id retires the earlier ones, and builds file cache keys from metadata alone,
 * without opening the file.
 */
#include "automix/plan_request.hpp"

#include <sys/stat.h>

#include <charconv>

#include "playback/analysis_gate.hpp"

namespace wc::automix {

std::atomic<std::uint64_t> plan_request_counter{0};

std::uint64_t take_plan_request_id() { return plan_request_counter.fetch_add(1) + 1; }

bool plan_superseded(std::uint64_t request_id) {
  return plan_request_counter.load() != request_id || playback::analysis_stop_requested();
}

std::optional<std::string> audio_file_signature(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  double mtime = 0.0;
  if (st.st_mtim.tv_sec >= 0)
    mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  char buffer[400];
  // Fixed notation writes even the largest double in 309 digits, so the buffer holds any time and
  // the result needs no error check.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, mtime, std::chars_format::fixed);
  std::string key = path;
  key += '|';
  key += std::to_string(static_cast<std::uint64_t>(st.st_size));
  key += '|';
  key.append(buffer, written.ptr);
  return key;
}

}  // namespace wc::automix
