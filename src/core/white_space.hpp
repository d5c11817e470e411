#pragma once
// Trimming by the Unicode White_Space property, for user-entered texts that may carry
// no-break or ideographic spaces as well as ASCII blanks.
#include <string_view>

namespace wc {

// `text` without leading and trailing white space; invalid UTF-8 counts as non-space.
std::string_view trim_white_space(std::string_view text);

inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace wc
