#include "library/text_forms.hpp"

#include "core/white_space.hpp"

namespace wc::library {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

}  // namespace wc::library
