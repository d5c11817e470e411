#include "library/text_forms.hpp"

#include "core/white_space.hpp"

namespace wc::library {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lower_case(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return unicode_lower(text);
  return ascii_lower(text);
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace wc::library
