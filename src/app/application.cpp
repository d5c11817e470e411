#include "app/application.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "app/close_rules.hpp"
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
#include "core/json_store.hpp"
#include "core/keep_awake.hpp"
#include "core/runtime.hpp"
#include "core/service_urls.hpp"
#include "core/texts.hpp"
#include "core/tools.hpp"
#include "desktop/app_exit.hpp"
#include "desktop/tray.hpp"
#include "downloads/library_filing.hpp"
#include "downloads/queue.hpp"
#include "downloads/ytdlp_update.hpp"
#include "library/library.hpp"
#include "library/services.hpp"
#include "peer/services.hpp"
#include "playback/services.hpp"
#include "platform/logind_shutdown.hpp"
#include "platform/media_controls.hpp"
#include "platform/opener.hpp"
#include "platform/power_inhibitor.hpp"
#include "radio/registry.hpp"
#include "shell/asset_service.hpp"
#include "shell/embedded_files.hpp"
#include "shell/events.hpp"
#include "shell/fake_window_host.hpp"
#include "shell/gtk/gtk_window_host.hpp"
#include "shell/page_facilities.hpp"
#include "shell/server.hpp"
#include "shell/session_file.hpp"
#include "shell/single_instance.hpp"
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
radio::ContextPtr radio_context(const std::shared_ptr<shell::EventHub>& hub, Runtime& runtime) {
  auto context = std::make_shared<radio::RadioContext>();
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
  services.open_file = [](const std::filesystem::path& path) { return platform::open_uri("file://" + path.string()); };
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
  context.start_watcher = [holder, pool = &runtime.blocking_pool()](const broadcast::MonitoredStation& station) {
    pool->post([holder, station] {
      if (auto monitor = holder->lock()) broadcast::run_precise_watcher(*monitor, station);
    });
  };
  auto monitor = std::make_shared<broadcast::Monitor>(std::move(context));
  *holder = monitor;
  return monitor;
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
  // The library lets go of a file's decoders and cached sound before it changes the file.
  services.library.release_source = [pcm = services.playback.pcm](const std::string& path) {
    pcm->release_source(path);
  };
  services.desktop.tray = std::move(tray);
  services.core = core_services();
  services.stations.favorites = std::make_shared<stations::FavoriteStationStore>(stations::favorites_path());
  services.stations.meta = std::make_shared<stations::StationMetaStore>(stations::station_meta_path());
  services.stations.events = hub;
  services.stations.blocking = &runtime.blocking_pool();
  services.library.tracks = library::library_track_store(services.library.release_source);
  services.radio.radio = radio_context(hub, runtime);
  services.mediathek.blocking = &runtime.blocking_pool();
  services.mediathek.events = hub;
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

// The server must listen before the windows exist (they load its address), and the commands
// need the windows (the tray's); until the dispatcher is in place nothing can be answered.
class DeferredRouter final : public shell::CommandRouter {
 public:
  void set(shell::CommandRouter* target) { target_.store(target); }
  bool invoke(shell::Invocation invocation, shell::Responder respond) override {
    if (auto* target = target_.load()) return target->invoke(std::move(invocation), std::move(respond));
    respond(shell::CommandFailure{codes::kNotReady});
    return true;
  }

 private:
  std::atomic<shell::CommandRouter*> target_{nullptr};
};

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
  shell::FakeWindowHost* scripted_dialogs = nullptr;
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
    auto fake = std::make_unique<shell::FakeWindowHost>();
    fake->dismiss_dialogs_without_script();
    // A windowless run under a test root reads its clipboard from the file "clipboard.txt" there.
    if (auto root = test_root_override()) {
      // ... and tests queue the answers of its dialogs through the command client.
      scripted_dialogs = fake.get();
      fake->set_clipboard([file = *root / "clipboard.txt"]() -> std::optional<std::string> {
        auto text = read_text_file(file);
        return text ? std::optional<std::string>(*text) : std::nullopt;
      });
    }
    host = std::move(fake);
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
  services.peer = peer_services(hub, assets);
  auto transfers = services.peer.transfers;
  Dispatcher dispatcher(std::move(services), rt);
  dispatch.set(&dispatcher);
  router.attach(h, scripted_dialogs);

  relay.attach(h, tray);
  signals.start([exit_app] { exit_app(); });

  CloseSources close_sources;
  close_sources.app_exit = exit_app;
  close_sources.tray_icon_present = tray_icon_present(tray);
  close_sources.recordings_running = [] { return radio::any_recording_running(); };
  auto closing = std::make_shared<MainWindowClose>(*h, std::move(close_sources));
  h->set_close_handler(window_close_handler(closing, tray));
  h->set_focus_handler([tray](const std::string& label, bool focused) { tray->window_focus_changed(label, focused); });

  if (auto boot = server.boot_url("main"); boot) {
    if (auto created = h->create_window(shell::main_window_spec(*boot)); !created)
      spdlog::error("main window: {}", created.error().text());
  }

  auto hooks = built_setup_hooks(SetupContext{h, hub, &rt, &system_clock()});
  hooks.tray = [tray] { tray->start(); };
  hooks.download_queue = [downloads_queue] { downloads_queue->start(); };
  hooks.ytdlp_check = [&rt] { start_ytdlp_check(rt.blocking_pool(), [] { downloads::ensure_ytdlp(false); }); };
  hooks.broadcast_monitor = [monitor = broadcast] { monitor->restore_after_launch(); };
  hooks.pcm_cache = [pcm_events_ready, clear = std::move(hooks.pcm_cache)] {
    pcm_events_ready->store(true);
    if (clear) clear();
  };
  h->post([hooks = std::move(hooks)] { app_setup(hooks); });

  int code = h->run();
  // Runs end with the application; their items stay "active" in the file and resume next time.
  downloads_queue->shut_down();
  // Quitting never waits for a transfer.
  transfers->shut_down_all();

  relay.detach();
  dispatch.set(nullptr);
  router.attach(nullptr);
  server.stop();
  auto exit_hooks = built_exit_hooks();
  exit_hooks.pcm_sessions = [pcm] { pcm->shutdown(); };
  exit_hooks.broadcast_monitor = [broadcast] { broadcast->stop(); };
  run_exit_sequence(exit_hooks);
  tray.reset();
  return code;
}

}  // namespace wc::app
