// A desktop panel of the tests' own, for end-to-end runs of the real application: it starts
// a private session bus, answers there as the StatusNotifierWatcher with a host, and reads
// each icon the way a panel does (its picture at registration and after every NewIcon).
//
// Usage: fake_tray_host FOLDER   (FOLDER holds the bus's configuration and socket)
// Lines it prints on its own: "bus ADDRESS" once the watcher answers, "registered NAME"
// for every icon, "icon WIDTHxHEIGHT DIGEST" for every picture read.
// Commands on standard input act on the newest icon; each gets one answer line:
//   activate X Y   a primary click at (X, Y); "activated" once the icon has handled it
//   menu           "menu " and the entries as JSON: [{"id":1,"label":"...","type":""},...]
//   click ID       the menu entry ID chosen; "clicked"
// Failed calls print "error ..." instead. Closing standard input ends it and its bus.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "testing/fake_tray_watcher.hpp"
#include "testing/private_bus.hpp"

namespace {

using wc::testing::FakeTrayWatcher;

std::mutex output_mutex;

void say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// FNV-1a over the pixels: enough to tell two pictures apart.
std::string digest(const std::vector<unsigned char>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

class Panel {
 public:
  explicit Panel(const std::string& address) : watcher_(address, true) {
    watcher_.report_error = [](const std::string& what) { say("error " + what); };
  }

  // Follows registrations and picture changes until the process ends.
  void follow() {
    std::thread([this] {
      for (;;) {
        std::string line = watcher_.registered.take();
        const std::string prefix = "RegisterStatusNotifierItem ";
        if (!line.starts_with(prefix)) continue;  // nothing came for a while
        std::string name = line.substr(prefix.size());
        {
          std::lock_guard lock(mutex_);
          item_ = name;
        }
        say("registered " + name);
        read_icon();
      }
    }).detach();
    std::thread([this] {
      for (;;)
        if (watcher_.new_icons.take() != "nothing") read_icon();
    }).detach();
  }

  void command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    const std::string name = item();
    if (name.empty()) return say("error no icon registered");
    if (verb == "activate") {
      int x = 0, y = 0;
      words >> x >> y;
      watcher_.activate(name, x, y);
      // The icon handles its calls in order: once a later one is answered, the click is done.
      (void)watcher_.icon_pixmap(name);
      say("activated");
    } else if (verb == "menu") {
      nlohmann::json entries = nlohmann::json::array();
      for (const auto& entry : watcher_.menu(name))
        entries.push_back({{"id", entry.id}, {"label", entry.label}, {"type", entry.type}});
      say("menu " + entries.dump());
    } else if (verb == "click") {
      int id = 0;
      words >> id;
      watcher_.click_menu_entry(name, id);
      say("clicked");
    } else {
      say("error unknown command " + verb);
    }
  }

 private:
  std::string item() {
    std::lock_guard lock(mutex_);
    return item_;
  }

  void read_icon() {
    const std::string name = item();
    if (name.empty()) return;
    auto pixmap = watcher_.icon_pixmap(name);
    say("icon " + std::to_string(pixmap.width) + "x" + std::to_string(pixmap.height) + " " + digest(pixmap.argb));
  }

  FakeTrayWatcher watcher_;
  std::mutex mutex_;
  std::string item_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fake_tray_host FOLDER\n", stderr);
    return 2;
  }
  auto bus = std::make_unique<wc::testing::PrivateBus>(argv[1]);
  if (bus->address().empty()) {
    say("error dbus-daemon could not be started");
    return 1;
  }
  // Lives to the end: its threads are never joined, the process ends around them.
  auto* panel = new Panel(bus->address());
  panel->follow();
  say("bus " + bus->address());

  std::string line;
  while (std::getline(std::cin, line))
    if (!line.empty()) panel->command(line);
  bus.reset();  // ends the daemon, and with it every connection
  std::fflush(stdout);
  std::_Exit(0);
}
