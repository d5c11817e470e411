/*
 * Splits paths into normalised components and compares them pairwise through prefix_of, while the
 * UTF-8 helpers step through text with ICU's U8_NEXT to check or repair it.
 */
#include "library/path_text.hpp"
#include "core/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace fs = std::filesystem;

namespace wc::library {
namespace {

// The named components of a path; "." and empty parts (a trailing separator) drop out.
std::vector<std::string> components(const fs::path& path) {
  // Normalising is purely textual: "/a/b/../c/" gives "/", "a", "c", and no link is resolved.
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    auto text = part.string();
    if (text.empty() || text == ".") continue;
    parts.push_back(std::move(text));
  }
  return parts;
}

// Whole components are compared, so "/m/Rock" does not contain "/m/Rocky/a.mp3". With `whole`
// false, a folder without components, such as ".", contains every path.
template <class Equal>
bool prefix_of(const fs::path& path, const fs::path& folder, Equal equal, bool whole) {
  auto inner = components(path);
  auto outer = components(folder);
  if (outer.size() > inner.size() || (whole && outer.size() != inner.size())) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (!equal(inner[i], outer[i])) return false;
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves `i` past the sequence it reads and sets `c` negative when that is ill-formed.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (std::int32_t i = 0; i < length;) {
    // The start is kept so that a well-formed sequence is copied byte for byte.
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

bool path_inside(const fs::path& path, const fs::path& folder) {
  return prefix_of(path, folder, std::equal_to<>{}, false);
}

bool same_path(const fs::path& a, const fs::path& b) { return prefix_of(a, b, std::equal_to<>{}, true); }

bool same_path_ignoring_case(const fs::path& a, const fs::path& b) {
  return prefix_of(
      a, b, [](const std::string& x, const std::string& y) { return unicode_lower(x) == unicode_lower(y); }, true);
}

std::string last_component(const fs::path& folder) {
  auto parts = components(folder);
  // The root and a leading ".." left by normalising name no folder of their own, so they give an
  // empty result.
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
  return parts.back();
}

}  // namespace wc::library
