#pragma once
// Failures travel as values: a short upper-case code (see codes.hpp) and an optional
// detail. What reaches the front end is `text()`: the code, or "CODE: detail".
#include <expected>
#include <string>
#include <utility>

namespace wc {

struct Error {
  std::string code;
  std::string detail;

  std::string text() const { return detail.empty() ? code : code + ": " + detail; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string code, std::string detail = {}) {
  return std::unexpected<Error>(Error{std::move(code), std::move(detail)});
}

}  // namespace wc
