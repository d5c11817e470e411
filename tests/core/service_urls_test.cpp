/*
 * Checks how the service base addresses are read from a JSON file, what stands in for absent or
 * unusable input, and how the value shared by the process is swapped.
 */
#include "core/service_urls.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/temp_root.hpp"

namespace wc {
namespace {

TEST(ServiceUrls, FileOverridesKnownKeys) {
  testing::TempRoot root;
  auto file = root.path() / "services.json";
  // A leading byte-order mark is skipped, the trailing slash is dropped, and the number under
  // itunesSearch leaves that address at its default.
  testing::write_file(file,
                      "\xEF\xBB\xBF"
                      R"({
    "radioDirectory": "http://127.0.0.1:4000/",
    "updateAppcast": "http://127.0.0.1:4001",
    "somethingElse": "http://ignored",
    "itunesSearch": 42
  })");
  ServiceUrls urls = load_service_urls(file);
  ServiceUrls expected;
  expected.radio_directory = "http://127.0.0.1:4000";
  expected.update_appcast = "http://127.0.0.1:4001";
  EXPECT_EQ(urls, expected);
}

TEST(ServiceUrls, MissingOrBrokenFileGivesBuiltInBases) {
  testing::TempRoot root;
  EXPECT_EQ(load_service_urls(root.path() / "services.json"), ServiceUrls{});
  // The second text is valid JSON but not an object; it too gives the defaults.
  for (const char* content : {"{ not json", "[\"radioDirectory\"]", ""}) {
    testing::write_file(root.path() / "services.json", content);
    EXPECT_EQ(load_service_urls(root.path() / "services.json"), ServiceUrls{}) << content;
  }
  ServiceUrls defaults;
  EXPECT_EQ(defaults.itunes_search, "https://itunes.apple.com");
  EXPECT_TRUE(defaults.update_appcast.empty());
  EXPECT_TRUE(defaults.usage_pings.empty());
}

TEST(ServiceUrls, JsonRoundTripAndProcessWideValue) {
  ServiceUrls changed;
  changed.bbc_now_playing = "http://127.0.0.1:1/v2";
  nlohmann::json j = changed;
  EXPECT_EQ(j["bbcNowPlaying"], "http://127.0.0.1:1/v2");
  EXPECT_EQ(j.get<ServiceUrls>(), changed);

  ServiceUrls before = service_urls();
  set_service_urls(changed);
  EXPECT_EQ(service_urls(), changed);
  // The value outlives this test, so the earlier one is put back for later tests.
  set_service_urls(before);
}

}  // namespace
}  // namespace wc
