#include "app/application.hpp"

#include <csignal>
#include <mutex>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/entry.hpp"
#include "core/folders.hpp"
#include "core/json_store.hpp"
#include "core/keep_awake.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/service_urls.hpp"
#include "core/settings.hpp"
#include "core/texts.hpp"
#include "core/tools.hpp"
#include "platform/power_inhibitor.hpp"
#include "shell/asset_service.hpp"
#include "shell/embedded_files.hpp"
#include "shell/events.hpp"
#include "shell/fake_window_host.hpp"
#include "shell/gtk/gtk_window_host.hpp"
#include "shell/server.hpp"
#include "shell/single_instance.hpp"
#include "library/library.hpp"
#include "library/scan.hpp"
#include "library/services.hpp"
#include "library/watcher.hpp"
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
  std::vector<fs::path> folders{music_output_dir(), default_radio_dir(), videos_dir(), local_cache_dir(),
                                app_temp_dir()};
  return folders;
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

Services build_services(const std::shared_ptr<shell::EventHub>& hub, Runtime& runtime) {
  Services services;
  services.core = core_services();
  services.stations.favorites = std::make_shared<stations::FavoriteStationStore>(stations::favorites_path());
  services.stations.meta = std::make_shared<stations::StationMetaStore>(stations::station_meta_path());
  services.stations.events = hub;
  services.stations.blocking = &runtime.blocking_pool();
  services.library.tracks = library::library_track_store(services.library.release_source);
  return services;
}

// SIGINT and SIGTERM end the run like a quit from the menu, so the exit sequence runs.
class TerminationSignals {
 public:
  TerminationSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    // Blocked before any other thread starts, so every thread inherits the mask and only
    // the waiting thread below ever takes these signals.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }

  void start(std::function<void()> on_signal) {
    thread_ = std::thread([this, on_signal = std::move(on_signal)] {
      set_thread_name("wc-signals");
      int signal = 0;
      if (sigwait(&set_, &signal) == 0) on_signal();
    });
    thread_.detach();
  }

 private:
  sigset_t set_{};
  std::thread thread_;
};

// A second start can arrive before the window host exists; it is shown once it does.
class SecondStartRelay {
 public:
  void second_start() {
    std::lock_guard lock(mutex_);
    if (host_)
      host_->post([host = host_] { show_main(*host); });
    else
      pending_ = true;
  }
  void attach(shell::WindowHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
    if (pending_) host_->post([host] { show_main(*host); });
  }
  void detach() {
    std::lock_guard lock(mutex_);
    host_ = nullptr;
  }

  static void show_main(shell::WindowHost& host) {
    (void)host.hide("tray");
    (void)host.show("main");
    (void)host.unminimise("main");
    (void)host.focus("main");
  }

 private:
  std::mutex mutex_;
  shell::WindowHost* host_ = nullptr;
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
  auto hub = std::make_shared<shell::EventHub>();
  Dispatcher dispatcher(build_services(hub, rt), rt);
  shell::AssetService assets(shell::embedded_files(),
                             shell::AssetScope{page_readable_folders, [](const fs::path& path) {
                               return library::library_track_by_path(path.string()).has_value();
                             }});
  shell::ShellServerOptions options;
  options.port_file = data_dir() / "shell-port";
  options.session_file = runtime_dir() / "session.json";
  shell::ShellServer server(dispatcher, *hub, assets, options);
  if (auto started = server.start(); !started) {
    spdlog::error("Wavecask Studio konnte nicht gestartet werden: {}", started.error().text());
    return 1;
  }

  std::unique_ptr<shell::WindowHost> host;
  if (!run_headless()) {
    shell::GtkHostConfig config;
    config.app_origin = server.origin();
    config.data_dir = data_dir();
    config.cache_dir = local_cache_dir() / "webview";
    config.write_file = [](const fs::path& path, std::string_view text) { return write_text_atomic(path, text); };
    if (auto opened = shell::open_gtk_window_host(std::move(config)))
      host = std::move(*opened);
    else
      spdlog::warn("running without windows: {}", opened.error().text());
  }
  if (!host) {
    auto fake = std::make_unique<shell::FakeWindowHost>();
    fake->dismiss_dialogs_without_script();
    host = std::move(fake);
  }

  relay.attach(host.get());
  signals.start([&host] { host->quit(0); });

  // Until the lifecycle's close rules land, closing the main window ends the application.
  host->set_close_handler([&host](const std::string& label) {
    if (label == "main") host->quit(0);
    return false;
  });
  if (auto boot = server.boot_url("main"); boot) {
    if (auto created = host->create_window(shell::main_window_spec(*boot)); !created)
      spdlog::error("main window: {}", created.error().text());
  }

  // Background work of the subsystems: the library follows the music folder from now on.
  host->post([&rt, hub] {
    ensure_app_folders();
    library::start_library_watcher(*hub);
    rt.blocking_pool().post([hub] { library::startup_library_task(*hub); });
  });

  int code = host->run();

  relay.detach();
  server.stop();
  end_all_children();
  return code;
}

}  // namespace wc::app
