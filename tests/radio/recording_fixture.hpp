#pragma once
// What the recording tests share: a clock whose sleeps pass at once (and are written down), a
// context that hands finished tracks to the test in place of finalisation, sessions of a test
// station, and the files in the radio temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/folders.hpp"
#include "core/settings.hpp"
#include "radio/context.hpp"
#include "radio/finalize.hpp"
#include "radio/session.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio::testing {

// A manual clock whose sleeps end at once: each moves the clock by its length and is logged,
// so a test sees the whole schedule of waits without waiting. Time moves otherwise only when
// the test calls `advance`. A task that would wait on and on is cut short: past 100 sleeps
// every sleep answers as if stopped, so a fault fails its test rather than hanging it.
class StepClock final : public Clock {
 public:
  WallTime now() const override {
    std::lock_guard hold(mutex_);
    return wall_;
  }
  SteadyTime steady_now() const override {
    std::lock_guard hold(mutex_);
    return steady_;
  }
  bool sleep_for(Duration d, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    std::lock_guard hold(mutex_);
    if (sleeps_.size() >= kMaxSleeps) return false;
    sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    move_locked(d);
    return true;
  }
  boost::asio::awaitable<void> wait(Duration d) override {
    advance(d);
    co_return;
  }
  void advance(Duration d) {
    std::lock_guard hold(mutex_);
    move_locked(d);
  }
  // Whole seconds of every sleep so far, or of those after the first `from`.
  std::vector<std::int64_t> sleeps(std::size_t from = 0) const {
    std::lock_guard hold(mutex_);
    return {sleeps_.begin() + static_cast<std::ptrdiff_t>(std::min(from, sleeps_.size())), sleeps_.end()};
  }
  std::size_t sleep_count() const {
    std::lock_guard hold(mutex_);
    return sleeps_.size();
  }

 private:
  void move_locked(Duration d) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    steady_ += d;
  }
  static constexpr std::size_t kMaxSleeps = 100;
  mutable std::mutex mutex_;
  WallTime wall_{std::chrono::seconds(1'700'000'000)};
  SteadyTime steady_{std::chrono::hours(1)};
  std::vector<std::int64_t> sleeps_;
};

// A track as it was handed to finalisation: its title and the content of each part file.
struct HandedTrack {
  std::string title;
  std::vector<std::string> parts;
  bool operator==(const HandedTrack&) const = default;
};

inline void PrintTo(const HandedTrack& track, std::ostream* out) {
  *out << "{" << track.title << ":";
  for (const auto& part : track.parts) *out << " [" << part.size() << " bytes, " << part.substr(0, 12) << "]";
  *out << "}";
}

inline std::string read_whole(const std::filesystem::path& path) {
  return wc::testing::read_file(path);
}

// Part files left in the radio temporary folder.
inline std::vector<std::filesystem::path> temp_part_files() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(radio_tmp_dir(), ec)) files.push_back(entry.path());
  return files;
}

// Polls for a state another thread brings about (not a timed rule: the limit only keeps a
// broken test from hanging).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { settings_reset_for_tests(); }
  void TearDown() override { settings_reset_for_tests(); }

  // Finished tracks come back to the test: their parts are read and deleted, as
  // finalisation would.
  ContextPtr context() {
    auto ctx = std::make_shared<RadioContext>();
    ctx->clock = &clock;
    ctx->finalize_override = [this](const FinishedTrack& track) {
      HandedTrack handed{track.title, {}};
      for (const auto& file : track.finishedFiles) {
        handed.parts.push_back(read_whole(file));
        std::filesystem::remove(file);
      }
      std::lock_guard hold(handed_mutex_);
      handed_.push_back(std::move(handed));
      return FinalizeOutcome::stored;
    };
    return ctx;
  }

  SessionPtr session(std::string stream_url, Origin origin = Origin::manual) {
    auto s = std::make_shared<RecordingSession>();
    s->station.id = "station-1";
    s->station.name = kStationName;
    s->station.streamUrl = std::move(stream_url);
    s->origin = origin;
    s->engine = engine_settings_for_station(s->station.id);
    s->byteRate = 16000;
    s->startedAt = clock.unix_seconds();
    return s;
  }

  std::vector<HandedTrack> handed() {
    std::lock_guard hold(handed_mutex_);
    return handed_;
  }

  static constexpr const char* kStationName = "Kanal Neun";

  wc::testing::TempRoot root;
  StepClock clock;

 private:
  std::mutex handed_mutex_;
  std::vector<HandedTrack> handed_;
};

}  // namespace wc::radio::testing
