#pragma once
// Small text rules of HTTP headers shared by the shell's parsers.
#include <algorithm>
#include <cctype>
#include <string_view>

namespace wc::shell {

// Without the optional white space (blanks and tabs) around a header element.
inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Header names and tokens compare without regard to ASCII case.
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace wc::shell
