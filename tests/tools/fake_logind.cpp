// A login manager of the tests' own, for end-to-end runs of the real application: it starts
// a private bus (the application's "system bus" under WAVECASK_TEST_SYSTEM_BUS) and answers
// there as org.freedesktop.login1 with the two calls the sleep timer makes and Inhibit.
//
// Usage: fake_logind FOLDER [--lid]   (FOLDER holds the bus's configuration and socket; with
// --lid a UPower answers there too: a lid present, on mains)
// Lines it prints: "bus ADDRESS" once the name is owned, then "call METHOD ARGUMENTS" for
// every call (arguments in GVariant text form), and "released N" once every copy of the N-th
// Inhibit descriptor (from 1) is closed. Closing standard input ends it and its bus.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <iostream>
#include <mutex>
#include <string>

#include "testing/fake_system_bus_xml.hpp"
#include "testing/private_bus.hpp"
#include "testing/tool_output.hpp"

using wc::testing::say;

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
  int inhibits = 0;
  wc::testing::FakeBusObject manager{"/org/freedesktop/login1", wc::testing::kFakeLogindXml, {}, {}};
  manager.call_with_fds = [&inhibits](const std::string& method, GVariant* parameters, GUnixFDList* fds) -> GVariant* {
    gchar* printed = g_variant_print(parameters, FALSE);
    say("call " + method + " " + printed);
    g_free(printed);
    if (method != "Inhibit") return nullptr;
    int ends[2];
    if (::pipe(ends) != 0) return nullptr;
    const int number = ++inhibits;
    gint index = g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);
    // The lock ends when the last copy of the write end closes: the reader sees a hang-up.
    std::thread([read_end = ends[0], number] {
      pollfd p{read_end, POLLIN, 0};
      while (::poll(&p, 1, -1) == 1 && !(p.revents & POLLHUP)) {
      }
      ::close(read_end);
      say("released " + std::to_string(number));
    }).detach();
    return g_variant_new("(h)", index);
  };
  wc::testing::FakeBusService logind(bus.address(), "org.freedesktop.login1", {manager});
  std::unique_ptr<wc::testing::FakeBusService> upower;
  if (argc > 2 && std::strcmp(argv[2], "--lid") == 0) {
    upower = std::make_unique<wc::testing::FakeBusService>(
        bus.address(), "org.freedesktop.UPower",
        std::vector<wc::testing::FakeBusObject>{wc::testing::FakeBusObject{
            "/org/freedesktop/UPower", wc::testing::kFakeUpowerXml, {},
            [](const std::string& name) { return g_variant_new_boolean(name == "LidIsPresent"); }}});
  }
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
