// The notification-area icon on a private bus with a fake StatusNotifierWatcher standing
// in for the desktop's panel: registration, clicks, the exported menu and its choices.
#include <gtest/gtest.h>

#include "platform/status_notifier.hpp"
#include "testing/fake_tray_watcher.hpp"
#include "testing/inbox.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

namespace wc::platform {
namespace {

using wc::testing::FakeTrayWatcher;

class StatusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  }

  // The callbacks capture the fixture, so the item must not outlive it; as a local of the test
  // body it is destroyed first. On failure the helper records the error and returns null, and the
  // caller's own assertion ends the test.
  std::unique_ptr<StatusNotifierItem> make_item(std::optional<std::vector<TrayMenuItem>> menu) {
    StatusNotifierSpec spec;
    spec.id = "wavecask-studio";
    spec.title = "Wavecask Studio";
    // A picture 2 pixels wide and 1 high, four bytes a pixel in the order red, green, blue, alpha:
    // (255,0,0,128) and (1,2,3,4).
    spec.icon = {2, 1, {255, 0, 0, 128, 1, 2, 3, 4}};
    spec.menu = std::move(menu);
    spec.bus_address = bus_.address();
    spec.events.activate = [this](int x, int y) {
      events_.put("activate " + std::to_string(x) + "," + std::to_string(y));
    };
    spec.events.secondary_activate = [this](int, int) { events_.put("secondary"); };
    spec.events.context_menu = [this] { events_.put("context"); };
    spec.events.menu_item = [this](const std::string& id) { events_.put("menu " + id); };
    auto item = StatusNotifierItem::create(std::move(spec));
    EXPECT_TRUE(item) << (item ? "" : item.error().text());
    return item ? std::move(*item) : nullptr;
  }

  wc::testing::TempRoot root_;
  wc::testing::PrivateBus bus_{root_.path()};
  wc::testing::Inbox events_;
};

TEST_F(StatusNotifierTest, RegistersWithTheWatcherAndReportsClicksAndMenuChoices) {
  // The middle entry, with empty id and label and the last field true, is a separator.
  auto item = make_item(std::vector<TrayMenuItem>{
      {"tray.open", "Open_app", false}, {"", "", true}, {"tray.quit", "Quit", false}});
  ASSERT_TRUE(item);
  const std::string& name = item->bus_name();
  // The watcher comes up after the icon, as after a panel restart: the icon registers then.
  FakeTrayWatcher watcher(bus_.address(), true);
  // The registration carries the icon's bus name, which the watcher then uses to address the
  // clicks and reads below.
  EXPECT_EQ(watcher.registered.take(), "RegisterStatusNotifierItem " + name);

  watcher.activate(name, 1812, 1057);
  EXPECT_EQ(events_.take(), "activate 1812,1057");
  watcher.secondary_activate(name);
  EXPECT_EQ(events_.take(), "secondary");

  // The pixels go out as ARGB, big-endian.
  auto pixmap = watcher.icon_pixmap(name);
  EXPECT_EQ(pixmap.width, 2);
  EXPECT_EQ(pixmap.height, 1);
  // Alpha moves to the front of each pixel: 255,0,0,128 becomes 128,255,0,0 and 1,2,3,4 becomes
  // 4,1,2,3.
  EXPECT_EQ(pixmap.argb, (std::vector<unsigned char>{128, 255, 0, 0, 4, 1, 2, 3}));

  // Kept to compare with the revision after set_menu; a larger number is how a panel can tell that
  // its copy of the menu is stale.
  unsigned first_revision = 0;
  auto entries = watcher.menu(name, &first_revision);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Open__app");  // a literal underscore, not a mnemonic
  EXPECT_EQ(entries[1].type, "separator");
  EXPECT_EQ(entries[2].label, "Quit");

  watcher.menu_about_to_show(name);
  EXPECT_EQ(events_.take(), "context");
  // Clicks go by the entry ids read from the exported menu, while the callback reports the item's
  // own id, here tray.quit. Both clicks are sent before the one take, so a report from the
  // separator would arrive first and fail the comparison.
  watcher.click_menu_entry(name, entries[1].id);
  watcher.click_menu_entry(name, entries[2].id);
  EXPECT_EQ(events_.take(), "menu tray.quit");  // the separator's click reported nothing

  item->set_menu(std::vector<TrayMenuItem>{{"tray.quit", "Beenden", false}});
  unsigned second_revision = 0;
  entries = watcher.menu(name, &second_revision);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Beenden");
  EXPECT_GT(second_revision, first_revision);
  // Without a menu the exported one reads as empty, and the item itself stays alive for the icon
  // change below.
  item->set_menu(std::nullopt);
  EXPECT_TRUE(watcher.menu(name).empty());

  item->set_icon({1, 1, {9, 8, 7, 6}});
  // The panel learns of the new picture from the signal, then reads it.
  EXPECT_NE(watcher.new_icons.take(), "nothing");
  EXPECT_EQ(watcher.icon_pixmap(name).argb, (std::vector<unsigned char>{6, 9, 8, 7}));
}

// Covers three states in turn: no watcher on the bus, a watcher without a host, and a watcher with
// one. Just the last counts as a place where an icon would be shown.
TEST_F(StatusNotifierTest, HostPresenceNeedsAWatcherWithARegisteredHost) {
  EXPECT_FALSE(tray_host_present(bus_.address()));
  {
    // The inner scope destroys this watcher before the next one starts on the same bus.
    FakeTrayWatcher without_host(bus_.address(), false);
    EXPECT_FALSE(tray_host_present(bus_.address()));
  }
  FakeTrayWatcher with_host(bus_.address(), true);
  EXPECT_TRUE(tray_host_present(bus_.address()));
}

// A plain TEST, because it needs no private bus and so must not be skipped where dbus-daemon is
// absent.
TEST(StatusNotifierItemCreate, FailsWithoutABus) {
  const std::string nowhere = "unix:path=/nonexistent/wavecask-no-bus";
  StatusNotifierSpec spec;
  spec.bus_address = nowhere;
  auto item = StatusNotifierItem::create(std::move(spec));
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().code, "DESKTOP_UNAVAILABLE");
  EXPECT_FALSE(tray_host_present(nowhere));
}

}  // namespace
}  // namespace wc::platform
