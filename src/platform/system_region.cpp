/*
 * Finds the user's region code, trusting the time zone before the language settings. The zone
 * comes from TZ or, when that is empty, from the target of the localtime link, and is looked up in
 * the zone table; if that gives no code, the locale variables are tried. The result is empty when
 * neither source yields one.
 */
#include "platform/system_region.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/region.hpp"

namespace wc::platform {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "Europe/Vienna" from ":Europe/Vienna" or a path inside a zoneinfo folder.
std::string zone_name(std::string text) {
  if (!text.empty() && text.front() == ':') text.erase(0, 1);
  if (auto at = text.find("zoneinfo/"); at != std::string::npos) text = text.substr(at + 9);
  return text;
}

std::optional<std::string> zone_country(const std::filesystem::path& zone_tab, const std::string& zone) {
  if (zone.empty()) return std::nullopt;
  // A table that cannot be opened ends the loop at once and counts as "not found".
  std::ifstream in(zone_tab);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    auto first = line.find('\t');
    // Columns are country, coordinates, zone and an optional remark, split by tabs. Without a
    // third tab the zone runs to the end of the line.
    auto second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    auto third = line.find('\t', second + 1);
    if (line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1) == zone)
      return region_code_from_text(line.substr(0, first));
  }
  return std::nullopt;
}

std::optional<std::string> locale_region(const RegionEnvironment& environment) {
  std::string name;
  for (const auto* candidate : {&environment.lc_all, &environment.lc_messages, &environment.lang})
    if (!candidate->empty()) {
      name = *candidate;
      break;
    }
  // "de_AT.UTF-8" is cut to "de_AT".
  name = name.substr(0, name.find_first_of(".@"));
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find_first_of("-_", start);
    if (end == std::string::npos) end = name.size();
    // The last part that is a region wins, so in "de_AT" AT replaces whatever "de" gave.
    if (auto code = region_code_from_text(name.substr(start, end - start))) found = code;
    start = end + 1;
  }
  return found;
}

}  // namespace

RegionEnvironment process_region_environment() {
  RegionEnvironment environment;
  environment.tz = variable("TZ");
  environment.lc_all = variable("LC_ALL");
  environment.lc_messages = variable("LC_MESSAGES");
  environment.lang = variable("LANG");
  return environment;
}

std::string system_region(const RegionEnvironment& environment) {
  std::string zone;
  if (!environment.tz.empty()) {
    zone = zone_name(environment.tz);
  } else {
    // With the error code a localtime that is no link does not throw; the zone stays empty and the
    // locale decides.
    std::error_code error;
    auto target = std::filesystem::read_symlink(environment.localtime, error);
    if (!error) zone = zone_name(target.string());
  }
  if (auto country = zone_country(environment.zone_tab, zone)) return *country;
  return locale_region(environment).value_or("");
}

}  // namespace wc::platform
