#include <gtest/gtest.h>

#include "shell/launch_secrets.hpp"

using namespace wc::shell;

TEST(LaunchSecrets, TicketWorksOnceForItsLabelAndExpires) {
  wc::ManualClock clock;
  LaunchSecrets secrets(clock, std::chrono::seconds(60));
  auto main_ticket = secrets.issue_ticket("main").value();
  auto tray_ticket = secrets.issue_ticket("tray").value();
  EXPECT_FALSE(secrets.issue_ticket("other"));
  EXPECT_FALSE(secrets.redeem_ticket("not-a-ticket"));
  EXPECT_FALSE(secrets.redeem_ticket(""));

  EXPECT_EQ(secrets.redeem_ticket(tray_ticket), "tray");
  EXPECT_FALSE(secrets.redeem_ticket(tray_ticket));  // used up

  clock.advance(std::chrono::seconds(61));
  EXPECT_FALSE(secrets.redeem_ticket(main_ticket));  // expired
  auto fresh = secrets.issue_ticket("main").value();
  EXPECT_EQ(secrets.redeem_ticket(fresh), "main");
}

TEST(LaunchSecrets, CookiesAdmitOnlyTheirOwnLabel) {
  wc::ManualClock clock;
  LaunchSecrets secrets(clock);
  const auto main_cookie = "wc_main=" + secrets.window_secret("main");
  const auto tray_cookie = "wc_tray=" + secrets.window_secret("tray");
  EXPECT_NE(secrets.window_secret("main"), secrets.window_secret("tray"));

  EXPECT_TRUE(secrets.cookie_admits("theme=dark; " + main_cookie, "main"));
  EXPECT_FALSE(secrets.cookie_admits(tray_cookie, "main"));
  EXPECT_TRUE(secrets.cookie_admits(tray_cookie, "tray"));
  EXPECT_FALSE(secrets.cookie_admits("wc_main=" + secrets.window_secret("tray"), "main"));
  EXPECT_FALSE(secrets.cookie_admits("wc_main=", "main"));
  EXPECT_FALSE(secrets.cookie_admits(main_cookie + "x", "main"));
  EXPECT_TRUE(secrets.cookie_admits_any(tray_cookie));
  EXPECT_FALSE(secrets.cookie_admits_any("wc_client=" + secrets.client_token()));

  EXPECT_TRUE(secrets.bearer_admits("Bearer " + secrets.client_token()));
  EXPECT_FALSE(secrets.bearer_admits(secrets.client_token()));
  EXPECT_FALSE(secrets.bearer_admits("Bearer " + secrets.window_secret("main")));
  EXPECT_FALSE(secrets.bearer_admits("Bearer "));
  // The scheme's name in any case, then one or more blanks.
  EXPECT_TRUE(secrets.bearer_admits("bearer " + secrets.client_token()));
  EXPECT_TRUE(secrets.bearer_admits("BEARER  " + secrets.client_token()));
  EXPECT_FALSE(secrets.bearer_admits("Bearer\t" + secrets.client_token()));
  EXPECT_FALSE(secrets.bearer_admits("Bearerx " + secrets.client_token()));
}

TEST(LaunchSecrets, CookieHeaderParsing) {
  EXPECT_EQ(cookie_value("a=1; wc_main=xyz; b=2", "wc_main"), "xyz");
  EXPECT_EQ(cookie_value("wc_main=xyz", "wc_main"), "xyz");
  EXPECT_EQ(cookie_value("xwc_main=1; wc_main=2", "wc_main"), "2");
  EXPECT_FALSE(cookie_value("wc_mainx=1", "wc_main"));
  EXPECT_FALSE(cookie_value("", "wc_main"));
}
