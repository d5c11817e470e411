// The recorder against a real Icecast whose source dies for good: with no end time set the
// session keeps trying through its reconnect waits (2 s, 4 s, then 5 s; 61 s in all on the
// session's clock) and then ends with "STREAM_INTERRUPTED". The clock is moved by hand, so
// the minute of waiting takes no time; only the real connection attempts run in real time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/folders.hpp"
#include "core/settings.hpp"
#include "radio/context.hpp"
#include "radio/registry.hpp"
#include "shell/events.hpp"
#include "testing/icecast_peer.hpp"
#include "testing/isolated_environment.hpp"

namespace {

using namespace std::chrono_literals;
namespace radio = wc::radio;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new wc::testing::IsolatedEnvironment);

std::optional<radio::SessionSnapshot> registered(std::string_view station_id) {
  for (auto& snapshot : radio::recording_sessions_snapshot())
    if (snapshot.station.id == station_id) return snapshot;
  return std::nullopt;
}

// Waits in real time for the real peers (the stream, the last track's FFmpeg run).
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(RecordingFromIcecast, a_source_gone_for_good_ends_the_session_with_stream_interrupted) {
  wc::testing::IcecastPeer peer;
  ASSERT_TRUE(peer.running()) << peer.failure();
  const wc::testing::PeerSong song{"Peer Artist", "Steady Tone", 440};
  auto tone = peer.folder() / "tone.mp3";
  ASSERT_TRUE(wc::testing::make_peer_song(tone, song, 20));
  ASSERT_TRUE(peer.start_source("/live", {tone}));
  ASSERT_TRUE(peer.set_title("/live", song.stream_title()));

  // Every track is kept, so the track cut short by the failure is stored and the update
  // that announces it shows why the session ended.
  wc::settings_reset_for_tests();
  wc::settings_update([](wc::Settings& s) { s.engine.minDurationSec = 0; });

  wc::ManualClock clock;
  auto events = std::make_shared<wc::shell::EventHub>();
  std::mutex updates_mutex;
  std::vector<nlohmann::json> updates;
  events->listen("recording-update", [&](const wc::shell::EventMessage& m) {
    std::lock_guard lock(updates_mutex);
    updates.push_back(m.payload);
  });
  auto context = std::make_shared<radio::RadioContext>();
  context->events = events;
  context->clock = &clock;
  context->artwork_with_metadata = [](std::string_view, std::string_view) {
    return std::optional<wc::library::ArtworkWithMetadata>();
  };
  context->artwork_first_result = [](std::string_view, std::string_view) { return wc::library::FirstResultArtwork{}; };
  std::atomic<std::int64_t> rows{0};
  context->store_track = [&](const wc::library::LibraryTrack&) { return ++rows; };

  const wc::Station station{.id = "peer-1", .name = "Peer FM", .streamUrl = peer.url("/live"), .bitrate = 128,
                            .codec = "MP3"};
  radio::start_recording(context, station, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(eventually([&] {
    auto s = registered(station.id);
    return s && s->currentStreamTitle == song.stream_title();
  }, 20s)) << "the stream's title never reached the session";
  // Some audio of the titled track is on disk before the source goes.
  ASSERT_TRUE(eventually([] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(wc::radio_tmp_dir(), ec))
      if (entry.is_regular_file(ec) && entry.file_size(ec) >= 32000) return true;
    return false;
  }, 20s));

  peer.kill_source("/live");

  // Move the clock in small steps until the session gives up. Advancing while the task is
  // between waits only makes the total larger, never smaller.
  auto advanced = 0ms;
  std::optional<std::string> error;
  while (advanced < 300s) {
    auto snapshot = registered(station.id);
    if (!snapshot || snapshot->errorMessage) {
      if (snapshot) error = snapshot->errorMessage;
      break;
    }
    clock.advance(100ms);
    advanced += 100ms;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GE(advanced, 61s) << "gave up before the reconnect waits had passed";
  EXPECT_LT(advanced, 300s) << "never gave up";

  ASSERT_TRUE(eventually([&] { return !radio::is_station_recording(station.id); }, 60s));
  std::lock_guard lock(updates_mutex);
  for (const auto& update : updates)
    for (const auto& info : update)
      if (info["station"]["id"] == station.id && info["errorMessage"].is_string())
        error = info["errorMessage"].get<std::string>();
  EXPECT_EQ(error, "STREAM_INTERRUPTED");
  EXPECT_EQ(rows.load(), 1);
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back(), nlohmann::json::array());
}

}  // namespace
