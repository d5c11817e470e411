// Usage pings on a manual clock, with the posts collected instead of sent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "desktop/usage_pings.hpp"
#include "testing/fake_http_server.hpp"

namespace wc::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The posted events in order, waited for as the clock moves.
class PingCollector {
 public:
  // May be called from the ping loop's thread while the test waits in events(), hence the lock and
  // the wake-up.
  void post(const std::string& body) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
    changed_.notify_all();
  }
  // The event names once `n` arrived (fails the test after half a minute).
  std::vector<std::string> events(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Waits for at least `n` and then returns all that arrived, so a surplus event shows up in the
    // comparison. The limit is real time, unlike the manual clock.
    EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] { return bodies_.size() >= n; })) << "only " << bodies_.size();
    std::vector<std::string> names;
    for (const auto& b : bodies_) names.push_back(json::parse(b)["event"]);
    return names;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> bodies_;
};

class UsagePingsTest : public ::testing::Test {
 protected:
  // The context points to the fixture's clock and collector. The tests keep the result in a local
  // variable, so it is gone before them.
  std::unique_ptr<UsagePings> pings(std::string host = "https://stats.example") {
    PingContext context;
    context.host = std::move(host);
    context.clock = &clock_;
    context.environment = {"1.5.3", "1.5.3", "debian 12", "x86_64"};
    context.language = [] { return std::string("de"); };
    context.post = [this](const std::string& body) { collector_.post(body); };
    return std::make_unique<UsagePings>(std::move(context));
  }
  // Moves the clock once the loop waits.
  void advance(Clock::Duration d) {
    // Without this wait the clock could move before the loop has set its deadline. The deadline
    // would then count from the later time, and the expected ping would not come.
    clock_.wait_for_waiters(1);
    clock_.advance(d);
  }

  ManualClock clock_;
  PingCollector collector_;
};

TEST_F(UsagePingsTest, StartAfterFiveSecondsThenEveryTenMinutesAndStopAtExit) {
  auto p = pings();
  p->start_session(kFirstPingDelay);
  // Four seconds and one more reach the five-second delay exactly, so the start is due at the
  // limit and not after it.
  advance(4s);
  advance(1s);
  EXPECT_EQ(collector_.events(1), std::vector<std::string>{"start"});
  advance(kPingPeriod);
  EXPECT_EQ(collector_.events(2), (std::vector<std::string>{"start", "ping"}));
  const auto session = *p->session();
  p->stop();
  EXPECT_EQ(collector_.events(3), (std::vector<std::string>{"start", "ping", "stop"}));
  // Compared as text, so the names and order of the fields are fixed as well. The session is the
  // one read before stop().
  EXPECT_EQ(collector_.bodies()[2],
            R"({"session":")" + session +
                R"(","event":"stop","app":"wavecask","channel":"linux","version":"1.5.3","build":"1.5.3","os":"debian 12","arch":"x86_64","lang":"de"})");
}

TEST_F(UsagePingsTest, ExitBeforeTheStartSendsNothing) {
  auto p = pings();
  p->start_session(kFirstPingDelay);
  advance(3s);
  // No "start" was sent, so there is no session to close and no "stop" either.
  p->stop();
  EXPECT_FALSE(p->session());
  EXPECT_TRUE(collector_.bodies().empty());
}

TEST_F(UsagePingsTest, SwitchingOffAndOn) {
  auto p = pings();
  p->start_session(kFirstPingDelay);
  advance(5s);
  collector_.events(1);
  const auto first = *p->session();
  p->set_enabled(true);  // a session runs: nothing changes
  EXPECT_EQ(p->session(), first);
  p->set_enabled(false);
  EXPECT_EQ(collector_.events(2), (std::vector<std::string>{"start", "stop"}));
  // Checked once "stop" has arrived; a loop still waiting here would go on pinging after the
  // switch-off.
  EXPECT_EQ(clock_.waiters(), 0u);  // no loop waits for a next ping
  p->set_enabled(true);  // "start" at once, in a new session
  EXPECT_EQ(collector_.events(3), (std::vector<std::string>{"start", "stop", "start"}));
  // Switching on again must not continue the old session, whose "stop" has already been sent.
  EXPECT_NE(p->session(), first);
}

TEST_F(UsagePingsTest, ResumePingsTenSecondsLater) {
  auto p = pings();
  p->start_session(kFirstPingDelay);
  advance(5s);
  collector_.events(1);
  // Far less than the ten-minute period, so the ping that follows is due to resumed() and not to
  // the regular rhythm.
  advance(30s);
  p->resumed();
  advance(10s);
  EXPECT_EQ(collector_.events(2), (std::vector<std::string>{"start", "ping"}));
  // The period counts anew from the ping after the resume, so one full period brings exactly one
  // more.
  advance(kPingPeriod);
  EXPECT_EQ(collector_.events(3), (std::vector<std::string>{"start", "ping", "ping"}));
}

TEST_F(UsagePingsTest, WithoutAHostNothingStarts) {
  auto p = pings("");
  p->start_session(kFirstPingDelay);
  // Switching on does not get round the missing host: there is still no session.
  p->set_enabled(true);
  EXPECT_FALSE(p->session());
}

TEST(UsagePingFacts, LocalesAndSystems) {
  struct Case {
    const char* locale;
    std::optional<std::string> language;
  } cases[] = {{"de_DE.UTF-8", "de"}, {"zh_TW.UTF-8", "zh-Hans"}, {"sv_SE.UTF-8", std::nullopt}, {"pt_BR", "pt"},
               {"C", std::nullopt},   {"POSIX", std::nullopt},     {"fr_FR@euro", "fr"}};
  // Encoding, region and modifier are cut off, so "fr_FR@euro" gives "fr". Chinese is reported as
  // zh-Hans even for zh_TW, while Swedish and the C and POSIX locales give no language.
  for (const auto& c : cases) EXPECT_EQ(locale_language(c.locale), c.language) << c.locale;
  // Built from ID and VERSION_ID without the quotes, not from NAME. Without a version the ID
  // stands alone, and an empty text falls back to "linux".
  EXPECT_EQ(os_release_name("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "debian 12");
  EXPECT_EQ(os_release_name("ID=arch\n"), "arch");
  EXPECT_EQ(os_release_name(""), "linux");
}

TEST(UsagePingPost, OnePostOfTheBody) {
  wc::testing::FakeHttpServer collector;
  HttpClientSettings plain;
  plain.user_agent = "WavecaskStudio";
  // The host is given with a trailing slash on purpose: the request line below must not contain a
  // double one.
  auto post = ping_poster(collector.base_url() + "/", plain);
  post(R"({"event":"start"})");
  ASSERT_EQ(collector.request_count(), 1u);
  const auto request = collector.requests()[0];
  EXPECT_EQ(request.request_line, "POST /api/app-sessions/ping HTTP/1.1");
  EXPECT_EQ(request.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(request.headers.value("User-Agent"), "WavecaskStudio");
  EXPECT_EQ(request.body, R"({"event":"start"})");
  // Production posts go over https only.
  auto secure = ping_poster(collector.base_url());
  secure("{}");
  // Still one request: the poster with default settings gave up before it reached the plain http
  // server.
  EXPECT_EQ(collector.request_count(), 1u);
}

}  // namespace
}  // namespace wc::desktop
