// A desktop notification server of the tests' own, for end-to-end runs of the real
// application: it starts a private session bus and answers there as
// org.freedesktop.Notifications.
//
// Usage: fake_notification_server FOLDER   (FOLDER holds the bus's configuration and socket)
// Prints "bus ADDRESS" once the server answers, then one line per notification:
// "notify " and {"title":...,"body":...} as JSON (the body as sent, markup escapes and all).
// Closing standard input ends it and its bus.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/fake_system_bus_xml.hpp"
#include "testing/private_bus.hpp"
#include "testing/tool_output.hpp"

using wc::testing::say;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fake_notification_server FOLDER\n", stderr);
    return 2;
  }
  auto bus = std::make_unique<wc::testing::PrivateBus>(argv[1]);
  if (bus->address().empty()) {
    say("error dbus-daemon could not be started");
    return 1;
  }
  unsigned next_id = 0;
  auto server = std::make_unique<wc::testing::FakeBusService>(
      bus->address(), "org.freedesktop.Notifications",
      std::vector<wc::testing::FakeBusObject>{
          {.path = "/org/freedesktop/Notifications",
           .xml = wc::testing::kFakeNotificationsXml,
           .call = [&next_id](const std::string&, GVariant* parameters) -> GVariant* {
             const gchar *summary = nullptr, *body = nullptr;
             g_variant_get_child(parameters, 3, "&s", &summary);
             g_variant_get_child(parameters, 4, "&s", &body);
             say("notify " + nlohmann::json{{"title", summary}, {"body", body}}.dump());
             return g_variant_new("(u)", ++next_id);
           }}});
  if (!server->owns_name()) {
    say("error the name was not taken");
    return 1;
  }
  say("bus " + bus->address());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.reset();
  bus.reset();
  std::fflush(stdout);
  std::_Exit(0);
}
