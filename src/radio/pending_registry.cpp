// TEMPORARY stand-in for registry.cpp (registry owner); the lead deletes it at merge.
#include "radio/registry.hpp"

namespace wc::radio {

void publish_recording_update(const RadioContext& ctx) { ctx.emit("recording-update", nlohmann::json::array()); }
void registry_session_ended(const RadioContext&, const SessionPtr&) {}

}  // namespace wc::radio
