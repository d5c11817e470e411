#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/events.hpp"

using wc::shell::EventHub;
using wc::shell::EventMessage;

TEST(EventHub, TargetedEventsReachOnlyTheirWindow) {
  EventHub hub;
  std::vector<std::string> main_got, tray_got, backend_got;
  hub.subscribe_window("main", [&](const EventMessage& m) { main_got.push_back(m.name); });
  hub.subscribe_window("tray", [&](const EventMessage& m) { tray_got.push_back(m.name); });
  hub.listen("recording-update", [&](const EventMessage& m) { backend_got.push_back(m.name); });

  hub.emit("recording-update", {{"n", 1}});
  hub.emit_to("main", "tray-command", "show");
  hub.emit_to("tray", "tray-state", nlohmann::json::object());

  EXPECT_EQ(main_got, (std::vector<std::string>{"recording-update", "tray-command"}));
  EXPECT_EQ(tray_got, (std::vector<std::string>{"recording-update", "tray-state"}));
  EXPECT_EQ(backend_got, (std::vector<std::string>{"recording-update"}));
}

TEST(EventHub, AnObserverOfAllWindowsGetsEveryWindowEvent) {
  EventHub hub;
  std::vector<std::string> seen;
  hub.subscribe_all_windows([&](const EventMessage& m) { seen.push_back(m.name + "@" + m.target.value_or("*")); });
  hub.emit_to("main", "tray-command", "show");
  hub.emit_to("tray", "tray-state", nullptr);
  hub.emit("library-changed", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"tray-command@main", "tray-state@tray", "library-changed@*"}));
}

TEST(EventHub, UnlistenStopsDeliveryAndIdsIncrease) {
  EventHub hub;
  std::vector<std::uint64_t> ids;
  auto id = hub.subscribe_window("main", [&](const EventMessage& m) { ids.push_back(m.id); });
  hub.emit("a", nullptr);
  hub.emit("b", nullptr);
  hub.unlisten(id);
  hub.emit("c", nullptr);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_LT(ids[0], ids[1]);
}
