#include <gtest/gtest.h>

#include "shell/navigation.hpp"

namespace {

using wc::shell::decide_navigation;
using wc::shell::NavigationDecision;
using wc::shell::NavigationRequest;

constexpr const char* kNavigationOrigin = "http://127.0.0.1:43117";

NavigationRequest click(std::string uri) {
  NavigationRequest r;
  r.uri = std::move(uri);
  r.link_click = true;
  r.mouse_button = 1;
  return r;
}

TEST(Navigation, DecisionTable) {
  struct Case {
    const char* what;
    NavigationRequest request;
    NavigationDecision expected;
  };
  auto with = [](NavigationRequest r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"own page", click("http://127.0.0.1:43117/index.html"), NavigationDecision::allow},
      {"own origin, upper-case scheme", click("HTTP://127.0.0.1:43117/x"), NavigationDecision::allow},
      {"boot address", NavigationRequest{"http://127.0.0.1:43117/__boot?ticket=abc"}, NavigationDecision::allow},
      {"empty page", NavigationRequest{"about:blank"}, NavigationDecision::allow},
      {"own origin, other port", click("http://127.0.0.1:43118/"), NavigationDecision::refuse},
      {"own origin as localhost", click("http://localhost:43117/"), NavigationDecision::refuse},
      {"credentials hiding another host", click("http://127.0.0.1:43117@evil.example/"),
       NavigationDecision::refuse},
      {"own origin in a new window", with(click("http://127.0.0.1:43117/"), [](auto& r) { r.new_window = true; }),
       NavigationDecision::refuse},
      {"plain click on a foreign link", click("https://example.org/"), NavigationDecision::refuse},
      {"_blank link", with(click("https://example.org/"), [](auto& r) { r.new_window = true; }),
       NavigationDecision::open_externally},
      {"ctrl-click", with(click("http://example.org/"), [](auto& r) { r.ctrl = true; }),
       NavigationDecision::open_externally},
      {"shift-click mailto", with(click("mailto:a@b.c"), [](auto& r) { r.shift = true; }),
       NavigationDecision::open_externally},
      {"_blank tel", with(click("tel:+4930123"), [](auto& r) { r.new_window = true; }),
       NavigationDecision::open_externally},
      {"ctrl+alt-click", with(click("https://example.org/"), [](auto& r) { r.ctrl = r.alt = true; }),
       NavigationDecision::refuse},
      {"ctrl+logo-click", with(click("https://example.org/"), [](auto& r) { r.ctrl = r.super = true; }),
       NavigationDecision::refuse},
      {"middle button", with(click("https://example.org/"), [](auto& r) { r.new_window = true; r.mouse_button = 2; }),
       NavigationDecision::refuse},
      {"script opens a window", NavigationRequest{"https://example.org/", true}, NavigationDecision::refuse},
      {"_blank file link", with(click("file:///etc/passwd"), [](auto& r) { r.new_window = true; }),
       NavigationDecision::refuse},
      {"_blank javascript link", with(click("javascript:alert(1)"), [](auto& r) { r.new_window = true; }),
       NavigationDecision::refuse},
      {"data page", click("data:text/html,<p>x</p>"), NavigationDecision::refuse},
      {"redirect to a foreign site", NavigationRequest{"https://example.org/"}, NavigationDecision::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.request, kNavigationOrigin), c.expected) << c.what;
}

}  // namespace
