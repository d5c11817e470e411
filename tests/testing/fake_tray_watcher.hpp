#pragma once
// The desktop's side of notification-area icons on a private bus: a StatusNotifierWatcher
// that records the icons registering with it, and the calls a panel makes on an icon.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/inbox.hpp"
#include "testing/private_bus.hpp"

namespace wc::testing {

struct TrayMenuEntry {
  int id = 0;
  std::string label;  // as sent, mnemonic marks included
  std::string type;   // "separator" or empty
};

class FakeTrayWatcher {
 public:
  // `host_registered`: whether a panel showing the icons is said to be there.
  FakeTrayWatcher(const std::string& address, bool host_registered);

  // "RegisterStatusNotifierItem <bus name>" for every registration, in order.
  Inbox registered;
  // The sender's unique bus name for every NewIcon signal an icon sends.
  Inbox new_icons;
  // How a failed call is reported; a test failure unless replaced.
  std::function<void(const std::string& what)> report_error;

  // Calls on the icon exported under `item` (its bus name), as a panel would.
  void activate(const std::string& item, int x, int y);
  void secondary_activate(const std::string& item);
  // The icon's IconPixmap: width, height and ARGB bytes of its first picture.
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> argb;
  };
  Pixmap icon_pixmap(const std::string& item);
  std::vector<TrayMenuEntry> menu(const std::string& item, unsigned* revision = nullptr);
  void menu_about_to_show(const std::string& item);
  void click_menu_entry(const std::string& item, int id);

 private:
  GVariant* call(const std::string& item, const char* path, const char* interface, const char* method,
                 GVariant* parameters, const char* reply_type);

  bool host_registered_;
  FakeBusService service_;
};

}  // namespace wc::testing
