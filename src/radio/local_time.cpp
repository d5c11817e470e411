/*
 * Turns Unix times into local calendar times and formatted text, with both text overloads ending
 * in the same conversion.
 */
#include "radio/local_time.hpp"

#include <array>

namespace wc::radio {

std::optional<std::tm> unix_to_local_datetime(std::int64_t unix_seconds) {
  const auto value = static_cast<std::time_t>(unix_seconds);
  // Where time_t is narrower than 64 bits, a value changed by the cast is refused.
  if (static_cast<std::int64_t>(value) != unix_seconds) return std::nullopt;
  std::tm local{};
  if (!::localtime_r(&value, &local)) return std::nullopt;
  return local;
}

std::string local_time_text(std::int64_t unix_seconds, const char* format) {
  const auto local = unix_to_local_datetime(unix_seconds);
  if (!local) return {};
  std::array<char, 128> buffer{};
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  const auto length = std::strftime(buffer.data(), buffer.size(), format, &*local);
  return std::string(buffer.data(), length);
}

std::string local_time_text(Clock::WallTime time, const char* format) {
  // Floor rounds times before 1970 down too: -0.5 s becomes -1, not 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  return local_time_text(static_cast<std::int64_t>(seconds), format);
}

}  // namespace wc::radio
