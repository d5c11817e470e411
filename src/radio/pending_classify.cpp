// TEMPORARY stand-in for classify.cpp (classification owner); the lead deletes it at merge.
#include <algorithm>

#include "core/white_space.hpp"
#include "radio/classify.hpp"

namespace wc::radio {

// The order decides: ignoreTitles entries match anywhere and win even over a title containing " -
// ", while that separator protects a title from the three built-in words. "Werbung" is skipped,
// "Werbung - Live" is kept unless an entry matches it.
bool title_is_skipped(std::string_view title, std::string_view station_name, const EngineSettings& options) {
  auto lower = [](std::string_view text) {
    std::string out(trim_white_space(text));
    // Only ASCII letters change; the bytes of UTF-8 umlauts stay as they are.
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    return out;
  };
  const std::string t = lower(title);
  if (t.empty() || t == lower(station_name)) return true;
  for (const auto& entry : options.ignoreTitles)
    if (!entry.empty() && t.find(lower(entry)) != std::string::npos) return true;
  if (t.find(" - ") != std::string::npos) return false;
  return t.find("werbung") != std::string::npos || t.find("advert") != std::string::npos ||
         t.find("jingle") != std::string::npos;
}

}  // namespace wc::radio
