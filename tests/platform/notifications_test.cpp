// Notifications sent to a fake notification server on a private bus.
#include <gtest/gtest.h>

#include "platform/glib_handles.hpp"
#include "platform/notifications.hpp"
#include "testing/fake_system_bus_xml.hpp"
#include "testing/inbox.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

namespace wc::platform {
namespace {

TEST(NotificationMarkup, EscapesWhatServersReadAsMarkup) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // Input counts as plain text even when it looks escaped already: the ampersand of an existing
  // entity is escaped again, so a server that decodes once shows what was written. Letters outside
  // ASCII pass unchanged.
  for (const auto& c : std::initializer_list<Case>{
           {"Paper Boats", "Paper Boats"},
           {"Tom & Jerry <live>", "Tom &amp; Jerry &lt;live&gt;"},
           {"<b>\"It's\"</b>", "&lt;b&gt;&quot;It&apos;s&quot;&lt;/b&gt;"},
           {"&amp;", "&amp;amp;"},
           {"Café", "Café"},
       })
    EXPECT_EQ(escape_notification_markup(c.text), c.escaped) << c.text;
}

TEST(BusNotifier, SendsTitleAndEscapedBodyToTheServer) {
  wc::testing::TempRoot root;
  wc::testing::PrivateBus bus(root.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  wc::testing::Inbox calls;
  wc::testing::FakeBusService server(
      bus.address(), "org.freedesktop.Notifications",
      {{.path = "/org/freedesktop/Notifications",
        .xml = wc::testing::kFakeNotificationsXml,
        .call = [&calls](const std::string&, GVariant* parameters) -> GVariant* {
          const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
          // "&s" borrows a pointer into parameters instead of copying, so the three texts are
          // joined into a string of their own before the call returns.
          g_variant_get_child(parameters, 0, "&s", &app);
          g_variant_get_child(parameters, 3, "&s", &summary);
          g_variant_get_child(parameters, 4, "&s", &body);
          calls.put(std::string(app) + "|" + summary + "|" + body);
          // Notify answers with the notification's id, hence a tuple holding one unsigned 32-bit
          // number.
          return g_variant_new("(u)", 7u);
        }}});
  // The name must be owned before show() is called, or the call would find no server, as in the
  // next test.
  ASSERT_TRUE(server.owns_name());

  auto notifier = bus_notifier(bus.address());
  ASSERT_TRUE(notifier->show({"Found: A & B", "Tom <3 Jerry"}));
  // Only the body is escaped: the title keeps its bare ampersand, while the "<" before the 3 is
  // replaced by its entity.
  EXPECT_EQ(calls.take(), "Wavecask Studio|Found: A & B|Tom &lt;3 Jerry");
}

TEST(BusNotifier, NoServerIsAnError) {
  wc::testing::TempRoot root;
  wc::testing::PrivateBus bus(root.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  // The bus itself runs here, but nobody owns the notification name on it, so the error comes from
  // the missing service.
  auto shown = bus_notifier(bus.address())->show({"t", "b"});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().code, "DESKTOP_UNAVAILABLE");
}

}  // namespace
}  // namespace wc::platform
