#pragma once
// Region codes as the Mediathek and the wishlist use them: two upper-case ASCII letters.
#include <optional>
#include <string>
#include <string_view>

namespace wc {

// The trimmed text upper-cased when it is exactly two ASCII letters; none otherwise.
std::optional<std::string> region_code_from_text(std::string_view text);

}  // namespace wc
