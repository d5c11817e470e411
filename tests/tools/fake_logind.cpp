// A login manager of the tests' own, for end-to-end runs of the real application: it starts
// a private bus (the application's "system bus" under WAVECASK_TEST_SYSTEM_BUS) and answers
// there as org.freedesktop.login1 with the two calls the sleep timer makes.
//
// Usage: fake_logind FOLDER   (FOLDER holds the bus's configuration and socket)
// Lines it prints: "bus ADDRESS" once the name is owned, then "call METHOD ARGUMENTS" for
// every call (arguments in GVariant text form). Closing standard input ends it and its bus.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "testing/private_bus.hpp"

namespace {

constexpr const char* kLogindXml = R"xml(<node><interface name="org.freedesktop.login1.Manager">
  <method name="SetWallMessage"><arg type="s" direction="in"/><arg type="b" direction="in"/></method>
  <method name="ScheduleShutdown"><arg type="s" direction="in"/><arg type="t" direction="in"/></method>
</interface></node>)xml";

std::mutex output_mutex;

void say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: fake_logind FOLDER\n", stderr);
    return 2;
  }
  wc::testing::PrivateBus bus(argv[1]);
  if (bus.address().empty()) {
    say("error no dbus-daemon");
    return 1;
  }
  wc::testing::FakeBusService logind(
      bus.address(), "org.freedesktop.login1",
      {wc::testing::FakeBusObject{"/org/freedesktop/login1", kLogindXml,
                                  [](const std::string& method, GVariant* parameters) -> GVariant* {
                                    gchar* printed = g_variant_print(parameters, FALSE);
                                    say("call " + method + " " + printed);
                                    g_free(printed);
                                    return nullptr;
                                  },
                                  {}}});
  if (!logind.owns_name()) {
    say("error name not owned");
    return 1;
  }
  say("bus " + bus.address());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
