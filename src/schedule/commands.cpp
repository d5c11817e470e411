// Handlers of the schedule commands: thin adapters onto the store. Each answers the whole
// list, so the page replaces its copy with the answer. A list that could not be written
// answers FILE_SAVE_FAILED (the change stays for this run; the next save writes it).
#include <nlohmann/json.hpp>

#include "commands/schedule.hpp"
#include "core/codes.hpp"
#include "schedule/store.hpp"

namespace wc::schedule::commands {
namespace {

shell::Reply list_or_failure(ScheduleStore& store, const Status& saved) {
  if (!saved) return std::unexpected(saved.error());
  return schedule_list_json(store.entries());
}

}  // namespace

shell::Reply sniper_items(const ScheduleServices& context) {
  if (!context.store) return fail(wc::codes::kNotImplemented, "sniper_items");
  return schedule_list_json(context.store->entries());
}

shell::Reply sniper_add(const ScheduleServices& context, const SniperAddArgs& args) {
  if (!context.store) return fail(wc::codes::kNotImplemented, "sniper_add");
  return list_or_failure(*context.store, context.store->insert(args.item));
}

shell::Reply sniper_remove(const ScheduleServices& context, const SniperRemoveArgs& args) {
  if (!context.store) return fail(wc::codes::kNotImplemented, "sniper_remove");
  return list_or_failure(*context.store, context.store->remove(args.id));
}

}  // namespace wc::schedule::commands
