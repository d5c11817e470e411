#include "testing/app/harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "app/dispatcher.hpp"
#include "broadcast/monitor.hpp"
#include "schedule/store.hpp"
#include "schedule/wishlist.hpp"
#include "core/folders.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "desktop/tray.hpp"
#include "downloads/queue.hpp"
#include "radio/device_recorder.hpp"
#include "radio/retro.hpp"
#include "shell/events.hpp"
#include "stations/favorites.hpp"
#include "stations/station_meta.hpp"
#include "testing/fake_audio_capture.hpp"
#include "testing/shell/fake_window_host.hpp"

namespace wc::app::testing {
namespace {

// What a fake tray lives on; kept alive by the tray pointer.
struct FakeDesktop {
  // The tray gets plain pointers to the host, hub and clock, so these must outlive it; members are
  // destroyed in reverse order, which makes the tray go first.
  shell::FakeWindowHost host;
  shell::EventHub events;
  ManualClock clock;
  std::atomic<int> exits{0};
  std::shared_ptr<desktop::Tray> tray;  // last: gone before what it uses
};

}  // namespace

std::shared_ptr<desktop::Tray> fake_tray() {
  auto desktop = std::make_shared<FakeDesktop>();
  desktop::TrayContext context;
  context.host = &desktop->host;
  context.events = &desktop->events;
  context.clock = &desktop->clock;
  context.boot_url = [](std::string label) { return "/__boot?ticket=test-" + label; };
  // A raw pointer on purpose: a shared one would form a cycle from the desktop through its tray
  // and this callback back to the desktop, and nothing would be freed.
  context.app_exit = [raw = desktop.get()] { ++raw->exits; };
  context.create_icon = [](desktop::TrayIconSpec) -> Result<std::unique_ptr<desktop::TrayIcon>> {
    return fail("DESKTOP_UNAVAILABLE", "no icons in tests");
  };
  desktop->tray = std::make_shared<desktop::Tray>(std::move(context));
  // Points at the tray but shares ownership of the whole FakeDesktop, so the host, hub and clock
  // live as long as someone holds the tray.
  return std::shared_ptr<desktop::Tray>(desktop, desktop->tray.get());
}

namespace {

// A clock on which every wait is over at once: commands that wait on the injected clock
// answer without delay in the table-wide tests.
class InstantClock final : public Clock {
 public:
  // Both times are constant, so time never advances on this clock, however often a caller waits on
  // it.
  WallTime now() const override { return WallTime(std::chrono::seconds(1'700'000'000)); }
  SteadyTime steady_now() const override { return SteadyTime(); }
  // Returns true without looking at the stop token, even when a stop was already requested.
  bool sleep_for(Duration, std::stop_token = {}) override { return true; }
  boost::asio::awaitable<void> wait(Duration) override { co_return; }
};

// Stores and trays keep references or pointers to this clock, so it has static lifetime. It holds
// no state, so sharing it between harnesses carries nothing from one test to the next.
InstantClock& instant_clock() {
  static InstantClock clock;
  return clock;
}

}  // namespace

namespace {

// A browser that finds nothing until it is shut down: browsing reaches no network in tests.
class QuietBrowser final : public peer::ServiceBrowser {
 public:
  Status browse(const std::string&) override { return {}; }
  void run(const std::function<void(const peer::BrowserEvent&)>&) override {
    std::unique_lock lock(mutex_);
    // Blocks the calling thread as a real browse would. The flag is checked before waiting, so a
    // shutdown that comes before run is not lost.
    stopped_cv_.wait(lock, [this] { return stopped_; });
  }
  void shutdown() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopped_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

}  // namespace

// The callbacks share ownership of `launches` and use it without a check, so it must not be null.
// A test that wants to read the record passes its own and keeps a pointer to it.
Services fake_services(std::shared_ptr<Launches> launches) {
  Services services;
  auto& core = services.core;
  core.music_output_dir = [] { return std::filesystem::path("/home/u/Music/Wavecask"); };
  core.radio_dir = [] { return std::filesystem::path("/srv/radio"); };
  core.default_radio_dir = [] { return std::filesystem::path("/home/u/Music/Wavecask/Radio"); };
  core.has_ytdlp = [] { return true; };
  core.has_ffmpeg = [] { return false; };
  core.set_native_texts = [](std::map<std::string, std::string>) {};
  core.set_ui_language = [](const std::string&) {};
  core.reveal = [launches](const std::filesystem::path& path) -> Status {
    // Commands may run on a runtime thread while the test reads the record, so both sides take
    // this mutex.
    std::lock_guard lock(launches->mutex);
    launches->revealed.push_back(path.string());
    return {};
  };
  core.open_sound_settings = [launches]() -> Status {
    std::lock_guard lock(launches->mutex);
    ++launches->sound_settings;
    return {};
  };
  services.stations.favorites = std::make_shared<stations::FavoriteStationStore>(stations::favorites_path());
  services.stations.meta = std::make_shared<stations::StationMetaStore>(stations::station_meta_path());
  services.stations.events = std::make_shared<shell::EventHub>();
  services.desktop.tray = fake_tray();
  // Backup works on the same store objects as the station commands; separate stores on the same
  // files would each have their own view of the data.
  services.desktop.backup.favorites = services.stations.favorites;
  services.desktop.backup.meta = services.stations.meta;
  // A plain pointer: the hub stays alive through services.stations.events, which copies of the
  // services share.
  services.desktop.backup.events = services.stations.events.get();
  // The broadcast monitor with its files in the data folder; it probes and polls nothing.
  broadcast::MonitorContext broadcast;
  broadcast.data_folder = data_dir();
  services.broadcast.monitor = std::make_shared<broadcast::Monitor>(std::move(broadcast));
  // The schedule and the wishlist with their files in the data folder.
  services.schedule.store = std::make_shared<schedule::ScheduleStore>(data_dir() / "sniper_schedule.json", instant_clock());
  schedule::WishlistContext wishes;
  wishes.file = data_dir() / "wishlist.json";
  wishes.clock = &instant_clock();
  services.schedule.wishlist = std::make_shared<schedule::Wishlist>(std::move(wishes));
  // The sleep timer's power-off reaches no machine in tests.
  services.desktop.clock = &instant_clock();
  services.desktop.power_off = [](Clock::WallTime) -> Status { return {}; };
  services.downloads.queue = std::make_shared<downloads::DownloadQueue>(downloads::application_queue_environment());
  services.peer.discovery = std::make_shared<peer::Discovery>(
      []() -> Result<std::shared_ptr<peer::ServiceBrowser>> { return std::make_shared<QuietBrowser>(); }, nullptr);
  services.peer.may_send = [](const std::filesystem::path&) { return false; };
  // The retro buffer without its state loop: attaching starts captures, nothing is announced.
  services.radio.retro = std::make_shared<radio::Retro>(std::make_shared<radio::RadioContext>());
  // The device recorder on a sound server of its own that plays nothing.
  radio::DeviceRecorderEnv recorder;
  recorder.capture = std::make_shared<platform::FakeAudioCaptureLayer>();
  // An empty optional tells the recorder that there is no ffmpeg.
  recorder.ffmpeg = [] { return std::optional<ProcessCommand>(); };
  recorder.work_dir = [] { return app_temp_dir() / "recorder"; };
  recorder.output_dir = [] { return music_output_dir() / "Aufnahmen"; };
  recorder.store_track = [](const library::LibraryTrack&) { return std::int64_t{0}; };
  services.radio.recorder = std::make_shared<radio::DeviceRecorder>(std::move(recorder));
  return services;
}

std::string show(const shell::Answer& answer) {
  if (auto* json = std::get_if<shell::JsonText>(&answer)) return "ok:" + json->text;
  if (auto* failure = std::get_if<shell::CommandFailure>(&answer)) return "err:" + failure->text;
  // Binary answers are reduced to their size, so two different ones of equal length look the same.
  return "bytes:" + std::to_string(std::get<std::vector<std::uint8_t>>(answer).size());
}

struct Harness::State {
  // The runtime is built before this initializer uses it because it is declared first; swapping
  // the two members would hand the dispatcher an unbuilt runtime.
  explicit State(Services services) : dispatcher(std::make_unique<Dispatcher>(std::move(services), runtime)) {}
  Runtime runtime{2};
  std::unique_ptr<Dispatcher> dispatcher;  // destroyed before the runtime it uses
};

Harness::Harness(Services services) : state_(std::make_unique<State>(std::move(services))) {}
// Defined here because the header only declares State, and deleting it needs the complete type.
Harness::~Harness() = default;

Dispatcher& Harness::dispatcher() { return *state_->dispatcher; }

std::future<shell::Answer> Harness::send(shell::Invocation invocation, bool* found) {
  // Shared, since the callback can run after this function has returned. It may be called once
  // only: a second set_value throws.
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  bool known = state_->dispatcher->invoke(
      std::move(invocation), [promise](shell::Answer answer) { promise->set_value(std::move(answer)); });
  if (found) *found = known;
  return future;
}

std::future<shell::Answer> Harness::send(std::string command, nlohmann::json args) {
  shell::Invocation invocation;
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  bool found = false;
  auto future = send(std::move(invocation), &found);
  // Not fatal, so a mistyped command is reported as a failure and the test goes on.
  EXPECT_TRUE(found);
  return future;
}

std::string Harness::wait(std::future<shell::Answer>& future) {
  // After a timeout the future is still valid and can be waited on again; after an answer it is
  // used up by `get`.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
  return show(future.get());
}

std::string Harness::call(std::string command, nlohmann::json args) {
  auto future = send(std::move(command), std::move(args));
  return wait(future);
}

}  // namespace wc::app::testing
