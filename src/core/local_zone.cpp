/*
 * Looks the zone up through a chain of fallbacks, where a lookup that throws leads on to the next,
 * and keeps the first result for the whole process.
 */
#include "core/local_zone.hpp"

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string_view>

namespace wc {
namespace {

const date::time_zone* find_local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name(tz);
    // ":Europe/Berlin" is looked up as "Europe/Berlin".
    if (name.starts_with(':')) name.remove_prefix(1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception& e) {
      spdlog::warn("TZ={} is no known time zone: {}", tz, e.what());
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception& e) {
    spdlog::warn("local time zone unknown, using UTC: {}", e.what());
  }
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const date::time_zone& local_time_zone() {
  // Initialised once, on the first call, even with several threads; later changes to TZ have no
  // effect.
  static const date::time_zone* zone = find_local_zone();
  if (!zone) std::abort();  // no tzdata at all: the package is a dependency of the build
  return *zone;
}

}  // namespace wc
