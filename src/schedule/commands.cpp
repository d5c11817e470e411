// Handlers of the schedule commands: thin adapters onto the store. Each answers the whole
// list, so the page replaces its copy with the answer. A list that could not be written
// answers FILE_SAVE_FAILED (the change stays for this run; the next save writes it).
#include <nlohmann/json.hpp>

#include "commands/schedule.hpp"
#include "core/codes.hpp"
#include "schedule/store.hpp"
#include "schedule/watch.hpp"
#include "schedule/wishlist.hpp"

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

shell::Reply wishlist_state(const ScheduleServices& context, const WishlistStateArgs& args) {
  if (!context.wishlist) return fail(wc::codes::kNotImplemented, "wishlist_state");
  // "retry": the user's "Try again" while the stations could not be reached.
  if (args.retry.value_or(false) && context.watcher) {
    context.watcher->retry_unreached();
    return context.wishlist->status();
  }
  return context.wishlist->state();
}

shell::Reply wishlist_add(const ScheduleServices& context, const WishlistAddArgs& args) {
  if (!context.wishlist) return fail(wc::codes::kNotImplemented, "wishlist_add");
  return context.wishlist->add(args.artist, args.title);
}

shell::Reply wishlist_remove(const ScheduleServices& context, const WishlistRemoveArgs& args) {
  if (!context.wishlist) return fail(wc::codes::kNotImplemented, "wishlist_remove");
  return context.wishlist->remove(args.id);
}

shell::Reply wishlist_search_again(const ScheduleServices& context, const WishlistSearchAgainArgs& args) {
  if (!context.wishlist) return fail(wc::codes::kNotImplemented, "wishlist_search_again");
  return context.wishlist->search_again(args.id);
}

shell::Reply wishlist_set_enabled(const ScheduleServices& context, const WishlistSetEnabledArgs& args) {
  if (!context.wishlist) return fail(wc::codes::kNotImplemented, "wishlist_set_enabled");
  return context.wishlist->set_enabled(args.enabled);
}

shell::Reply wishlist_set_source(const ScheduleServices& context, const WishlistSetSourceArgs& args) {
  if (!context.wishlist) return fail(wc::codes::kNotImplemented, "wishlist_set_source");
  return context.wishlist->set_source(args.source);
}

shell::Reply wishlist_set_max_stations(const ScheduleServices& context, const WishlistSetMaxStationsArgs& args) {
  if (!context.wishlist) return fail(wc::codes::kNotImplemented, "wishlist_set_max_stations");
  return context.wishlist->set_max_stations(args.n);
}

}  // namespace wc::schedule::commands
