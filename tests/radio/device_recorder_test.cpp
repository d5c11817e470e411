// The device recorder against a private sound server: the whole system, one application
// among two, a microphone mixed in; and its rules on a fake server: busy, not running,
// nothing captured, two stops in one second. Capturing sound takes the seconds it records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <thread>

#include "core/tools.hpp"
#include "platform/audio_capture.hpp"
#include "radio/device_recorder.hpp"
#include "testing/fake_audio_capture.hpp"
#include "testing/pulse_daemon.hpp"
#include "testing/temp_root.hpp"

namespace wc::radio {
namespace {

namespace fs = std::filesystem;

// The callbacks capture this, so a rig must stay where it was built and must not be copied or
// moved. Members are destroyed in reverse order: the recorder goes first, while the folder and the
// track list its callbacks use still exist.
struct RecorderRig {
  explicit RecorderRig(std::shared_ptr<platform::AudioCaptureLayer> layer, Clock* clock = nullptr) {
    DeviceRecorderEnv env;
    env.capture = std::move(layer);
    env.ffmpeg = [] { return ffmpeg_command(); };
    env.work_dir = [this] { return root.path() / "work"; };
    env.output_dir = [this] {
      fs::create_directories(root.path() / "Aufnahmen");
      return root.path() / "Aufnahmen";
    };
    env.store_track = [this](const library::LibraryTrack& track) {
      // The size is read after the push, so the first stored track gets id 1, the second id 2.
      stored.push_back(track);
      return std::int64_t(stored.size());
    };
    // Null unless a test hands in its own clock, which then has to outlive the rig.
    env.clock = clock;
    // A process that does not exist: the test's own players count as other applications.
    env.own_pid = 999999999;
    recorder = std::make_unique<DeviceRecorder>(std::move(env));
  }
  // Counts the direct entries of the work folder. The error_code overloads turn a missing folder
  // into an end iterator instead of an exception, so 0 means either empty or never created.
  std::size_t work_files() const {
    std::error_code error;
    std::size_t n = 0;
    for (fs::directory_iterator it(root.path() / "work", error), end; !error && it != end; it.increment(error)) ++n;
    return n;
  }

  wc::testing::TempRoot root;
  std::vector<library::LibraryTrack> stored;
  std::unique_ptr<DeviceRecorder> recorder;
};

void record_for(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

class DeviceRecorderSound : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so on a machine without a sound server
    // these tests are skipped rather than failed.
    if (!pulse.running()) GTEST_SKIP() << "PulseAudio did not start";
    pulse.use_in_this_process();
  }
  // Decoded sound of a recording, and its power at two frequencies.
  struct Heard {
    double seconds;
    double at440;
    double at1000;
  };
  // The length comes from the byte count: two bytes a sample at 8000 samples a second, so 48000
  // bytes are 3.0 seconds. The cast comes before the divisions, which would otherwise cut off the
  // fraction.
  static Heard hear(const fs::path& file) {
    const auto pcm = wc::testing::decode_mono_8k(file);
    return {double(pcm.size()) / 2 / 8000, wc::testing::typical_tone_power_db(pcm, 8000, 440),
            wc::testing::typical_tone_power_db(pcm, 8000, 1000)};
  }

  // The players' streams, once they exist (players start slowly on a busy machine).
  static nlohmann::ordered_json playing_apps(RecorderRig& rig, std::size_t count) {
    nlohmann::ordered_json apps;
    // At most 400 rounds with 50 ms pauses, about 20 seconds. When the time runs out the shorter
    // list is returned without an error, so callers have to check the size themselves. The fresh
    // JSON value is null and has size 0, which starts the loop.
    for (int i = 0; i < 400 && apps.size() < count; ++i) {
      apps = rig.recorder->apps();
      if (apps.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return apps;
  }

  wc::testing::PulseDaemon pulse;
};

TEST_F(DeviceRecorderSound, TheWholeSystemIsRecordedIntoTheLibrary) {
  RecorderRig rig(platform::sound_server_capture());
  auto player = pulse.play(pulse.tone(440));
  ASSERT_TRUE(pulse.wait_for_sound());
  // The first argument picks the sound: 0 is the whole system, another number the process id of
  // one application, nullopt no application sound at all. The second names an input device to
  // record as well.
  ASSERT_TRUE(rig.recorder->start(0, std::nullopt));
  // The refused second start must not disturb the first recording, which the state read next still
  // has to show as running.
  EXPECT_EQ(rig.recorder->start(0, std::nullopt).error().code, "RECORDER_BUSY");
  const auto running = rig.recorder->state();
  EXPECT_TRUE(running["isRecording"].get<bool>());
  EXPECT_EQ(running["appPid"], 0);  // the sources a reloaded view comes back to
  EXPECT_TRUE(running["appName"].is_null());
  EXPECT_TRUE(running["deviceName"].is_null());
  record_for(std::chrono::seconds(3));
  auto track = rig.recorder->stop(std::string("All system sound"), std::nullopt);
  ASSERT_TRUE(track) << track.error().text();
  EXPECT_FALSE(rig.recorder->state()["isRecording"].get<bool>());
  EXPECT_EQ((*track)["source"], "recorder");
  EXPECT_EQ((*track)["album"], "All system sound");
  const fs::path file = (*track)["filePath"].get<std::string>();
  EXPECT_EQ(file.parent_path(), rig.root.path() / "Aufnahmen");
  EXPECT_TRUE(file.filename().string().starts_with("Aufnahme 20")) << file;
  EXPECT_EQ(file.extension(), ".m4a");
  const auto heard = hear(file);
  EXPECT_NEAR(heard.seconds, 3.0, 0.5);
  // Comparing the two tones with each other keeps the check independent of the playback volume. 30
  // dB is a factor of 1000 in power, so the 1000 Hz tone, which nobody plays here, has to be
  // practically absent.
  EXPECT_GT(heard.at440, heard.at1000 + 30);
  EXPECT_EQ(rig.work_files(), 0u);
}

TEST_F(DeviceRecorderSound, OneApplicationIsRecordedWithoutTheOthers) {
  RecorderRig rig(platform::sound_server_capture());
  auto first = pulse.play(pulse.tone(440));
  auto second = pulse.play(pulse.tone(1000));
  const auto apps = playing_apps(rig, 2);
  ASSERT_EQ(apps.size(), 2u) << apps.dump();
  std::vector<std::uint32_t> pids{apps[0]["pid"], apps[1]["pid"]};
  // The order in which the applications are listed is not fixed, so both lists are sorted before
  // they are compared.
  std::ranges::sort(pids);
  std::vector<std::uint32_t> expected{std::uint32_t(first.pid()), std::uint32_t(second.pid())};
  std::ranges::sort(expected);
  EXPECT_EQ(pids, expected);
  EXPECT_EQ(apps[0]["name"], platform::process_exe_name(pids[0]).value_or("?"));  // the player's program
  // A new player sounds once the output renders it: a null output, which has rendered seconds
  // ahead before anything played, takes a second or two.
  ASSERT_TRUE(pulse.wait_for_sound());

  ASSERT_TRUE(rig.recorder->start(std::uint32_t(first.pid()), std::nullopt));
  // Looks up the entry that carries the first player's process id, because either entry may be the
  // one being recorded.
  EXPECT_EQ(rig.recorder->state()["appName"], apps[0]["pid"] == first.pid() ? apps[0]["name"] : apps[1]["name"]);
  record_for(std::chrono::seconds(2));
  // Unlike stop(), which answers with the track as JSON, finish() gives a result whose first
  // member is the path of the finished file.
  auto done = rig.recorder->finish();
  ASSERT_TRUE(done) << done.error().text();
  const auto heard = hear(done->first);
  EXPECT_NEAR(heard.seconds, 2.0, 0.5);
  // The second player sounds at 1000 Hz during the whole recording, so this margin shows that its
  // stream was kept out.
  EXPECT_GT(heard.at440, heard.at1000 + 30);
}

TEST_F(DeviceRecorderSound, TheMicrophoneIsMixedIn) {
  RecorderRig rig(platform::sound_server_capture());
  // The input device first, then what the outputs play.
  EXPECT_EQ(rig.recorder->devices(),
            nlohmann::ordered_json::parse(R"([{"name":"mic"},{"name":"out.monitor"},{"name":"mic_feed.monitor"}])"));
  auto app = pulse.play(pulse.tone(440));
  // Whatever plays into mic_feed is heard on the input mic. The 1000 Hz tone therefore stands for
  // the voice and the 440 Hz tone on the default output for the system sound.
  auto voice = pulse.play(pulse.tone(1000), "mic_feed");
  ASSERT_EQ(playing_apps(rig, 2).size(), 2u);
  ASSERT_TRUE(pulse.wait_for_sound("out") && pulse.wait_for_sound("mic_feed"));  // both tones sound
  ASSERT_TRUE(rig.recorder->start(0, std::string("mic")));
  EXPECT_EQ(rig.recorder->state()["deviceName"], "mic");
  record_for(std::chrono::seconds(3));
  auto track = rig.recorder->stop(std::nullopt, std::string("mic"));
  ASSERT_TRUE(track) << track.error().text();
  // No application name was passed to stop(), so the device name becomes the artist.
  EXPECT_EQ((*track)["artist"], "mic");
  // The microphone alone: its own sound, as recorded.
  ASSERT_TRUE(rig.recorder->start(std::nullopt, std::string("mic")));
  record_for(std::chrono::seconds(1));
  auto alone = rig.recorder->finish();
  ASSERT_TRUE(alone) << alone.error().text();
  EXPECT_EQ(alone->first.extension(), ".m4a");
  const auto mic_only = hear(alone->first);
  EXPECT_GT(mic_only.seconds, 0.8);
  EXPECT_GT(mic_only.at1000, mic_only.at440 + 30);
  // A device the server does not have fails the start and leaves nothing behind.
  EXPECT_EQ(rig.recorder->start(0, std::string("no_such_mic")).error().code, "RECORDER_DEVICE_FAILED");
  EXPECT_FALSE(rig.recorder->is_active());
  const auto heard = hear((*track)["filePath"].get<std::string>());
  EXPECT_GT(heard.seconds, 2.0);
  // In a mix both tones are there at similar strength. If one source were missing, the difference
  // would be more like the 30 dB and above that the single-source checks demand.
  EXPECT_LT(std::abs(heard.at440 - heard.at1000), 12) << heard.at440 << " " << heard.at1000;
  // Checked last, so it covers the stop, the finish and the failed start together.
  EXPECT_EQ(rig.work_files(), 0u);
}

TEST_F(DeviceRecorderSound, AnOutputsMonitorIsAnInputOfItsOwn) {
  RecorderRig rig(platform::sound_server_capture());
  auto app = pulse.play(pulse.tone(440));
  auto other = pulse.play(pulse.tone(1000), "mic_feed");
  ASSERT_TRUE(pulse.wait_for_sound("out") && pulse.wait_for_sound("mic_feed"));
  // With no application source, the monitor is recorded like a microphone: it carries the 1000 Hz
  // tone of its own output and not the 440 Hz tone playing on the other.
  ASSERT_TRUE(rig.recorder->start(std::nullopt, std::string("mic_feed.monitor")));
  record_for(std::chrono::seconds(1));
  auto done = rig.recorder->finish();
  ASSERT_TRUE(done) << done.error().text();
  const auto heard = hear(done->first);
  EXPECT_GT(heard.seconds, 0.8);
  EXPECT_GT(heard.at1000, heard.at440 + 30);
}

TEST(DeviceRecorderRules, StartAndStopAnswerWhatTheyFind) {
  auto fake = std::make_shared<platform::FakeAudioCaptureLayer>();
  RecorderRig rig(fake);
  EXPECT_EQ(rig.recorder->stop(std::nullopt, std::nullopt).error().code, "RECORDER_NOT_RUNNING");
  EXPECT_EQ(rig.recorder->start(std::nullopt, std::nullopt).error().code, "RECORDER_NO_SOURCE");
  // From here on the fake refuses to open a source. The same reason is reported under two codes:
  // one for the whole system, another for a single application.
  fake->refusal = "Connection refused";
  auto refused = rig.recorder->start(0, std::nullopt);
  EXPECT_EQ(refused.error().text(), "AUDIO_SOURCE_FAILED: Connection refused");
  EXPECT_EQ(rig.recorder->start(4242, std::nullopt).error().text(), "APP_AUDIO_UNSUPPORTED: Connection refused");
  EXPECT_FALSE(rig.recorder->is_active());
  EXPECT_EQ(rig.work_files(), 0u);  // a failed start leaves nothing behind
}

TEST(DeviceRecorderRules, TwoStopsInOneSecondGetTwoNames) {
  // The test never advances this clock, so both stops fall into the same second, although real
  // time passes while the sound is captured.
  ManualClock clock;
  auto fake = std::make_shared<platform::FakeAudioCaptureLayer>();
  fake->level = 1000;
  RecorderRig rig(fake, &clock);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(rig.recorder->start(0, std::nullopt));
    record_for(std::chrono::milliseconds(300));
    auto track = rig.recorder->stop(std::nullopt, std::nullopt);
    ASSERT_TRUE(track) << track.error().text();
    names.push_back(fs::path((*track)["filePath"].get<std::string>()).filename());
  }
  ASSERT_EQ(names.size(), 2u);
  // The number goes before the extension. The first file has to be still there afterwards, so the
  // second stop neither overwrote nor renamed it.
  EXPECT_EQ(fs::path(names[1]).stem().string(), fs::path(names[0]).stem().string() + " (2)");
  EXPECT_TRUE(fs::exists(rig.root.path() / "Aufnahmen" / names[0]));
  EXPECT_EQ(rig.stored.size(), 2u);
}

TEST(DeviceRecorderRules, AStaleWorkFolderIsClearedAtStart) {
  RecorderRig rig(std::make_shared<platform::FakeAudioCaptureLayer>());
  fs::create_directories(rig.root.path() / "work");
  // Each temporary stream closes at the end of its statement, so the files are on disk before the
  // clean-up. Two of the three names are cleared and one entry remains.
  for (const char* name : {"loop_1.pcm", "mic_2.m4a", "keep.txt"}) std::ofstream(rig.root.path() / "work" / name) << "x";
  rig.recorder->clear_leftovers();
  EXPECT_EQ(rig.work_files(), 1u);
}

// The capture's timeline at 1000 frames a second: silence stands for time in which nothing
// arrived, never for sound that only came late.
TEST(CaptureTimeline, SilenceFillsGapsNotLateSound) {
  using platform::CaptureTimeline;
  using ms = std::chrono::milliseconds;
  const CaptureTimeline::Time t0{};
  // One call on the timeline. Steps of a case build on each other, since the frames and the
  // silence of earlier steps count as already written. The closing flag matters only when no
  // frames arrive.
  struct Step {
    ms at;
    std::uint64_t frames;  // arrived (0: nothing)
    bool closing;
    std::uint64_t silence;  // expected before them
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // One frame lasts 1 ms here. The gap is the elapsed time less everything written and the frames
  // just arriving, and each fill leaves 300 ms of it open. For the paused player that is 3000 -
  // 100 - 100 = 2800, so 2500 frames of silence. In the quiet case 1200 - 100 = 1100 gives 800; at
  // 1500 ms, with 900 written, the gap of 600 gives another 300.
  const std::vector<Case> cases = {
      {"steady sound a little late", {{ms(100), 50, false, 0}, {ms(350), 250, false, 0}, {ms(600), 250, false, 0}}},
      {"a capture that fell behind reads its backlog", {{ms(100), 100, false, 0}, {ms(1700), 1600, false, 0}}},
      {"a first sound late by less than the gap", {{ms(700), 100, false, 0}}},
      {"a first sound after a long wait", {{ms(1000), 100, false, 600}}},
      {"a player paused, then sound again", {{ms(100), 100, false, 0}, {ms(3000), 100, false, 2500}}},
      {"nothing for a moment writes nothing yet", {{ms(100), 100, false, 0}, {ms(900), 0, false, 0}}},
      {"nothing for longer than the quiet time", {{ms(100), 100, false, 0}, {ms(1200), 0, false, 800}, {ms(1500), 0, false, 300}}},
      {"the stop fills to the end", {{ms(100), 100, false, 0}, {ms(1000), 0, true, 600}}},
      {"the stop after steady sound adds nothing", {{ms(1000), 950, false, 0}, {ms(1000), 0, true, 0}}},
  };
  for (const auto& c : cases) {
    // A new timeline for each case, so that nothing written in one case shifts the next.
    CaptureTimeline timeline(1000, t0);
    for (const auto& step : c.steps) {
      const auto silence = step.frames > 0 ? timeline.before_sound(t0 + step.at, step.frames)
                                           : timeline.without_sound(t0 + step.at, step.closing);
      EXPECT_EQ(silence, step.silence) << c.name << " at " << step.at.count() << " ms";
    }
  }
}

TEST(PcmMix, SumsWithClipping) {
  // Lays the samples out as raw bytes in the machine's own byte order, two for each sample.
  auto pcm16 = [](std::initializer_list<std::int16_t> samples) {
    std::string bytes;
    for (auto s : samples) bytes.append(reinterpret_cast<const char*>(&s), 2);
    return bytes;
  };
  std::string into = pcm16({1000, 30000, -30000, 5});
  // The sum is written back into the first buffer. 1000 - 500 gives 500, while 40000 and -40000 do
  // not fit into 16 bits and stop at 32767 and -32768 instead of wrapping round to the opposite
  // sign.
  platform::mix_pcm_into(into, pcm16({-500, 10000, -10000, 0}), true);
  EXPECT_EQ(into, pcm16({500, 32767, -32768, 5}));
}

}  // namespace
}  // namespace wc::radio
