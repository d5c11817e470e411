/*
 * Copies a text without the white space at its ends.
 */
#include "library/text_forms.hpp"

#include "core/white_space.hpp"

namespace wc::library {

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace wc::library
