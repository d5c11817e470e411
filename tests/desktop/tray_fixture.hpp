/*
 * Gives a test a Tray it can drive by hand and read back afterwards. context() wires the fake
 * host, event hub, manual clock and icon factory together, and tray() builds the Tray from that on
 * first use; a test that needs other wiring alters a context and fills tray_ itself. The icons
 * write into one shared FakeIcons record, whose stored events let the test act as the desktop by
 * calling activate or menu_item. PageEvents collects what the hub delivers to the two windows.
 * Settings and texts outlast a test, so the constructor clears both.
 */
#pragma once
// A tray on the fake window host with a fake icon, a manual clock and a private data
// folder; what reaches the pages and the icon is recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "core/texts.hpp"
#include "desktop/tray.hpp"
#include "testing/shell/fake_window_host.hpp"
#include "testing/temp_root.hpp"

namespace wc::desktop::testing {

// What the fake icons were given, newest last.
struct FakeIcons {
  std::mutex mutex;
  int created = 0;
  // Lowered only by ~FakeIcon, so 0 proves that the tray let go of its icon.
  int alive = 0;
  bool refuse = false;
  std::vector<Image> images;  // the creation picture, then every change
  std::vector<std::optional<std::vector<platform::TrayMenuItem>>> menus;  // likewise
  platform::StatusNotifierEvents events;  // of the newest icon

  std::size_t image_count() {
    std::lock_guard lock(mutex);
    return images.size();
  }
  std::size_t menu_count() {
    std::lock_guard lock(mutex);
    return menus.size();
  }
};

class FakeIcon final : public TrayIcon {
 public:
  explicit FakeIcon(std::shared_ptr<FakeIcons> log) : log_(std::move(log)) {}
  ~FakeIcon() override {
    std::lock_guard lock(log_->mutex);
    --log_->alive;
  }
  void set_image(const Image& image) override {
    std::lock_guard lock(log_->mutex);
    log_->images.push_back(image);
  }
  void set_menu(std::optional<std::vector<platform::TrayMenuItem>> menu) override {
    std::lock_guard lock(log_->mutex);
    log_->menus.push_back(std::move(menu));
  }

 private:
  std::shared_ptr<FakeIcons> log_;
};

inline TrayIconFactory fake_icons(std::shared_ptr<FakeIcons> log) {
  return [log](TrayIconSpec spec) -> Result<std::unique_ptr<TrayIcon>> {
    std::lock_guard lock(log->mutex);
    // Refuses before anything is counted or recorded, so a failed creation leaves the log as it
    // was.
    if (log->refuse) return fail("DESKTOP_UNAVAILABLE");
    ++log->created;
    ++log->alive;
    log->images.push_back(std::move(spec.image));
    log->menus.push_back(std::move(spec.menu));
    log->events = std::move(spec.events);
    return std::make_unique<FakeIcon>(log);
  };
}

// Events as each page receives them: "<label> <event> <payload>".
class PageEvents {
 public:
  // The handlers hold a pointer to this object, so the hub must not emit to these windows after it
  // is gone.
  explicit PageEvents(shell::EventHub& hub) {
    for (const char* label : {"main", "tray"})
      hub.subscribe_window(label, [this, label](const shell::EventMessage& m) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(label) + " " + m.name + " " + m.payload.dump());
      });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class TrayFixture : public ::testing::Test {
 protected:
  TrayFixture() {
    settings_reset_for_tests();
    replace_native_texts({});
    // A 40-pixel desktop panel along the bottom.
    host_.set_monitor(shell::MonitorInfo{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0});
  }
  ~TrayFixture() override {
    // The tray's context holds bare pointers to the host, hub and clock, so it goes while they
    // still exist, and before the settings are reset.
    tray_.reset();
    settings_reset_for_tests();
  }

  TrayContext context() {
    TrayContext c;
    c.host = &host_;
    c.events = &events_;
    c.clock = &clock_;
    c.boot_url = [](std::string label) { return "/__boot?ticket=t-" + label; };
    c.app_exit = [this] { ++exits_; };
    c.recording_running = [this] { return recording_.load(); };
    c.create_icon = fake_icons(icons_);
    return c;
  }

  Tray& tray() {
    if (!tray_) tray_ = std::make_shared<Tray>(context());
    return *tray_;
  }

  // Writes the setting directly, past Tray::set_options, so the call itself makes or removes no
  // icon or window.
  static void set_tray_show(bool on) {
    settings_update([on](Settings& s) { s.trayShow = on; });
  }

  bool panel_visible() {
    auto w = host_.window("tray");
    return w && w->visible;
  }

  static const TrayIconImages& pictures() {
    // Built once for the whole run; tests compare full pixel buffers, so 32 must equal the size
    // the tray itself uses.
    static const TrayIconImages images = build_tray_icon_images(app_icon_png(), 32);
    return images;
  }

  wc::testing::TempRoot root_;
  shell::FakeWindowHost host_;
  shell::EventHub events_;
  PageEvents pages_{events_};
  ManualClock clock_;
  std::shared_ptr<FakeIcons> icons_ = std::make_shared<FakeIcons>();
  std::atomic<int> exits_{0};
  std::atomic<bool> recording_{false};
  std::shared_ptr<Tray> tray_;
};

}  // namespace wc::desktop::testing
