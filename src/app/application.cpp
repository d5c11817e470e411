#include "app/application.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "app/close_rules.hpp"
#include "app/deferred_router.hpp"
#include "app/dispatcher.hpp"
#include "app/entry.hpp"
#include "app/exit_sequence.hpp"
#include "app/permissions.hpp"
#include "app/setup.hpp"
#include "app/startup_tasks.hpp"
#include "app/temp_files.hpp"
#include "broadcast/listeners.hpp"
#include "broadcast/monitor.hpp"
#include "broadcast/probe.hpp"
#include "broadcast/watcher.hpp"
#include "core/codes.hpp"
#include "core/folders.hpp"
#include "core/identity.hpp"
#include "core/json_store.hpp"
#include "core/keep_awake.hpp"
#include "core/runtime.hpp"
#include "core/service_urls.hpp"
#include "core/settings.hpp"
#include "core/clock.hpp"
#include "core/texts.hpp"
#include "core/tools.hpp"
#include "desktop/app_exit.hpp"
#include "desktop/lid.hpp"
#include "desktop/tray.hpp"
#include "desktop/update_install.hpp"
#include "downloads/library_filing.hpp"
#include "downloads/queue.hpp"
#include "downloads/ytdlp_update.hpp"
#include "mediathek/context.hpp"
#include "library/library.hpp"
#include "library/services.hpp"
#include "peer/services.hpp"
#include "playback/services.hpp"
#include "platform/lid_switch.hpp"
#include "platform/logind_shutdown.hpp"
#include "platform/media_controls.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/power_inhibitor.hpp"
#include "radio/device_recorder.hpp"
#include "radio/registry.hpp"
#include "radio/retro.hpp"
#include "schedule/records.hpp"
#include "schedule/scheduler.hpp"
#include "schedule/store.hpp"
#include "schedule/watch.hpp"
#include "schedule/wishlist.hpp"
#include "shell/asset_service.hpp"
#include "shell/embedded_files.hpp"
#include "shell/events.hpp"
#include "shell/gtk/gtk_window_host.hpp"
#include "shell/headless_window_host.hpp"
#include "shell/page_facilities.hpp"
#include "shell/server.hpp"
#include "shell/session_file.hpp"
#include "shell/single_instance.hpp"
#include "stations/directory.hpp"
#include "stations/favorites.hpp"
#include "stations/station_meta.hpp"

namespace fs = std::filesystem;

namespace wc::app {
namespace {

// Process-wide services that must be in place before the first subsystem runs.
void configure_core() {
  auto search = default_tool_search();
  search.managed_bin_dir = managed_bin_dir();
  set_tool_search(std::move(search));
  set_service_urls(load_service_urls(data_dir() / kServiceUrlsFile));
  set_keep_awake_backend(platform::system_keep_awake_backend);
}

// The folders whose files the pages may read through the asset path.
std::vector<fs::path> page_readable_folders() {
  return {music_output_dir(), default_radio_dir(), videos_dir(), local_cache_dir(), app_temp_dir()};
}

CoreServices core_services() {
  CoreServices core;
  core.music_output_dir = [] { return music_output_dir(); };
  core.radio_dir = [] { return default_radio_dir(); };
  core.default_radio_dir = [] { return music_output_dir() / "Radio"; };
  core.has_ytdlp = [] { return ytdlp_executable().has_value(); };
  core.has_ffmpeg = [] { return ffmpeg_path().has_value(); };
  core.set_native_texts = [](std::map<std::string, std::string> texts) {
    replace_native_texts(TextTable(texts.begin(), texts.end()));
  };
  core.set_ui_language = [](const std::string& lang) { set_ui_language(lang); };
  return core;
}

// One recording context for the whole run: every session, poller and finalisation shares it.
radio::ContextPtr radio_context(const std::shared_ptr<shell::EventHub>& hub, Runtime& runtime,
                                std::function<void()> after_registration) {
  auto context = std::make_shared<radio::RadioContext>();
  context->after_registration = std::move(after_registration);
  context->events = hub;
  context->clock = &system_clock();
  context->blocking = &runtime.blocking_pool();
  context->bbc_base_url = service_urls().bbc_now_playing;
  return context;
}

// The desktop's media controls: their keys go to the pages as "media-key", Raise shows the
// main window. None without a session bus.
std::shared_ptr<platform::MediaControls> media_controls(const std::shared_ptr<shell::EventHub>& hub,
                                                        shell::WindowHost* host,
                                                        const std::shared_ptr<desktop::Tray>& tray) {
  platform::MediaControlsSpec spec;
  spec.on_key = [hub](const std::string& key) { hub->emit("media-key", key); };
  spec.on_raise = [host, weak = std::weak_ptr<desktop::Tray>(tray)] {
    host->post([weak] {
      if (auto t = weak.lock()) t->show_main_window(false);
    });
  };
  auto created = platform::MediaControls::create(std::move(spec));
  if (!created) {
    spdlog::warn("media controls unavailable: {}", created.error().text());
    return nullptr;
  }
  return std::shared_ptr<platform::MediaControls>(std::move(*created));
}

downloads::DownloadServices download_services(const std::shared_ptr<shell::EventHub>& hub, shell::WindowHost* host) {
  auto env = downloads::application_queue_environment();
  env.emit = [hub](const std::string& name, const nlohmann::ordered_json& payload) { hub->emit(name, payload); };
  env.file_audio = [hub](const downloads::DlItem& item, const std::filesystem::path& file, double duration) {
    if (downloads::file_audio_download(item, file, duration) != 0) library::emit_library_changed(*hub);
  };
  env.update_ytdlp = [] { downloads::ensure_ytdlp(true); };
  downloads::DownloadServices services;
  services.queue = std::make_shared<downloads::DownloadQueue>(std::move(env));
  services.open_file = [](const std::filesystem::path& path) { return platform::open_file(path); };
  services.reveal = [](const std::filesystem::path& path) { return platform::reveal_path(path); };
  services.library_changed = [hub] { library::emit_library_changed(*hub); };
  services.clipboard_text = [host] {
    auto text = host ? host->clipboard_text() : std::nullopt;
    return text.value_or(std::string());
  };
  return services;
}

std::shared_ptr<broadcast::Monitor> broadcast_monitor(const std::shared_ptr<shell::EventHub>& hub, Runtime& runtime,
                                                     shell::WindowHost* host) {
  broadcast::MonitorContext context;
  context.data_folder = data_dir();
  context.clock = &system_clock();
  context.events = hub;
  context.runtime = &runtime;
  context.blocking = &runtime.blocking_pool();
  context.probe = [](const broadcast::MonitoredStation& station) -> std::optional<broadcast::ProbeOutcome> {
    return broadcast::probe_station(station.stream_url, system_clock());
  };
  // Checks and recordings run on the blocking pool, never on the UI thread.
  context.notify = [host](const std::string& title, const std::string& body) {
    if (host) (void)host->notify(shell::DesktopNotification{title, body, {}});
  };
  // Polls run on the blocking pool beside the loop and report to the monitor, if it is still there.
  auto holder = std::make_shared<std::weak_ptr<broadcast::Monitor>>();
  context.poll_listeners = [holder, pool = &runtime.blocking_pool()](const broadcast::MonitoredStation& station,
                                                                     double round_time) {
    pool->post([holder, station, round_time] {
      auto count = broadcast::poll_listener_count(station.stream_url, system_clock());
      if (auto monitor = holder->lock()) monitor->record_listeners(station, round_time, count);
    });
  };
  // A watcher lives on the blocking pool until the monitor lets it go.
  context.start_watcher = [holder, pool = &runtime.blocking_pool()](const broadcast::MonitoredStation& station,
                                                                    std::stop_token wake) {
    pool->post([holder, station, wake] {
      if (auto monitor = holder->lock()) broadcast::run_precise_watcher(*monitor, station, wake);
    });
  };
  auto monitor = std::make_shared<broadcast::Monitor>(std::move(context));
  *holder = monitor;
  return monitor;
}

// The backup's schedules: every entry readable or none; those of new ids added in one save.
// The list is announced also when nothing was added.
std::size_t import_backup_schedules(schedule::ScheduleStore& store, shell::EventHub& hub, const nlohmann::json& value) {
  std::vector<schedule::ScheduledRecording> imported;
  if (value.is_array()) {
    for (const auto& entry : value) {
      auto read = schedule::read_scheduled_recording(entry);
      if (!read) {
        imported.clear();
        break;
      }
      imported.push_back(std::move(*read));
    }
  }
  std::set<std::string> known;
  for (const auto& entry : store.entries()) known.insert(entry.id);
  const auto added = static_cast<std::size_t>(std::ranges::count_if(imported, [&](const auto& e) { return !known.contains(e.id); }));
  if (auto saved = store.insert_missing(std::move(imported)); !saved)
    spdlog::warn("backup: schedules not saved: {}", saved.error().text());
  schedule::emit_sniper_changed(hub, store.entries());
  return added;
}

// The wishlist's background watching over radio recording's sessions, the favourites and the
// station directory's popular stations of the user's region.
std::shared_ptr<schedule::WishWatcher> wish_watcher(const std::shared_ptr<schedule::Wishlist>& wishlist,
                                                    const std::shared_ptr<stations::FavoriteStationStore>& favorites,
                                                    const radio::ContextPtr& radio, Runtime& runtime) {
  schedule::WatchContext context;
  context.wishlist = wishlist;
  context.clock = &system_clock();
  context.favorites = [favorites] { return favorites->snapshot(); };
  context.region = schedule::wishlist_region;
  context.is_recording = [](const std::string& id) { return radio::is_station_recording(id); };
  context.start_session = [radio](const Station& station, radio::RecordingHooks hooks) {
    return radio::start_wishlist_session(radio, station, std::move(hooks));
  };
  context.directory_search_url = stations::directory_search_url();
  context.fetch_stations = [](const std::string& url) -> std::optional<std::vector<Station>> {
    auto answer = stations::fetch_directory(url);
    if (!answer.reached) return std::nullopt;
    return std::move(answer.stations);
  };
  context.spawn = [pool = &runtime.blocking_pool()](std::function<void()> job) { pool->post(std::move(job)); };
  context.notify = [](const std::string& title, const std::string& body) {
    (void)platform::show_notification(title, body);
  };
  context.text = [](std::string_view key, const std::vector<std::string>& args) { return text_format(key, args); };
  auto watcher = schedule::WishWatcher::create(std::move(context));
  std::weak_ptr<schedule::WishWatcher> weak = watcher;
  wishlist->attach_watch(
      [weak] {
        if (auto w = weak.lock()) w->reconcile();
      },
      [weak](nlohmann::ordered_json& status) {
        if (auto w = weak.lock()) w->fill_status(status);
      });
  return watcher;
}

// Set-up step 9: a pass after every change of the station lists, and the periodic pass on a
// thread of its own until the process ends.
void start_wish_watching(const std::shared_ptr<schedule::WishWatcher>& watcher,
                         const std::shared_ptr<shell::EventHub>& hub, Runtime& runtime) {
  for (const char* event : {"stations-changed", stations::kFavoriteStationsChanged})
    hub->listen(event, [watcher, pool = &runtime.blocking_pool()](const shell::EventMessage&) {
      pool->post([watcher] { watcher->reconcile(); });
    });
  std::thread([watcher] {
    set_thread_name("wishlist");
    watcher->run_periodic({});
  }).detach();
}

// The recording scheduler of this run: slots start through radio recording's shared start.
// It runs until the process ends.
void start_recording_scheduler(const radio::ContextPtr& radio, const std::shared_ptr<shell::EventHub>& hub) {
  schedule::SchedulerHooks hooks;
  hooks.is_recording = [](const std::string& id) { return radio::is_station_recording(id); };
  hooks.start_recording = [radio](const Station& station, std::optional<std::string> title, std::int64_t ends_at,
                                  std::int64_t scheduled_start) {
    radio::start_recording(radio, station, std::move(title), ends_at, scheduled_start);
  };
  hooks.announce = [hub](std::span<const schedule::ScheduledRecording> entries) {
    schedule::emit_sniper_changed(*hub, entries);
  };
  static auto* scheduler = new schedule::Scheduler(schedule::process_schedule_store(), std::move(hooks));
  scheduler->start();
}

// Lid handling over logind and UPower, woken by recordings and schedule changes.
std::shared_ptr<desktop::Lid> application_lid(const std::shared_ptr<shell::EventHub>& hub) {
  desktop::LidContext context;
  context.device = platform::system_lid_switch();
  context.recording_running = radio::any_recording_running;
  context.schedules = [] {
    std::vector<desktop::LidSchedule> schedules;
    for (const auto& entry : schedule::process_schedule_store().entries()) schedules.push_back({entry.id, entry.start});
    std::ranges::stable_sort(schedules, {}, &desktop::LidSchedule::start);
    return schedules;
  };
  context.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(system_clock().now().time_since_epoch()).count();
  };
  context.emit_changed = [hub](const nlohmann::ordered_json& status) { hub->emit(desktop::kLidChangedEvent, status); };
  context.emit_offer = [hub] { hub->emit_to("main", desktop::kLidOfferEvent, nullptr); };
  context.keep_awake = [](bool hold) { standby_lock_set("lid", hold); };
  auto lid = std::make_shared<desktop::Lid>(std::move(context));
  desktop::set_process_lid(lid);
  return lid;
}

Services build_services(const std::shared_ptr<shell::EventHub>& hub, Runtime& runtime,
                        shell::WindowHost* host, std::shared_ptr<desktop::Tray> tray,
                        std::shared_ptr<std::atomic<bool>> pcm_events_ready) {
  Services services;
  services.desktop.media = media_controls(hub, host, tray);
  services.desktop.stop_recordings = radio::stop_all_recordings;
  services.desktop.recordings_running = radio::any_recording_running;
  services.desktop.power_off = [](std::chrono::system_clock::time_point at) {
    return platform::schedule_poweroff(at, "Wavecask Studio: Sleep timer");
  };
  services.playback.pcm = playback::application_pcm_cache(pcm_cache_dir(), hub, std::move(pcm_events_ready));
  services.playback.proxy = std::make_shared<playback::StreamProxy>(runtime);
  services.playback.events = hub;
  // The library lets go of a file's decoders and cached sound before it changes the file.
  services.library.release_source = [pcm = services.playback.pcm](const std::string& path) {
    pcm->release_source(path);
  };
  services.desktop.tray = std::move(tray);
  services.core = core_services();
  services.stations.favorites = std::make_shared<stations::FavoriteStationStore>(stations::favorites_path());
  services.stations.meta = std::make_shared<stations::StationMetaStore>(stations::station_meta_path());
  services.stations.events = hub;
  services.desktop.backup.favorites = services.stations.favorites;
  services.desktop.backup.meta = services.stations.meta;
  services.desktop.backup.events = hub.get();
  services.desktop.backup.schedules = [] {
    return nlohmann::json(schedule::schedule_list_json(schedule::process_schedule_store().entries()));
  };
  services.desktop.backup.import_schedules = [hub](const nlohmann::json& value) {
    return import_backup_schedules(schedule::process_schedule_store(), *hub, value);
  };
  services.desktop.update.update_host = service_urls().update_appcast;
  services.desktop.update.app_version = std::string(kVersion);
  services.desktop.update.system_version = desktop::system_version_text();
  services.desktop.update.client = desktop::appcast_client_settings();
  services.desktop.program_folder = fs::path(executable_path()).parent_path();
  {
    desktop::UpdateInstallContext install;
    install.data_folder = data_dir();
    install.program_folder = services.desktop.program_folder;
    install.temp_folder = app_temp_dir();
    install.running_version = std::string(kVersion);
    install.system_version = desktop::system_version_text();
    install.public_keys = desktop::update_public_keys();
    install.client = desktop::update_download_settings();
    install.emit = [hub](const nlohmann::ordered_json& phase) { hub->emit(std::string(desktop::kUpdatePhaseEvent), phase); };
    // The exit sequence waits for the recordings and ends the children; the watchdog only
    // guards against a hang in it.
    install.leave = [host] {
      desktop::start_exit_watchdog();
      if (host) desktop::app_exit(*host);
    };
    services.desktop.installer = std::make_shared<desktop::UpdateInstaller>(std::move(install));
  }
  {
    desktop::PingContext pings;
    pings.host = service_urls().usage_pings;
    pings.clock = &system_clock();
    pings.environment = desktop::machine_ping_environment();
    pings.language = desktop::ping_language;
    if (!pings.host.empty()) pings.post = desktop::ping_poster(pings.host);
    services.desktop.pings = std::make_shared<desktop::UsagePings>(std::move(pings));
  }
  services.desktop.lid = application_lid(hub);
  services.stations.blocking = &runtime.blocking_pool();
  // A station edit carries over into its planned recordings.
  services.stations.update_schedule = [hub](const std::string& old_id, const Station& station) {
    auto& store = schedule::process_schedule_store();
    if (auto changed = store.replace_station(old_id, station); changed.value_or(false))
      schedule::emit_sniper_changed(*hub, store.entries());
  };
  // The process's store lives to the end; the services only point at it.
  services.schedule.store = std::shared_ptr<schedule::ScheduleStore>(&schedule::process_schedule_store(), [](auto*) {});
  schedule::WishlistContext wishes;
  wishes.file = schedule::wishlist_path();
  wishes.favorites_count = [favorites = services.stations.favorites] { return favorites->snapshot().size(); };
  wishes.region = schedule::wishlist_region;
  wishes.emit = [hub](const nlohmann::ordered_json& status) { hub->emit(schedule::kWishlistUpdateEvent, status); };
  services.schedule.wishlist = std::make_shared<schedule::Wishlist>(std::move(wishes));
  services.library.tracks = library::library_track_store(services.library.release_source);
  // The wishlist lets go of a station the user or the scheduler starts recording.
  auto watcher_slot = std::make_shared<std::weak_ptr<schedule::WishWatcher>>();
  services.radio.radio = radio_context(hub, runtime, [watcher_slot] {
    if (auto watcher = watcher_slot->lock()) watcher->reconcile();
  });
  services.schedule.watcher = wish_watcher(services.schedule.wishlist, services.stations.favorites,
                                           services.radio.radio, runtime);
  *watcher_slot = services.schedule.watcher;
  services.radio.retro = std::make_shared<radio::Retro>(services.radio.radio);
  services.radio.recorder = std::make_shared<radio::DeviceRecorder>(radio::application_recorder_env());
  services.mediathek.blocking = &runtime.blocking_pool();
  services.mediathek.events = hub;
  mediathek::set_ytdlp_updater([] { downloads::ensure_ytdlp(true); });
  services.podcasts.events = hub;
  services.podcasts.blocking = &runtime.blocking_pool();
  services.downloads = download_services(hub, host);
  services.broadcast.monitor = broadcast_monitor(hub, runtime, host);
  return services;
}

// Peer transfer: receivers announced to every window; only files the pages may read go out.
peer::PeerServices peer_services(const std::shared_ptr<shell::EventHub>& hub, const shell::AssetService& assets) {
  peer::PeerServices peer;
  peer.discovery = std::make_shared<peer::Discovery>(peer::make_avahi_browser, [hub](const std::string& list) {
    hub->emit("peer-devices", nlohmann::ordered_json::parse(list));
  });
  peer.transfers = std::make_shared<peer::TransferSockets>();
  peer.may_send = [&assets](const fs::path& path) { return assets.admitted_path(path).has_value(); };
  peer.progress = [hub](const peer::Progress& step) {
    hub->emit("peer-progress", {{"progress", step.progress}, {"index", step.index}, {"total", step.total}});
  };
  return peer;
}

// SIGINT, SIGTERM and SIGHUP end the run like a quit from the menu, so the exit sequence runs.
// The handler only writes a byte to a pipe (whichever thread the signal lands on); a thread of
// its own turns that into the quit.
class TerminationSignals {
 public:
  TerminationSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    write_end_ = pipe_[1];
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char byte = 1;
      [[maybe_unused]] auto written = ::write(write_end_, &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }

  void start(std::function<void()> on_signal) {
    if (pipe_[0] < 0) return;
    std::thread([read_end = pipe_[0], on_signal = std::move(on_signal)] {
      set_thread_name("wc-signals");
      char byte = 0;
      while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
      }
      on_signal();
    }).detach();
  }

 private:
  static inline int write_end_ = -1;
  int pipe_[2] = {-1, -1};
};

// A second start can arrive before the window host exists; it is shown once it does.
class SecondStartRelay {
 public:
  void second_start() {
    std::lock_guard lock(mutex_);
    if (host_)
      show_locked();
    else
      pending_ = true;
  }
  void attach(shell::WindowHost* host, std::shared_ptr<desktop::Tray> tray) {
    std::lock_guard lock(mutex_);
    host_ = host;
    tray_ = std::move(tray);
    if (pending_) show_locked();
  }
  void detach() {
    std::lock_guard lock(mutex_);
    host_ = nullptr;
    tray_.reset();
  }

 private:
  void show_locked() {
    host_->post([tray = tray_] { tray->show_main_window(false); });
  }

  std::mutex mutex_;
  shell::WindowHost* host_ = nullptr;
  std::shared_ptr<desktop::Tray> tray_;
  bool pending_ = false;
};

}  // namespace

int run_application() {
  TerminationSignals signals;
  configure_core();

  SecondStartRelay relay;
  auto claim = shell::claim_single_instance(shell::instance_socket_path(runtime_dir()),
                                            [&relay] { relay.second_start(); });
  if (!claim) {
    spdlog::error("Wavecask Studio konnte nicht gestartet werden: {}", claim.error().text());
    return 1;
  }
  if (!claim->first()) return 0;

  Runtime& rt = runtime();
  // Lives to the end of the process: background watchers keep announcing into it.
  static auto hub = std::make_shared<shell::EventHub>();
  DeferredRouter dispatch;
  shell::PageFacilityServices facility_services;
  facility_services.open_url = [](const std::string& url) { return platform::open_uri(url); };
  shell::FacilityRouter router(dispatch, std::move(facility_services));
  shell::AssetService assets(shell::embedded_files(),
                             shell::AssetScope{page_readable_folders, [](const fs::path& path) {
                               return library::library_track_by_path(path.string()).has_value();
                             }});
  shell::ShellServerOptions options;
  options.port_file = data_dir() / "shell-port";
  options.session_file = shell::session_file_path();
  shell::ShellServer server(router, *hub, assets, options);
  if (auto started = server.start(); !started) {
    spdlog::error("Wavecask Studio konnte nicht gestartet werden: {}", started.error().text());
    return 1;
  }

  std::unique_ptr<shell::WindowHost> host;
  shell::HeadlessWindowHost* scripted_dialogs = nullptr;
  if (!run_headless()) {
    shell::GtkHostConfig config;
    config.app_origin = server.origin();
    config.data_dir = data_dir();
    config.cache_dir = local_cache_dir() / "webview";
    config.write_file = [](const fs::path& path, std::string_view text) { return write_text_atomic(path, text); };
    config.permission_policy = audio_output_permission(server.origin());
    if (auto opened = shell::open_gtk_window_host(std::move(config)))
      host = std::move(*opened);
    else
      spdlog::warn("running without windows: {}", opened.error().text());
  }
  if (!host) {
    auto headless = std::make_unique<shell::HeadlessWindowHost>();
    // A windowless run under a test root reads its clipboard from the file "clipboard.txt" there.
    if (auto root = test_root_override()) {
      // ... and tests queue the answers of its dialogs through the command client.
      scripted_dialogs = headless.get();
      headless->set_clipboard([file = *root / "clipboard.txt"]() -> std::optional<std::string> {
        auto text = read_text_file(file);
        return text ? std::optional<std::string>(*text) : std::nullopt;
      });
    }
    host = std::move(headless);
  }
  shell::WindowHost* h = host.get();
  auto exit_app = [h] { desktop::app_exit(*h); };

  desktop::TrayContext tray_context;
  tray_context.host = h;
  tray_context.events = hub.get();
  tray_context.boot_url = [&server](std::string label) { return server.boot_url(label).value_or(""); };
  tray_context.app_exit = exit_app;
  auto tray = std::make_shared<desktop::Tray>(std::move(tray_context));

  // "pcm-progress" goes out once the setup routine has run its PCM step.
  auto pcm_events_ready = std::make_shared<std::atomic<bool>>(false);
  auto services = build_services(hub, rt, h, tray, pcm_events_ready);
  auto pcm = services.playback.pcm;
  auto downloads_queue = services.downloads.queue;
  auto broadcast = services.broadcast.monitor;
  auto pings = services.desktop.pings;
  auto lid = services.desktop.lid;
  auto recording_context = services.radio.radio;
  services.peer = peer_services(hub, assets);
  auto transfers = services.peer.transfers;
  auto retro = services.radio.retro;
  auto recorder = services.radio.recorder;
  auto watcher = services.schedule.watcher;
  Dispatcher dispatcher(std::move(services), rt);
  router.attach(h, scripted_dialogs);
  dispatch.open(dispatcher);

  relay.attach(h, tray);
  signals.start([exit_app] { exit_app(); });

  CloseSources close_sources;
  close_sources.app_exit = exit_app;
  close_sources.tray_icon_present = tray_icon_present(tray);
  close_sources.recordings_running = [] { return radio::any_recording_running(); };
  close_sources.device_recorder_running = [recorder] { return recorder->is_active(); };
  close_sources.schedule_end_times = [] {
    std::vector<std::int64_t> ends;
    for (const auto& entry : schedule::process_schedule_store().entries()) ends.push_back(entry.end);
    return ends;
  };
  auto closing = std::make_shared<MainWindowClose>(*h, std::move(close_sources));
  h->set_close_handler(window_close_handler(closing, tray));
  h->set_focus_handler([tray](const std::string& label, bool focused) { tray->window_focus_changed(label, focused); });

  if (auto boot = server.boot_url("main"); boot) {
    auto spec = shell::main_window_spec(*boot);
    // Setup's first step fits and places it, then shows it: shown at once, it changed size and
    // moved under the pointer while its first list was already there.
    spec.visible = false;
    if (auto created = h->create_window(spec); !created)
      spdlog::error("main window: {}", created.error().text());
  }

  auto hooks = built_setup_hooks(SetupContext{h, hub, &rt, &system_clock()});
  // Setup's first step, the main window's fit and show, runs now: the window then shows as the
  // loop starts, not after the rest of setup has held the loop for a second or more.
  if (auto show_main = std::exchange(hooks.main_window, nullptr)) show_main();
  hooks.on_power_resume = [pings] { pings->resumed(); };
  hooks.usage_session = [pings] {
    if (settings_read().telemetryEnabled != false) pings->start_session(desktop::kFirstPingDelay);
  };
  hooks.tray = [tray] { tray->start(); };
  hooks.lid_manager = [lid = lid, clear = std::move(hooks.lid_manager)] {
    if (clear) clear();  // a file left by older versions; never taken for an active override
    if (!lid) return;
    for (const char* event : {"recording-update", schedule::kSniperChangedEvent})
      hub->listen(event, [lid](const shell::EventMessage&) { lid->poke(); });
    lid->start();
  };
  hooks.retro_buffer = [retro] { retro->start(); };
  hooks.unfinished_recordings = [recorder, clear = std::move(hooks.unfinished_recordings)] {
    if (clear) clear();
    recorder->clear_leftovers();
  };
  hooks.download_queue = [downloads_queue] { downloads_queue->start(); };
  hooks.ytdlp_check = [&rt] { start_ytdlp_check(rt.blocking_pool(), [] { downloads::ensure_ytdlp(false); }); };
  hooks.broadcast_monitor = [monitor = broadcast] { monitor->restore_after_launch(); };
  hooks.wishlist = [watcher, &rt] { start_wish_watching(watcher, hub, rt); };
  hooks.recording_scheduler = [recording_context] { start_recording_scheduler(recording_context, hub); };
  hooks.pcm_cache = [pcm_events_ready, clear = std::move(hooks.pcm_cache)] {
    pcm_events_ready->store(true);
    if (clear) clear();
  };
  // Step by step, so that the page's first input is not held up behind the whole of setup; the
  // steps that may block run on the blocking pool.
  auto setup = app_setup_stepwise(
      std::move(hooks), [h](std::move_only_function<void()> step) { h->post(std::move(step)); },
      [&rt](std::move_only_function<void()> step) { rt.blocking_pool().post(std::move(step)); });

  int code = h->run();
  setup.stop();
  // Runs end with the application; their items stay "active" in the file and resume next time.
  downloads_queue->shut_down();
  // Quitting never waits for a transfer.
  transfers->shut_down_all();

  relay.detach();
  dispatch.close();
  router.attach(nullptr);
  server.stop();
  auto exit_hooks = built_exit_hooks();
  exit_hooks.usage_statistics = [pings] { pings->stop(); };
  exit_hooks.pcm_sessions = [pcm] { pcm->shutdown(); };
  exit_hooks.broadcast_monitor = [broadcast] { broadcast->stop(); };
  exit_hooks.wishlist = [watcher] { watcher->shutdown(); };
  // A device recording is finished and stored before the child processes end.
  exit_hooks.recordings = [recorder, stop_radio = std::move(exit_hooks.recordings)] {
    recorder->finish_into_library(text_lookup("recorderSidebar"));
    if (stop_radio) stop_radio();
  };
  run_exit_sequence(exit_hooks);
  tray.reset();
  return code;
}

}  // namespace wc::app
