// TEMPORARY stand-in for the status-page poller until title_sources.cpp arrives; deleted at
// merge. Offers no titles.
#include "radio/title_sources.hpp"

namespace wc::radio {

void spawn_status_title_poller(const ContextPtr&, const SessionPtr&) {}

}  // namespace wc::radio
