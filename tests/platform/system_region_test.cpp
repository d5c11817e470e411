// The region from the time zone (TZ, else the /etc/localtime link) and the locale names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system_region.hpp"
#include "testing/temp_root.hpp"

namespace wc::platform {
namespace {

TEST(SystemRegion, Table) {
  wc::testing::TempRoot root;
  const auto folder = root.path() / "zones";
  std::filesystem::create_directories(folder);
  const auto zone_tab = folder / "zone.tab";
  // The lines are tab-separated: country, coordinates, zone and an optional remark. The comment
  // line and the fourth column of the second entry must not disturb the lookup.
  std::ofstream(zone_tab) << "# comment\nAT\t+4813+01620\tEurope/Vienna\nUS\t+404251-0740023\tAmerica/New_York\tEastern\n";
  const auto link = folder / "localtime";
  std::filesystem::create_symlink("/usr/share/zoneinfo/America/New_York", link);

  struct Case {
    const char* tz;
    const char* lc_all;
    const char* lang;
    bool use_link;
    const char* region;
  };
  // A zone found in the table wins. UTC and CET-1CEST are not in it, so the locale decides, with
  // lc_all ahead of lang: de_AT beats fr_FR and gives AT. C.UTF-8 names no region, while a bare fr
  // still yields FR.
  const Case cases[] = {
      {"Europe/Vienna", "", "", false, "AT"},
      {":Europe/Vienna", "", "", false, "AT"},
      {"/usr/share/zoneinfo/Europe/Vienna", "", "", false, "AT"},
      {"UTC", "", "C.UTF-8", false, ""},
      {"UTC", "", "en_US.UTF-8", false, "US"},
      {"", "", "", true, "US"},
      {"CET-1CEST", "", "sr_RS@latin", false, "RS"},
      {"", "de_AT.UTF-8", "fr_FR.UTF-8", false, "AT"},
      {"", "", "fr", false, "FR"},
      {"", "", "", false, ""},
  };
  for (const auto& c : cases) {
    RegionEnvironment environment;
    environment.tz = c.tz;
    environment.lc_all = c.lc_all;
    environment.lang = c.lang;
    environment.zone_tab = zone_tab;
    // A path that does not exist keeps the machine's own /etc/localtime out of the result.
    environment.localtime = c.use_link ? link : folder / "missing";
    EXPECT_EQ(system_region(environment), c.region) << c.tz << " " << c.lc_all << " " << c.lang;
  }
}

}  // namespace
}  // namespace wc::platform
