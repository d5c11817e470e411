// TEMPORARY stand-in for the title-source module's `icy_block_title` until that module is
// merged; the lead deletes this file at merge. Plain ASCII blocks only.
#include "radio/title_sources.hpp"

namespace wc::radio {

std::optional<std::string> icy_block_title(std::string_view block) {
  constexpr std::string_view kKey = "StreamTitle='";
  const auto start = block.find(kKey);
  if (start == std::string_view::npos) return std::nullopt;
  const auto text = block.substr(start + kKey.size());
  auto end = text.find("';");
  if (end == std::string_view::npos) end = text.find('\'');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, end));
}

std::optional<std::string> bbc_service_id(std::string_view) { return std::nullopt; }
void spawn_bbc_poller(const ContextPtr&, const SessionPtr&, std::string) {}

}  // namespace wc::radio
