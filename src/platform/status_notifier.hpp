#pragma once
// The notification-area icon on Linux desktops: a StatusNotifierItem on the session bus,
// registered with the desktop's org.kde.StatusNotifierWatcher, with its context menu
// exported as com.canonical.dbusmenu. Our own, so that a left click (Activate) reaches us.
//
// Threads: the item answers the bus on a thread of its own; the event callbacks run
// there, one at a time. The setters may be called from any thread and never wait for
// that thread. Do not destroy the item from inside one of its callbacks, nor while a
// callback waits for the thread that destroys it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace wc::platform {

// `width` x `height` pixels, 4 bytes each (R, G, B, A), rows top down.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TrayMenuItem {
  std::string id;     // what the menu callback receives; empty for a separator
  std::string label;  // plain text, shown as given
  bool separator = false;
};

struct StatusNotifierEvents {
  // Primary click; the position on the screen (physical pixels) when the desktop tells
  // it, (0, 0) when it does not.
  std::function<void(std::int32_t x, std::int32_t y)> activate;
  // Middle click.
  std::function<void(std::int32_t x, std::int32_t y)> secondary_activate;
  // The context menu is about to open (or was asked for while there is none).
  std::function<void()> context_menu;
  // A menu entry was chosen.
  std::function<void(const std::string& item_id)> menu_item;
};

struct StatusNotifierSpec {
  std::string id;       // stable application identifier
  std::string title;    // also the tooltip's heading
  RgbaImage icon;
  // None: the icon has no menu entries (an empty menu is exported).
  std::optional<std::vector<TrayMenuItem>> menu;
  StatusNotifierEvents events;
  std::string bus_address;  // empty: the session bus
};

class StatusNotifierItem {
 public:
  // Connects, exports the item and its menu under a bus name of their own, and registers
  // with the watcher now and whenever a watcher (re)appears. Fails only when the bus
  // cannot be reached; a missing watcher is not a failure.
  static Result<std::unique_ptr<StatusNotifierItem>> create(StatusNotifierSpec spec);
  ~StatusNotifierItem();  // leaves the bus; the desktop drops the icon
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_icon(RgbaImage icon);
  void set_menu(std::optional<std::vector<TrayMenuItem>> menu);
  // The name the item is exported under ("org.kde.StatusNotifierItem-<pid>-<n>").
  const std::string& bus_name() const;

  struct Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True only when a StatusNotifierWatcher runs on the bus and reports a host (a panel that
// shows the icons) registered: only then does a hidden window stay reachable by its icon.
bool tray_host_present(const std::string& bus_address = {});

// Icon pixels as the item protocol carries them: ARGB, 32 bits per pixel, big-endian.
std::vector<std::uint8_t> argb32_big_endian(const RgbaImage& image);

}  // namespace wc::platform
