#pragma once
// Trimming as the library compares and stores texts (letter case: core/unicode_text.hpp).
#include <string>
#include <string_view>

namespace wc::library {

// Unicode white space removed from both ends.
std::string trimmed(std::string_view text);

}  // namespace wc::library
