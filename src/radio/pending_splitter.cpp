// TEMPORARY: stands in for the splitter's title decision until it is merged; delete this
// file then. It only records the title as the session's current one.
#include "core/white_space.hpp"
#include "radio/splitter.hpp"

namespace wc::radio {

void apply_stream_title(const RadioContext&, const SessionPtr& session, std::string_view title) {
  title = trim_white_space(title);
  if (title.empty()) return;
  std::lock_guard lock(session->mutex);
  session->trackTitle = title;
  session->currentStreamTitle = title;
}

}  // namespace wc::radio
