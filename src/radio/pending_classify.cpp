// TEMPORARY: stands in for the title classification until its module is merged; the lead
// deletes this file then. Only the ignore list is honoured here.
#include <algorithm>
#include <cctype>

#include "radio/classify.hpp"

namespace wc::radio {

bool title_is_skipped(std::string_view title, std::string_view, const EngineSettings& options) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  const auto folded = lower(title);
  return std::ranges::any_of(options.ignoreTitles,
                             [&](const std::string& entry) { return folded.find(lower(entry)) != std::string::npos; });
}

}  // namespace wc::radio
