// TEMPORARY stand-in for title_sources.cpp (title sources owner); the lead deletes it at merge.
#include "radio/title_sources.hpp"

namespace wc::radio {

std::optional<std::string> icy_block_title(std::string_view block) {
  constexpr std::string_view kStart = "StreamTitle='";
  auto start = block.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  start += kStart.size();
  auto end = block.find("';", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(block.substr(start, end - start));
}

std::optional<std::string> bbc_service_id(std::string_view) { return std::nullopt; }
void spawn_bbc_poller(const ContextPtr&, const SessionPtr&, std::string) {}

}  // namespace wc::radio
