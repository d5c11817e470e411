/*
 * Sends broadcast commands through the app's test harness and checks the JSON state they answer as
 * well as the monitor behind them. Each test builds its own bench, which puts one shared Monitor
 * into otherwise fake services, so a command's effect can also be read from the monitor's
 * settings, poll plan and database. Answers are text that starts with "ok:" or "err:".
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "broadcast/monitor.hpp"
#include "broadcast/store_private.hpp"
#include "core/folders.hpp"
#include "testing/app/harness.hpp"
#include "testing/temp_root.hpp"

namespace wc::broadcast {
namespace {

using app::testing::Harness;

nlohmann::json station_arg(int n, std::string url = "http://127.0.0.1:1/") {
  return {{"id", "s" + std::to_string(n)}, {"name", "Station " + std::to_string(n)}, {"streamUrl", url}};
}

// Member order matters: harness is built from services(), which reads data_dir() and assigns
// monitor, so root and monitor have to be constructed before it.
struct BroadcastCommandBench {
  testing::TempRoot root;
  std::shared_ptr<Monitor> monitor;
  Harness harness;

  BroadcastCommandBench() : harness(services()) {}
  app::Services services() {
    MonitorContext context;
    context.data_folder = data_dir();
    monitor = std::make_shared<Monitor>(std::move(context));
    app::Services s = app::testing::fake_services();
    s.broadcast.monitor = monitor;
    return s;
  }
  // Cuts the three characters of "ok:" and parses the rest. Another answer fails the test without
  // stopping it and gives null JSON, so an expected refusal must go through harness.call instead.
  nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto answer = harness.call(command, std::move(args));
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return answer.starts_with("ok:") ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }
};

TEST(BroadcastCommands, KeepsTheStationLimitAndTheFirstAddedTime) {
  BroadcastCommandBench bench;
  for (int n = 1; n <= 25; ++n) bench.call("broadcast_add_station", {{"station", station_arg(n)}});
  // A station over the limit is no error: the answer is still "ok:", and the list stays at 25.
  auto state = bench.call("broadcast_add_station", {{"station", station_arg(26)}});
  EXPECT_EQ(state["stations"].size(), 25u);
  EXPECT_EQ(state["stationLimit"], 25);
  const double added = state["stations"][0]["addedAt"];
  EXPECT_GT(added, 0);
  // s1 is already stored, so the full list does not block it; the new country is taken, but the
  // sent time of 5 is ignored.
  auto again = station_arg(1);
  again["country"] = "DE";
  again["addedAt"] = 5;
  state = bench.call("broadcast_add_station", {{"station", again}});
  EXPECT_EQ(state["stations"][0]["country"], "DE");
  EXPECT_EQ(state["stations"][0]["addedAt"], added);
  EXPECT_EQ(state["stations"][0]["live"].dump(), R"({"lastCheck":0.0,"listeners":null,"state":null,"title":""})");
}

TEST(BroadcastCommands, UpdatesOnlyStoredStationsAndRemovesHistory) {
  BroadcastCommandBench bench;
  bench.call("broadcast_add_station", {{"station", station_arg(1)}});
  auto state = bench.call("broadcast_update_station", {{"station", station_arg(2)}});
  EXPECT_EQ(state["stations"].size(), 1u);

  bench.monitor->run_round();  // no probe: only the listener poll is planned
  ASSERT_TRUE(bench.monitor->next_poll("s1"));
  auto country = station_arg(1);
  country["country"] = "AT";
  bench.call("broadcast_update_station", {{"station", country}});
  EXPECT_TRUE(bench.monitor->next_poll("s1"));
  // The country change above kept the planned poll; a new stream address drops it.
  bench.call("broadcast_update_station", {{"station", station_arg(1, "http://127.0.0.1:2/")}});
  EXPECT_FALSE(bench.monitor->next_poll("s1"));

  // The row kept by the first pass is still there in the second, so removal without history must
  // clear it too.
  for (bool keep : {true, false}) {
    bench.monitor->store().insert_listeners("s1", 1, 4);
    bench.call("broadcast_add_station", {{"station", station_arg(1)}});
    state = bench.call("broadcast_remove_station", {{"id", "s1"}, {"keepHistory", keep}});
    EXPECT_TRUE(state["stations"].empty());
    std::int64_t rows = 0;
    bench.monitor->store().with_connection([&](SqliteDb& db) {
      auto count = db.prepare("SELECT COUNT(*) FROM listeners");
      ASSERT_TRUE(count && *count->step());
      rows = count->column_int64(0);
    });
    EXPECT_EQ(rows, keep ? 1 : 0);
  }
}

TEST(BroadcastCommands, SavesSettingsAndStartsTheMonitor) {
  BroadcastCommandBench bench;
  auto state = bench.call("broadcast_set_notify", {{"enabled", false}});
  EXPECT_EQ(state["notifyOutages"], false);
  state = bench.call("broadcast_set_running", {{"running", true}});
  EXPECT_EQ(state["running"], true);
  EXPECT_TRUE(bench.monitor->settings().monitoring);
  state = bench.call("broadcast_set_running", {{"running", false}});
  EXPECT_EQ(state["running"], false);
  EXPECT_FALSE(bench.monitor->settings().monitoring);
  EXPECT_FALSE(bench.monitor->settings().notify_outages);
  EXPECT_EQ(bench.harness.call("broadcast_add_station", {{"station", {{"id", "x"}}}}).substr(0, 4), "err:");
}

}  // namespace
}  // namespace wc::broadcast
