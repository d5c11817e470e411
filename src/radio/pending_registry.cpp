// TEMPORARY: stands in for the recording registry until its module is merged; the lead
// deletes this file then.
#include "radio/registry.hpp"

namespace wc::radio {

void publish_recording_update(const RadioContext& ctx) { ctx.emit("recording-update", nlohmann::json::array()); }

}  // namespace wc::radio
