#pragma once
// Letter case and trimming as the library compares and stores texts.
#include <string>
#include <string_view>

#include "core/unicode_text.hpp"  // unicode_lower

namespace wc::library {

// Only A-Z lowered: for keys FFmpeg prints and file extensions.
std::string ascii_lower(std::string_view text);
// Unicode lower case; ASCII text (most keys and extensions) takes the short way, with the same result.
std::string lower_case(std::string_view text);
// Unicode white space removed from both ends.
std::string trimmed(std::string_view text);

}  // namespace wc::library
