// Handlers of the automix commands.
#include "automix/preferred.hpp"
#include "automix/store.hpp"
#include "commands/automix.hpp"

namespace wc::automix::commands {

shell::Reply automix_preferred_next(const AutomixPreferredNextArgs& args) {
  auto chosen = automix::automix_preferred_next(automix_store(), args.after, args.candidates);
  if (!chosen) return nullptr;
  return nlohmann::ordered_json(*chosen);
}

}  // namespace wc::automix::commands
