#pragma once
// The UTF-8 byte-order mark that some editors and services put before a text file's content.
#include <string_view>

namespace wc {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace wc
