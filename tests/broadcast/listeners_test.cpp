#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "broadcast/listeners.hpp"
#include "broadcast/monitor.hpp"
#include "testing/fake_icy_server.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

using testing::FakeIcyServer;
using testing::IcyAnswer;

TEST(BroadcastListeners, ReadsPlausibleCounts) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"7", 7},         {"7.0", 7},  {"\" +12 \"", 12}, {"-1", std::nullopt}, {"1.5", std::nullopt},
      {"60000000", std::nullopt}, {"\"x\"", std::nullopt}, {"null", std::nullopt}, {"50000000", 50000000},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(read_listener_count(nlohmann::json::parse(text)), count) << text;
}

TEST(BroadcastListeners, TakesTheCountOfTheStreamsSource) {
  FakeIcyServer server;
  server.script("/status-json.xsl",
                {IcyAnswer::page("application/json",
                                 R"({"icestats":{"source":[{"mount":"/live","listeners":12},{"mount":"/stream","listeners":30}]}})"),
                 IcyAnswer::page("application/json", R"({"icestats":{"source":{"mount":"/other","listeners":"4"}}})"),
                 IcyAnswer::stream("abc", 0)});
  EXPECT_EQ(icecast_listener_count(server.url("/stream")), 30);
  EXPECT_EQ(icecast_listener_count(server.url("/stream")), 4);
  EXPECT_EQ(icecast_listener_count(server.url("/stream")), std::nullopt);  // the stream itself
}

TEST(BroadcastListeners, StoresCountsAndBacksOffWithout) {
  testing::TempRoot root;
  MonitorContext context;
  context.data_folder = root.path();
  auto monitor = std::make_shared<Monitor>(std::move(context));
  MonitoredStation station{"s", "S", "http://127.0.0.1:1/", "", MonitorMode::economy, "", 0, false, false};
  monitor->record_listeners(station, 100, 5);
  EXPECT_FALSE(monitor->live_status("s"));  // not monitored: nothing recorded
  monitor->add_station(station);
  monitor->record_listeners(station, 100, 5);
  EXPECT_EQ(monitor->live_status("s")->listeners, 5);
  monitor->record_listeners(station, 100, std::nullopt);
  EXPECT_EQ(monitor->live_status("s")->listeners, std::nullopt);
  EXPECT_EQ(monitor->next_poll("s"), 3700);
}

}  // namespace
}  // namespace wc::broadcast
