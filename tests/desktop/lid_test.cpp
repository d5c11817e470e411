// Lid handling: the rule, the lock's life, the offer and the watcher, on a fake lid.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "core/settings.hpp"
#include "desktop/lid.hpp"
#include "testing/temp_root.hpp"

namespace wc::desktop {
namespace {

// The facts are, in order: lid present, switched on, managed, recording, next start, now. With now
// at 1,000,000 a start at 1,086,400 still counts and one at 1,086,401 does not. A lid, the switch
// and no management are needed in every case, even while recording.
TEST(LidRule, WantedAndPowerTables) {
  constexpr std::int64_t now = 1'000'000;
  struct Case {
    const char* name;
    LidFacts facts;
    bool wanted;
  };
  const Case cases[] = {
      {"recording", {true, true, false, true, std::nullopt, now}, true},
      {"due in exactly a day", {true, true, false, false, now + 86'400, now}, true},
      {"due a second later", {true, true, false, false, now + 86'401, now}, false},
      {"start already past", {true, true, false, false, now - 60, now}, true},
      {"nothing planned", {true, true, false, false, std::nullopt, now}, false},
      {"no lid", {false, true, false, true, std::nullopt, now}, false},
      {"switched off", {true, false, false, true, std::nullopt, now}, false},
      {"managed", {true, true, true, true, std::nullopt, now}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lid_override_wanted(c.facts), c.wanted) << c.name;

  struct PowerCase {
    platform::LidPower power;
    bool sufficient;
  };
  // On battery 15 percent is the lowest charge that suffices, and an unknown charge does not stand
  // in the way. On mains power the charge is ignored, so 3 percent passes.
  const PowerCase powers[] = {
      {{true, 14}, false}, {{true, 15}, true}, {{true, std::nullopt}, true}, {{false, 3}, true},
  };
  for (const auto& p : powers)
    EXPECT_EQ(lid_power_sufficient(p.power), p.sufficient) << p.power.on_battery << " " << p.power.percent.value_or(-1);
}

struct FakeLid final : platform::LidSwitch {
  std::mutex mutex;
  bool lid = true, policy = false, grant = true, held = false;
  platform::LidPower supply;
  std::vector<std::string> reasons;
  bool present() override { return lid; }
  bool managed() override { return policy; }
  platform::LidPower power() override {
    std::lock_guard lock(mutex);
    return supply;
  }
  // Holding twice is harmless and adds no second reason. A refused attempt does leave its reason,
  // and grant decides whether the lock is given.
  bool hold(const std::string& why) override {
    if (held) return true;
    reasons.push_back(why);
    held = grant;
    return grant;
  }
  void release() override { held = false; }
};

class LidFixture : public ::testing::Test {
 protected:
  LidFixture() { settings_reset_for_tests(); }
  ~LidFixture() override {
    // lid_ is declared before the mutex, the condition and the values its callbacks use, so by
    // default it would be destroyed after them. Resetting it here ends it while they still exist.
    lid_.reset();
    settings_reset_for_tests();
  }

  // Built on first use, so a test can first change the device, the schedules or the settings that
  // the Lid will meet.
  Lid& lid() {
    if (!lid_) {
      LidContext c;
      c.device = device_;
      // Doubles as a probe: it counts the syncs that get this far and can hold one inside while
      // the gate is closed. Waiting releases mutex_, so the test can go on meanwhile.
      c.recording_running = [this] {
        std::unique_lock lock(mutex_);
        ++syncs_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !gate_closed_; });
        return recording_;
      };
      c.schedules = [this] {
        std::lock_guard lock(mutex_);
        return schedules_;
      };
      c.now = [] { return std::int64_t{1'000'000}; };
      c.emit_changed = [this](const nlohmann::ordered_json& status) { changes_.push_back(status.dump()); };
      c.emit_offer = [this] { ++offers_; };
      c.keep_awake = [this](bool hold) { keep_awake_ = hold; };
      // Far longer than a test runs, so a sync comes from the test's own calls and not from the
      // timer.
      c.period = std::chrono::hours(1);
      lid_ = std::make_unique<Lid>(std::move(c));
    }
    return *lid_;
  }

  void enable() { settings_update([](Settings& s) { s.lidEnabled = true; }); }

  wc::testing::TempRoot root_;
  std::shared_ptr<FakeLid> device_ = std::make_shared<FakeLid>();
  std::unique_ptr<Lid> lid_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int syncs_ = 0;
  bool gate_closed_ = false;
  bool recording_ = false;
  std::vector<LidSchedule> schedules_;
  std::vector<std::string> changes_;
  int offers_ = 0;
  bool keep_awake_ = false;
};

TEST_F(LidFixture, HoldsWhileWantedAndGivesBackBeforeAnswering) {
  enable();
  recording_ = true;
  lid().sync();
  EXPECT_TRUE(device_->held);
  EXPECT_TRUE(keep_awake_);
  EXPECT_EQ(lid().status().dump(),
            R"({"available":true,"managed":false,"enabled":true,"active":true,"modernStandby":false,"error":false})");

  device_->supply = {true, 14};
  lid().sync();
  EXPECT_FALSE(device_->held) << "low battery gives the lid back";
  device_->supply = {true, 15};
  lid().sync();
  EXPECT_TRUE(device_->held);

  // The answer must already describe the lid as given back, not as it was when the call began.
  auto answer = lid().set_enabled(false);
  EXPECT_FALSE(device_->held);
  EXPECT_FALSE(answer["active"]);
  EXPECT_FALSE(answer["enabled"]);
  EXPECT_FALSE(keep_awake_);
  // One event per change of the status, none for a sync that changed nothing.
  EXPECT_EQ(changes_.size(), 4u);
  EXPECT_NE(changes_.back().find(R"("enabled":false,"active":false)"), std::string::npos);
}

TEST_F(LidFixture, RefusalsAndPolicyAndExit) {
  enable();
  recording_ = true;
  device_->grant = false;
  // A refused lock shows as an error and not as active. The next sync tries again, and success
  // clears the error.
  lid().sync();
  EXPECT_TRUE(lid().status()["error"]);
  EXPECT_FALSE(lid().status()["active"]);
  device_->grant = true;
  lid().sync();
  EXPECT_FALSE(lid().status()["error"]);
  EXPECT_TRUE(device_->held);

  // Management that begins while the lid is held ends the hold at the next sync, although the
  // recording goes on.
  device_->policy = true;
  lid().sync();
  EXPECT_FALSE(device_->held);
  EXPECT_TRUE(lid().status()["managed"]);

  device_->policy = false;
  lid().sync();
  ASSERT_TRUE(device_->held);
  lid().stop();
  EXPECT_FALSE(device_->held);
  lid().sync();
  EXPECT_FALSE(device_->held) << "no sync takes the lid after exit";
}

TEST_F(LidFixture, WithoutALidNothingIsHeldAndTheSwitchIsStillAnnounced) {
  device_->lid = false;
  recording_ = true;
  auto answer = lid().set_enabled(true);
  EXPECT_FALSE(answer["available"]);
  EXPECT_TRUE(answer["enabled"]);
  EXPECT_FALSE(device_->held);
  ASSERT_EQ(changes_.size(), 1u);
  lid().poke();
  // The counter sits in recording_running, so 0 means that without a lid the recordings were not
  // even asked about.
  EXPECT_EQ(syncs_, 0);
}

TEST_F(LidFixture, OfferOnceForAScheduleAddedWhileRunning) {
  // The start lies 4,000,000 s ahead, far beyond the day that justifies holding the lid. The offer
  // depends on a new id, not on how soon the recording is due.
  schedules_ = {{"before-start", 5'000'000}};
  lid().sync();
  EXPECT_EQ(offers_, 0) << "the first sync only records the ids";
  schedules_.push_back({"new", 6'000'000});
  lid().sync();
  EXPECT_EQ(offers_, 1);
  EXPECT_TRUE(settings_read().lidOffered);
  // Also a new id, but lidOffered is now stored and stops a second offer.
  schedules_.push_back({"another", 7'000'000});
  lid().sync();
  EXPECT_EQ(offers_, 1);
}

TEST_F(LidFixture, ABurstOfWakeUpsDuringASyncCostsOneMoreSync) {
  {
    std::lock_guard lock(mutex_);
    gate_closed_ = true;
  }
  lid().start();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return syncs_ == 1; });
  // Sent while the first sync is stuck in the callback and this thread holds mutex_, so poke must
  // neither wait for the sync nor need that mutex.
  for (int i = 0; i < 5; ++i) lid().poke();
  gate_closed_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return syncs_ >= 2; });
  // Given up before stop(), because a sync still under way needs mutex_ to get out of
  // recording_running.
  lock.unlock();
  lid().stop();
  EXPECT_EQ(syncs_, 2);
}

}  // namespace
}  // namespace wc::desktop
