#pragma once
// The user's region as two upper-case letters, from what Linux knows: the country of the
// system time zone (TZ, else the /etc/localtime link, looked up in tzdata's zone.tab), else
// the region part of the locale name (LC_ALL, LC_MESSAGES, LANG). The environment comes in,
// so that tests set every part.
#include <filesystem>
#include <string>

namespace wc::platform {

struct RegionEnvironment {
  std::string tz;
  std::string lc_all;
  std::string lc_messages;
  std::string lang;
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path zone_tab = "/usr/share/zoneinfo/zone.tab";
};

RegionEnvironment process_region_environment();

// "AT" for Europe/Vienna, "US" for en_US.UTF-8; "" when nothing names a region.
std::string system_region(const RegionEnvironment& environment);

}  // namespace wc::platform
