#pragma once
// Trimming as the library compares and stores texts; letter case comes from core.
#include <string>
#include <string_view>

#include "core/unicode_text.hpp"  // unicode_lower, ascii_lower

namespace wc::library {

// Unicode white space removed from both ends.
std::string trimmed(std::string_view text);

}  // namespace wc::library
