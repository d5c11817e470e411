// The tray end to end on a private session bus, with a fake StatusNotifierWatcher as the
// desktop's panel: the icon registers, clicks open and close the panel, the menu follows
// the texts and quits, and a recording switches the picture.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_tray_watcher.hpp"
#include "testing/inbox.hpp"
#include "testing/private_bus.hpp"
#include "tray_fixture.hpp"

namespace wc::desktop::testing {
namespace {

using namespace std::chrono_literals;

class TrayOnTheBus : public TrayFixture {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    events_.subscribe_window("tray", [this](const shell::EventMessage& m) { panel_events_.put(m.name); });
  }
  void TearDown() override { tray_.reset(); }  // while the bus still runs

  wc::testing::PrivateBus bus_{root_.path()};
  wc::testing::Inbox panel_events_;
};

TEST_F(TrayOnTheBus, RegistersOpensThePanelFollowsTheTextsAndQuits) {
  wc::testing::FakeTrayWatcher watcher(bus_.address(), true);
  EXPECT_TRUE(platform::tray_host_present(bus_.address()));
  TrayContext c = context();
  c.create_icon = status_notifier_icons(bus_.address());
  tray_ = std::make_shared<Tray>(std::move(c));
  tray_->start();

  const std::string registration = watcher.registered.take();
  const std::string prefix = "RegisterStatusNotifierItem ";
  ASSERT_TRUE(registration.starts_with(prefix + "org.kde.StatusNotifierItem-")) << registration;
  const std::string item = registration.substr(prefix.size());
  EXPECT_TRUE(watcher.menu(item).empty());  // no texts yet

  clock_.wait_for_waiters(1);
  clock_.advance(1500ms);
  tray_->wait_for_panel_threads();
  ASSERT_TRUE(host_.has_window("tray"));

  watcher.activate(item, 1800, 1045);
  EXPECT_EQ(panel_events_.take(), "tray-shown");
  EXPECT_TRUE(panel_visible());
  EXPECT_EQ(host_.window("tray")->position, (shell::Point{1588, 608}));
  watcher.activate(item, 1800, 1045);
  // Events on the icon are handled in order: the answer to a later call means it is done.
  (void)watcher.icon_pixmap(item);
  EXPECT_FALSE(panel_visible());

  replace_native_texts({{"menubar.openApp", "Open"}, {"menubar.settings", "Settings"}, {"menubar.quit", "Quit"}});
  auto entries = watcher.menu(item);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, "Open");
  EXPECT_EQ(entries[2].type, "separator");
  EXPECT_EQ(entries[3].label, "Quit");

  events_.emit("recording-update", nlohmann::json::array({{{"stationId", "a"}}}));
  auto pixmap = watcher.icon_pixmap(item);
  ASSERT_EQ(pixmap.width, 32);
  const std::size_t dot_centre = (24 * 32 + 24) * 4;
  EXPECT_EQ(std::vector<unsigned char>(pixmap.argb.begin() + dot_centre, pixmap.argb.begin() + dot_centre + 4),
            (std::vector<unsigned char>{255, 255, 59, 48}));

  watcher.click_menu_entry(item, entries[3].id);
  (void)watcher.icon_pixmap(item);
  EXPECT_EQ(exits_, 1);
}

}  // namespace
}  // namespace wc::desktop::testing
