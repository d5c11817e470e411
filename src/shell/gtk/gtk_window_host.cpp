/*
 * Runs the application's windows, each a GTK top-level holding one WebKit view, along with their
 * dialogs, notifications, clipboard reads and saved geometry. Calls from other threads become
 * tasks in a queue, which a GLib main loop drains on the UI thread; where a result is needed, the
 * caller waits for it. Window records are touched on that thread alone and need no lock, while the
 * mutex covers the queue and the stop state. GTK signals keep the records current, and closing or
 * destroying a window copies its geometry into the states written to disk. Once the loop has
 * ended, tasks are told not to run, so that waiting callers get an error instead of hanging.
 */
#include "shell/gtk/gtk_window_host.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>
// Xlib names its status type with a macro that would hide wc::Status.
#undef Status

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/identity.hpp"
#include "shell/codes.hpp"
#include "shell/navigation.hpp"

namespace wc::shell {
namespace {

// Owns one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns and adds none, so a borrowed pointer must not
  // be passed in.
  explicit GRef(T* p) : p_(p) {}
  ~GRef() { reset(); }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  // The old reference is released before the new pointer is stored; the argument must therefore be
  // a new reference, not the pointer already held.
  void reset(T* p = nullptr) {
    if (p_) g_object_unref(p_);
    p_ = p;
  }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Receives the error of a GLib call through the address of its member and frees it at the end of
// the scope. The text also covers a call that failed without filling in an error.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// In megabytes, the unit WebKit's setting takes. A third of it, where the pages' process starts to
// give memory back, is 256, and half of it is 384.
constexpr unsigned kPageMemoryLimitMb = 768;

// Hands the web process our module, where it was built or installed beside the program.
void load_web_process_module(WebKitWebContext* context, std::filesystem::path folder) {
  // Without a configured folder, the one named web-process beside the running program is used.
  if (folder.empty()) folder = std::filesystem::path(executable_path()).parent_path() / "web-process";
  // With an error code, a folder that cannot be read counts as missing instead of throwing; the
  // windows then still open, without the module.
  std::error_code ec;
  if (!std::filesystem::exists(folder / "wavecask-web-audio.so", ec)) {
    spdlog::warn("the web process's module is missing in {}: the window's music keeps the engine's clock", folder.string());
    return;
  }
  // Has to be set before the context starts a web process. The constructor calls this before any
  // view exists.
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

// Looks for a DRM render node such as renderD128; an entry like card0 does not count. A folder
// that is missing or cannot be opened yields an empty iteration and so false.
bool has_render_node(const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// An absent URI, one without an origin and an origin without a text form all give an empty string.
// The text and the origin are both owned here and released before returning.
std::string origin_of_uri(const char* uri) {
  if (!uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (!origin) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The order decides requests for several devices: screen capture is tested first, then video,
    // and the microphone is what remains. A request for camera and microphone together is reported
    // as camera.
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::display_capture;
    if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::camera;
    return PermissionKind::microphone;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::device_info;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notification;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return PermissionKind::media_key_system;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard;
  return PermissionKind::other;
}

GtkMessageType message_type(DialogLevel level) {
  switch (level) {
    case DialogLevel::warning: return GTK_MESSAGE_WARNING;
    case DialogLevel::error: return GTK_MESSAGE_ERROR;
    case DialogLevel::info: break;
  }
  // Information levels leave the switch and end here, which also gives every path a return value.
  return GTK_MESSAGE_INFO;
}

// Changes ASCII letters alone, independent of the locale: "flac" becomes "FLAC", and the bytes of
// a UTF-8 letter outside ASCII stay as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The window methods run their body on the UI thread through on_ui or with_window and may be
// called from any thread while the loop runs. Dialogs are queued without waiting and answer later
// through their callback. Close and focus handlers are called directly from GTK signals, so they
// run on the UI thread and hold up the windows until they return.
class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(GtkHostConfig config);
  ~GtkWindowHost() override;

  int run() override;
  void quit(int exit_code) override;
  void post(std::move_only_function<void()> fn) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  void set_close_handler(CloseHandler handler) override;
  void set_focus_handler(FocusHandler handler) override;

  Status create_window(const WindowSpec& spec) override;
  Status destroy_window(const std::string& label) override;
  bool has_window(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status minimise(const std::string& label) override;
  Status unminimise(const std::string& label) override;
  Status focus(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimised(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_icon(const std::string& label, const WindowIcon& icon) override;
  Status set_zoom(const std::string& label, double zoom) override;
  Status set_page_theme(const std::string& label, const std::string& theme) override;
  Status set_fullscreen(const std::string& label, bool on) override;
  Result<bool> is_fullscreen(const std::string& label) override;
  Result<Size> inner_size(const std::string& label) override;
  Result<Point> outer_position(const std::string& label) override;
  Result<Size> outer_size(const std::string& label) override;
  Status set_inner_size(const std::string& label, LogicalSize size) override;
  Status set_outer_position(const std::string& label, Point position) override;
  Status center(const std::string& label) override;
  Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) override;
  Result<std::optional<MonitorInfo>> monitor_at(Point point) override;
  std::optional<Point> pointer_position() override;
  void message_dialog(MessageDialog dialog, MessageAnswer answer) override;
  void open_file_dialog(FileDialog dialog, FilesAnswer answer) override;
  void save_file_dialog(FileDialog dialog, FilesAnswer answer) override;
  Status notify(const DesktopNotification& notification) override;
  std::optional<std::string> clipboard_text() override;

 private:
  // Signal handlers receive the address of this record, so it must not move: the map holds it
  // through a unique_ptr, and forget disconnects the handlers before erasing it.
  struct Window {
    GtkWindowHost* host;
    WindowSpec spec;
    // Neither pointer holds a reference. GTK owns the top-level until it is destroyed, and the
    // window owns the view as its child.
    GtkWindow* window;
    WebKitWebView* view;
    // These three flags change when the window-state event arrives, not when a change is asked
    // for, so a read right after minimise or set_fullscreen can still give the old value.
    bool iconified = false;
    bool maximized = false;
    bool fullscreen = false;
    std::optional<WindowState> normal;  // last geometry while neither maximised nor full screen
    std::optional<Point> hidden_at;     // logical position when hidden, given back on show
    // The last size asked for; the window system confirms a resize later, and until then the
    // toolkit still reports the old size.
    std::optional<std::pair<int, int>> requested_size;
    std::string page_theme;               // as the page last published it (remembered)
    GRef<GtkCssProvider> background_css;  // the window's own background, when it has one
  };
  // A piece of work for the UI thread; told whether it may run (false once the loop ended).
  using Task = std::move_only_function<void(bool run)>;

  // Appends a task in call order. Once the host has stopped, the task is called at once on the
  // calling thread with false, so a caller that waits for it still gets an answer.
  void enqueue(Task task);
  // Runs the queued tasks; `limit` caps how many (the loop's turn), none: until the queue is empty.
  void drain(std::optional<std::size_t> limit = std::nullopt);
  static gboolean drain_source(gpointer self);

  // Runs `fn` on the UI thread and waits for its answer.
  template <class R, class F>
  R on_ui(F&& fn);
  template <class R, class F>
  R with_window(const std::string& label, F&& fn);

  Window* find(const std::string& label);
  Status create_on_ui(const WindowSpec& spec);
  // The view's background and the window's around it (a window with a background only).
  static void paint_background(Window& w, const Rgba& background);
  void connect_signals(Window& w);
  void forget(Window& w);
  WindowState state_of(const Window& w) const;
  void save_states();
  void remember(const Window& w);
  GdkMonitor* monitor_of(const Window& w) const;
  GtkWindow* parent_of(const std::string& label);
  void show_file_dialog(GtkFileChooserAction action, FileDialog dialog, FilesAnswer answer);

  // Signal handlers.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer w);
  static void on_destroy(GtkWidget*, gpointer w);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer w);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer w);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer w);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer w);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer w);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer w);
  static gboolean on_page_notification(WebKitWebView*, WebKitNotification*, gpointer w);
  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer w);

  GtkHostConfig config_;
  // First the thread that built the host, then the one that calls run. Code on this thread is
  // called directly instead of being queued.
  std::thread::id ui_thread_;
  GMainLoop* loop_;
  GRef<WebKitWebsiteDataManager> data_manager_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitSettings> settings_;
  CloseHandler close_handler_;
  FocusHandler focus_handler_;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // UI thread only
  // Keyed by label and read from disk at the start. Entries of windows that are closed or not yet
  // opened stay in it, so writing it does not lose them.
  WindowStates states_;                                      // UI thread only

  std::mutex mutex_;  // guards the fields below
  std::deque<Task> queue_;
  // Id of the armed idle source, 0 when there is none; at most one is armed at a time.
  guint drain_source_ = 0;
  // Goes from false to true and not back; from then on enqueue accepts nothing.
  bool stopped_ = false;
  std::optional<int> exit_code_;
};

GtkWindowHost::GtkWindowHost(GtkHostConfig config)
    : config_(std::move(config)), ui_thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {
  if (config_.cache_dir.empty()) config_.cache_dir = config_.data_dir / "webview-cache";
  std::string data = (config_.data_dir / "webview").string();
  std::string cache = config_.cache_dir.string();
  data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                      "base-cache-directory", cache.c_str(), nullptr));
  // The pages' process gives back caches it can rebuild (decoded images, fonts, unused
  // resources) and collects garbage once it holds about a third of this (the pages use about
  // 200 MB after every view has been open), and harder from half of it on. The engine's
  // default limit is the machine's memory, which a window left open all day would creep
  // towards. It is never killed for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMb);
  // Both properties can be given only at construction, so the data manager and the pressure
  // settings have to be ready first. The context keeps its own copy of the pressure settings,
  // which is why ours can be freed right after.
  context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager_.get(),
                                                 "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // The pages are the application's own and served from memory: nothing to keep for going
  // back or for other sites.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  load_web_process_module(context_.get(), config_.web_process_folder);

  settings_.reset(webkit_settings_new());
  WebKitSettings* s = settings_.get();
  webkit_settings_set_enable_developer_extras(s, config_.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_webaudio(s, TRUE);
  webkit_settings_set_enable_media(s, TRUE);
  webkit_settings_set_enable_mediasource(s, TRUE);
  webkit_settings_set_enable_media_stream(s, TRUE);
  // Music has to start without a click in the page; the autoplay policy given to each view on
  // creation serves the same end.
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // Without a render node there is no GPU to draw with, so the views are told not to try hardware
  // acceleration.
  if (!has_render_node(config_.render_nodes))
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The application publishes its own media controls (MPRIS); the engine's player for the
  // page would show a second, empty one.
  if (WebKitFeatureList* features = webkit_settings_get_all_features()) {
    // Features are found by their identifier, as the list is read by index. An engine without this
    // feature matches nothing and the loop changes nothing.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (std::string_view(webkit_feature_get_identifier(feature)) == "MediaSessionEnabled")
        webkit_settings_set_feature_enabled(s, feature, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  states_ = read_window_states(window_state_path(config_.data_dir));
}

// Has to run on the UI thread, since it destroys widgets. The stop flag is set and the idle source
// removed first, so no new task can arrive and no source can fire with a dead host. The geometry
// goes into states_ but is not written to disk here; quit does that.
GtkWindowHost::~GtkWindowHost() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (drain_source_) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  drain();  // answers callers still waiting
  while (!windows_.empty()) {
    Window& w = *windows_.begin()->second;
    // The widget is copied out because forget erases the record that w refers to. Forgetting
    // before destroying also keeps on_destroy from running on an erased record.
    GtkWidget* widget = GTK_WIDGET(w.window);
    forget(w);
    gtk_widget_destroy(widget);
  }
  g_main_loop_unref(loop_);
}

// --- the loop ---

void GtkWindowHost::enqueue(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      queue_.push_back(std::move(task));
      // One armed source serves the whole queue. GLib allows adding it from any thread, and this
      // priority puts it ahead of GTK's redraws and ordinary idle work.
      if (!drain_source_) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, this, nullptr);
      return;
    }
  }
  // Called after the lock is released, because the task may enqueue something itself.
  task(false);
}

gboolean GtkWindowHost::drain_source(gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  // Only what was queued before this turn: work queued from now on (setup posts its next step
  // that way) arms a new turn, which comes after the windows' waiting input.
  std::size_t waiting;
  {
    std::lock_guard lock(host->mutex_);
    // Reset before the tasks run, so that a task which enqueues arms a new source. With three
    // tasks waiting and the first posting a fourth, this turn runs three and the next turn runs
    // the fourth.
    host->drain_source_ = 0;
    waiting = host->queue_.size();
  }
  host->drain(waiting);
  return G_SOURCE_REMOVE;
}

void GtkWindowHost::drain(std::optional<std::size_t> limit) {
  for (std::size_t ran = 0; !limit || ran < *limit; ++ran) {
    Task task;
    bool run;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      // Read for each task under the lock, so a stop set from elsewhere during the drain also
      // reaches the tasks behind it.
      run = !stopped_;
    }
    // Run with the lock released; a task that posts or calls quit takes the mutex again.
    task(run);
  }
}

// Blocks until the task queued by quit ends the loop. Afterwards the stop flag is set before the
// last drain, so threads waiting in on_ui are told that the host has stopped, and late calls are
// refused in enqueue.
int GtkWindowHost::run() {
  ui_thread_ = std::this_thread::get_id();
  g_main_loop_run(loop_);
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  drain();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void GtkWindowHost::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    // The first exit code wins; a second quit queues nothing.
    if (exit_code_) return;
    exit_code_ = exit_code;
  }
  // Through the queue, so that it also works before the loop runs and after work
  // posted earlier.
  enqueue([this](bool run) {
    if (!run) return;
    // Written while the windows still exist, since their geometry is read from the widgets. Ending
    // the loop takes effect after the current turn, so tasks behind this one in the same turn
    // still run.
    save_states();
    g_main_loop_quit(loop_);
  });
}

// Queues even when called on the UI thread, so the function does not run inside the caller. If the
// loop has ended it is dropped without notice.
void GtkWindowHost::post(std::move_only_function<void()> fn) {
  enqueue([fn = std::move(fn)](bool run) mutable {
    if (run) fn();
  });
}

// On the UI thread the function is called directly; queueing and waiting there would block the
// very loop that has to run it. From another thread the caller sleeps until the task has run,
// which is why capturing by reference works. R must be constructible from a failure. The caller
// must not hold a lock that UI thread work needs, and before the loop runs it waits for it to
// start.
template <class R, class F>
R GtkWindowHost::on_ui(F&& fn) {
  if (on_ui_thread()) return fn();
  std::promise<R> answer;
  auto future = answer.get_future();
  enqueue([&](bool run) {
    // Exactly one branch sets the promise, so the waiting thread wakes both when the work ran and
    // when the host stopped.
    if (run) answer.set_value(fn());
    else answer.set_value(fail(codes::kWindowHostStopped));
  });
  return future.get();
}

// Lookup and use happen in one task, so the window cannot disappear between them. The reference
// given to fn must not be kept beyond the call.
template <class R, class F>
R GtkWindowHost::with_window(const std::string& label, F&& fn) {
  return on_ui<R>([&]() -> R {
    Window* w = find(label);
    if (!w) return fail(codes::kWindowNotFound, label);
    return fn(*w);
  });
}

// Stored on the UI thread because the signal handlers read it there without a lock. The status
// exists because on_ui needs a type that can carry a failure; it is not passed on.
void GtkWindowHost::set_close_handler(CloseHandler handler) {
  on_ui<Status>([&] {
    close_handler_ = std::move(handler);
    return Status{};
  });
}

void GtkWindowHost::set_focus_handler(FocusHandler handler) {
  on_ui<Status>([&] {
    focus_handler_ = std::move(handler);
    return Status{};
  });
}

// --- windows ---

GtkWindowHost::Window* GtkWindowHost::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Status GtkWindowHost::create_window(const WindowSpec& spec) {
  return on_ui<Status>([&] { return create_on_ui(spec); });
}

// Must run on the UI thread. Size, position and state are set before the window is shown, so that
// it does not appear in one place and then jump. Signals are connected and the record is stored
// before the page loads.
Status GtkWindowHost::create_on_ui(const WindowSpec& spec) {
  if (find(spec.label)) return fail(codes::kWindowExists, spec.label);

  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.host = this;
  w.spec = spec;
  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = w.window;

  if (spec.dark_theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_keep_above(win, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  gtk_window_set_focus_on_map(win, spec.focus);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  std::optional<WindowState> saved;
  if (spec.remember_state) {
    auto it = states_.find(spec.label);
    if (it != states_.end()) saved = it->second;
  }
  // The minimum also bounds a remembered size: saved at 700 wide with a minimum of 940, the window
  // opens at 940.
  int width = std::max(saved ? saved->width : spec.width, spec.min_width);
  int height = std::max(saved ? saved->height : spec.height, spec.min_height);
  // A window the user may not resize is as large as its content asks; a default size
  // would keep it from ever shrinking (set on the view below).
  if (spec.resizable) gtk_window_set_default_size(win, width, height);
  if (saved) {
    // A remembered position takes the place of centring, and the remembered decoration that of the
    // spec.
    gtk_window_move(win, saved->x, saved->y);
    gtk_window_set_decorated(win, saved->decorated);
    // Asked for before the window is shown, so it appears maximised at once; the size set above is
    // what it returns to.
    if (saved->maximized) gtk_window_maximize(win);
    if (saved->fullscreen) gtk_window_fullscreen(win);
  } else {
    gtk_window_set_decorated(win, spec.decorations);
    if (spec.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }

  GRef<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // Every page after the first runs in the first one's web process: a process of its own
  // costs tens of megabytes, and the pages are all the application's.
  WebKitWebView* related = nullptr;
  for (const auto& [label, other] : windows_) {
    // The map is ordered by label, so this is the first label and not the oldest window. Any open
    // view will do, as they share one process.
    related = other->view;
    break;
  }
  if (related)
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "website-policies",
                                          policies.get(), nullptr));
  else
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                                          settings_.get(), "website-policies", policies.get(), nullptr));
  if (spec.background) {
    w.background_css.reset(gtk_css_provider_new());
    // Added to this window's own style context, so the rule does not reach other windows. The
    // provider must exist before paint_background loads a rule into it.
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(win)),
                                   GTK_STYLE_PROVIDER(w.background_css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // A remembered page starts in the theme it last had.
    if (saved && !saved->theme.empty()) w.page_theme = saved->theme;
    // A remembered theme decides the colour before the page has published one, so a page last seen
    // in another theme does not flash the configured background.
    paint_background(w, w.page_theme.empty() ? *spec.background : main_page_background(w.page_theme));
  }
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));

  // Connected before the load below, so that the first navigation already goes through
  // on_decide_policy.
  connect_signals(w);
  // Moving the pointer does not move the record: w and the address given to the signals stay
  // valid.
  windows_.emplace(spec.label, std::move(owned));
  webkit_web_view_load_uri(w.view, spec.url.c_str());
  // A window created hidden has started loading its page all the same, so a later show can find it
  // ready.
  if (spec.visible) gtk_widget_show(GTK_WIDGET(win));
  return {};
}

// The record's address is the data of every handler here, and forget disconnects by that same
// address. A handler connected with other data would outlive the record.
void GtkWindowHost::connect_signals(Window& w) {
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission), &w);
  g_signal_connect(w.view, "show-notification", G_CALLBACK(on_page_notification), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &w);
}

// Drops the record of a window that is being destroyed; no signal reaches it afterwards.
void GtkWindowHost::forget(Window& w) {
  // Has to come first, as it reads the geometry from the widget and the flags from the record.
  remember(w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  g_signal_handlers_disconnect_by_data(w.window, &w);
  // Frees the record; the caller's reference is dangling from here on.
  windows_.erase(w.spec.label);
}

// Destroys without asking the close handler. The state is in states_ by the time the record is
// gone, so saving afterwards still includes this window.
Status GtkWindowHost::destroy_window(const std::string& label) {
  return with_window<Status>(label, [&](Window& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    forget(w);
    gtk_widget_destroy(widget);
    save_states();
    return Status{};
  });
}

bool GtkWindowHost::has_window(const std::string& label) {
  // A bool cannot carry a failure, so the answer travels in a Result; a stopped host reads as
  // having no window.
  return on_ui<Result<bool>>([&]() -> Result<bool> { return find(label) != nullptr; }).value_or(false);
}

Status GtkWindowHost::show(const std::string& label) {
  return with_window<Status>(label, [](Window& w) {
    // A hidden window comes back where it was, not where the desktop would place it.
    if (w.hidden_at) gtk_window_move(w.window, w.hidden_at->x, w.hidden_at->y);
    // Used up once, so a position the user chooses afterwards is not overruled by a later show.
    w.hidden_at.reset();
    gtk_widget_show(GTK_WIDGET(w.window));
    return Status{};
  });
}

Status GtkWindowHost::hide(const std::string& label) {
  return with_window<Status>(label, [](Window& w) {
    // Guards against hiding twice: the second call would read the position of a window that is no
    // longer on screen, so the first one is kept.
    if (gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      Point at;
      gtk_window_get_position(w.window, &at.x, &at.y);
      w.hidden_at = at;
    }
    gtk_widget_hide(GTK_WIDGET(w.window));
    return Status{};
  });
}

Status GtkWindowHost::minimise(const std::string& label) {
  return with_window<Status>(label, [](Window& w) {
    gtk_window_iconify(w.window);
    return Status{};
  });
}

Status GtkWindowHost::unminimise(const std::string& label) {
  return with_window<Status>(label, [](Window& w) {
    gtk_window_deiconify(w.window);
    return Status{};
  });
}

Status GtkWindowHost::focus(const std::string& label) {
  return with_window<Status>(label, [](Window& w) -> Status {
    if (!gtk_widget_get_visible(GTK_WIDGET(w.window)))
      return fail(codes::kWindowOperationFailed, "focus: window hidden");
    // A real X server time lets the window manager grant the focus to a request that did
    // not come from an input event (the second start).
    guint32 time = GDK_CURRENT_TIME;
    // Null until the window has been realised. In that case, and on backends other than X11, the
    // time stays GDK_CURRENT_TIME.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      // The server time is read through a property change the window must listen for.
      gdk_window_set_events(gdk, static_cast<GdkEventMask>(gdk_window_get_events(gdk) | GDK_PROPERTY_CHANGE_MASK));
      time = gdk_x11_get_server_time(gdk);
    }
    gtk_window_present_with_time(w.window, time);
    return Status{};
  });
}

Result<bool> GtkWindowHost::is_visible(const std::string& label) {
  return with_window<Result<bool>>(
      label, [](Window& w) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0; });
}

Result<bool> GtkWindowHost::is_minimised(const std::string& label) {
  return with_window<Result<bool>>(label, [](Window& w) -> Result<bool> { return w.iconified; });
}

// The toolkit reports the change later through the window-state event, which keeps
// `fullscreen` current.
Status GtkWindowHost::set_fullscreen(const std::string& label, bool on) {
  return with_window<Status>(label, [&](Window& w) {
    if (on)
      gtk_window_fullscreen(w.window);
    else
      gtk_window_unfullscreen(w.window);
    return Status{};
  });
}

Result<bool> GtkWindowHost::is_fullscreen(const std::string& label) {
  return with_window<Result<bool>>(label, [](Window& w) -> Result<bool> { return w.fullscreen; });
}

Status GtkWindowHost::set_title(const std::string& label, const std::string& title) {
  return with_window<Status>(label, [&](Window& w) {
    gtk_window_set_title(w.window, title.c_str());
    return Status{};
  });
}

Status GtkWindowHost::set_zoom(const std::string& label, double zoom) {
  return with_window<Status>(label, [&](Window& w) {
    webkit_web_view_set_zoom_level(w.view, zoom);
    return Status{};
  });
}

void GtkWindowHost::paint_background(Window& w, const Rgba& background) {
  // GDK wants channels from 0 to 1: a byte of 51 becomes 0.2 and 255 becomes 1.
  GdkRGBA colour{background.r / 255.0, background.g / 255.0, background.b / 255.0, background.a / 255.0};
  webkit_web_view_set_background_color(w.view, &colour);
  // Until the view draws its first frame the window's own background shows: the same colour.
  gchar* colour_text = gdk_rgba_to_string(&colour);
  const std::string rule = "window { background-color: " + std::string(colour_text) + "; }";
  g_free(colour_text);
  // Loading replaces what the provider held, so a change of theme does not pile up rules.
  gtk_css_provider_load_from_data(w.background_css.get(), rule.c_str(), -1, nullptr);
}

// The theme is kept even for a window without a background, because it is part of the remembered
// state. Painting needs the CSS provider, which such a window does not have.
Status GtkWindowHost::set_page_theme(const std::string& label, const std::string& theme) {
  return with_window<Status>(label, [&](Window& w) {
    w.page_theme = theme;
    if (w.background_css.get()) paint_background(w, main_page_background(theme));
    return Status{};
  });
}

Status GtkWindowHost::set_icon(const std::string& label, const WindowIcon& icon) {
  // Checked before any work is queued. At most 4096 pixels a side keeps the casts below in range,
  // a row being 16384 bytes at most. A 16x16 icon must bring exactly 1024 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return fail(codes::kWindowOperationFailed, "icon size does not match its pixels");
  return with_window<Status>(label, [&](Window& w) {
    // Copies the pixels, so the pixbuf does not depend on the caller's icon. The pixbuf then holds
    // its own reference to the bytes, and ours can go.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon.width),
                                                     static_cast<int>(icon.height),
                                                     static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    if (!pixbuf.get()) return Status(fail(codes::kWindowOperationFailed, "icon"));
    gtk_window_set_icon(w.window, pixbuf.get());
    return Status{};
  });
}

// --- geometry ---

namespace {

// Toolkit geometry is in logical pixels and this factor turns it into physical ones. The floor of
// 1 keeps the divisions elsewhere from meeting a zero.
int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

// The frame's rectangle in logical pixels; the client area when there is no frame yet.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle r{};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // The GDK window does not exist before the widget is realised, and the frame is asked for only
  // while the window is visible.
  if (gdk && gtk_widget_get_visible(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk, &r);
    return r;
  }
  gtk_window_get_position(window, &r.x, &r.y);
  gtk_window_get_size(window, &r.width, &r.height);
  return r;
}

// 1300 by 658 at scale 2 gives 2600 by 1316. Negative values become 0 before the cast, which would
// otherwise wrap them to huge sizes.
Size physical(int width, int height, int scale) {
  return {static_cast<std::uint32_t>(std::max(0, width * scale)),
          static_cast<std::uint32_t>(std::max(0, height * scale))};
}

}  // namespace

Result<Size> GtkWindowHost::inner_size(const std::string& label) {
  return with_window<Result<Size>>(label, [](Window& w) -> Result<Size> {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return physical(width, height, scale_of(w.window));
  });
}

Result<Point> GtkWindowHost::outer_position(const std::string& label) {
  return with_window<Result<Point>>(label, [](Window& w) -> Result<Point> {
    GdkRectangle r = frame_of(w.window);
    int scale = scale_of(w.window);
    return Point{r.x * scale, r.y * scale};
  });
}

Result<Size> GtkWindowHost::outer_size(const std::string& label) {
  return with_window<Result<Size>>(label, [](Window& w) -> Result<Size> {
    GdkRectangle r = frame_of(w.window);
    return physical(r.width, r.height, scale_of(w.window));
  });
}

Status GtkWindowHost::set_inner_size(const std::string& label, LogicalSize size) {
  // NaN and infinity are refused here because the rounding below has no meaningful integer for
  // them; sizes under one pixel are refused too.
  if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1)
    return fail(codes::kWindowOperationFailed, "invalid size");
  return with_window<Status>(label, [&](Window& w) {
    // The cap keeps the value within an int. Halves round up, so 1280.5 becomes 1281.
    const int width = static_cast<int>(std::lround(std::min(size.width, 100000.0)));
    const int height = static_cast<int>(std::lround(std::min(size.height, 100000.0)));
    // A window the user may not resize takes the size its content asks for.
    if (!gtk_window_get_resizable(w.window)) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    // The toolkit keeps the window at or above its minimum size.
    gtk_window_resize(w.window, width, height);
    // Kept for center, which may be called before the new size has been confirmed.
    w.requested_size = std::pair{width, height};
    return Status{};
  });
}

Status GtkWindowHost::set_outer_position(const std::string& label, Point position) {
  return with_window<Status>(label, [&](Window& w) {
    int scale = scale_of(w.window);
    // Whole-number division: at scale 2, x 101 becomes 50 and reads back as 100.
    Point at{position.x / scale, position.y / scale};
    gtk_window_move(w.window, at.x, at.y);
    // A hidden window shows where it was last put, not where it was hidden.
    if (w.hidden_at) w.hidden_at = at;
    return Status{};
  });
}

// Returns a pointer the display owns, possibly null. Before the window is realised, the middle of
// its rectangle decides: 800 by 600 placed at 100,100 is looked up at 500,400.
GdkMonitor* GtkWindowHost::monitor_of(const Window& w) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (gdk) return gdk_display_get_monitor_at_window(display, gdk);
  GdkRectangle r = frame_of(w.window);
  return gdk_display_get_monitor_at_point(display, r.x + r.width / 2, r.y + r.height / 2);
}

Status GtkWindowHost::center(const std::string& label) {
  return with_window<Status>(label, [&](Window& w) -> Status {
    GdkMonitor* monitor = monitor_of(w);
    if (!monitor) return fail(codes::kWindowOperationFailed, "window is on no monitor");
    GdkRectangle area{};
    // The work area leaves out panels and docks, so the window is centred in the space it can
    // really use.
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle frame = frame_of(w.window);
    const int shown_width = gtk_widget_get_allocated_width(GTK_WIDGET(w.window));
    const int shown_height = gtk_widget_get_allocated_height(GTK_WIDGET(w.window));
    // A size of 1 is what GTK reports before the first layout; subtracting it would take nearly
    // the whole frame for decoration.
    if (w.requested_size && shown_width > 1 && shown_height > 1) {
      // Centre the size the window is about to have: the requested content plus the frame's
      // decorations around what is shown now.
      frame.width = w.requested_size->first + std::max(0, frame.width - shown_width);
      frame.height = w.requested_size->second + std::max(0, frame.height - shown_height);
    }
    // gtk_window_move places the frame's corner, so centre the frame.
    Point at{area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2};
    gtk_window_move(w.window, at.x, at.y);
    // The window is hidden, so show has to bring it back at the centre instead of its old place.
    if (w.hidden_at) w.hidden_at = at;
    return Status{};
  });
}

namespace {

// GDK gives both rectangles in logical pixels. At scale 2 a monitor starting at x 1920 is reported
// at 3840, in the same physical pixels as the window positions.
MonitorInfo info_of(GdkMonitor* monitor) {
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle whole{}, work{};
  gdk_monitor_get_geometry(monitor, &whole);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  info.position = {whole.x * scale, whole.y * scale};
  info.size = physical(whole.width, whole.height, scale);
  info.work_position = {work.x * scale, work.y * scale};
  info.work_size = physical(work.width, work.height, scale);
  info.scale = scale;
  return info;
}

// The toolkit's one scale for the whole screen (X11 scales every monitor alike).
int screen_scale(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // The first monitor serves when none is named primary; with no monitor at all the scale is 1.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

}  // namespace

Result<std::optional<MonitorInfo>> GtkWindowHost::current_monitor(const std::string& label) {
  using R = Result<std::optional<MonitorInfo>>;
  return with_window<R>(label, [&](Window& w) -> R {
    GdkMonitor* monitor = monitor_of(w);
    // Being on no monitor is an answer, not a failure; errors are left for an unknown window or a
    // stopped host.
    if (!monitor) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(info_of(monitor));
  });
}

Result<std::optional<MonitorInfo>> GtkWindowHost::monitor_at(Point point) {
  using R = Result<std::optional<MonitorInfo>>;
  return on_ui<R>([&]() -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::optional<MonitorInfo>();
    int scale = screen_scale(display);
    // Monitor rectangles are logical, so the physical point is scaled down before it is compared.
    int x = point.x / scale, y = point.y / scale;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle r{};
      gdk_monitor_get_geometry(monitor, &r);
      // Right and bottom edges are exclusive: with two monitors of width 1920 side by side, x 1920
      // belongs to the second one alone.
      if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height)
        return std::optional<MonitorInfo>(info_of(monitor));
    }
    // A point outside all monitors, such as a saved position on a screen since unplugged, gets the
    // primary one.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // X11 may name no primary monitor; the first one stands in.
    if (!primary && count > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(info_of(primary));
  });
}

std::optional<Point> GtkWindowHost::pointer_position() {
  using R = Result<std::optional<Point>>;
  auto answer = on_ui<R>([&]() -> R {
    GdkDisplay* display = gdk_display_get_default();
    // Only X11 tells where the pointer is outside our own windows.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::optional<Point>();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::optional<Point>();
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Device positions are logical; the result is physical like the rest of the interface.
    int scale = screen_scale(display);
    return std::optional<Point>(Point{x * scale, y * scale});
  });
  // A failure and an unknown position look the same to the caller.
  return answer ? *answer : std::nullopt;
}

// --- window state ---

WindowState GtkWindowHost::state_of(const Window& w) const {
  WindowState s;
  // The last ordinary geometry is preferred, so a maximised window is saved with the size it
  // returns to and not with that of the screen.
  if (w.normal) {
    s = *w.normal;
  } else {
    gtk_window_get_position(w.window, &s.x, &s.y);
    gtk_window_get_size(w.window, &s.width, &s.height);
  }
  // The toolkit's position of a hidden window need not be where it was seen last, so the stored
  // one replaces it.
  if (w.hidden_at && !w.normal) {
    s.x = w.hidden_at->x;
    s.y = w.hidden_at->y;
  }
  s.maximized = w.maximized;
  s.fullscreen = w.fullscreen;
  // Decoration is asked from GTK, as the record has no field of its own for it.
  s.decorated = gtk_window_get_decorated(w.window);
  s.theme = w.page_theme;
  return s;
}

// Updates memory only; save_states writes the file. Windows that do not ask to be remembered leave
// no entry.
void GtkWindowHost::remember(const Window& w) {
  if (w.spec.remember_state) states_[w.spec.label] = state_of(w);
}

// Refreshes the entries of all open windows that are remembered and writes the whole table,
// entries of closed windows included.
void GtkWindowHost::save_states() {
  bool any = false;
  for (const auto& [label, w] : windows_) {
    if (!w->spec.remember_state) continue;
    remember(*w);
    any = true;
  }
  // With nothing to remember, neither the folder nor the file is created.
  if (!any && states_.empty()) return;
  std::error_code ec;
  // The error is not looked at here: if the folder is missing, the save below fails and is logged.
  std::filesystem::create_directories(config_.data_dir, ec);
  auto saved = save_window_states(window_state_path(config_.data_dir), states_, config_.write_file);
  if (!saved) spdlog::warn("window state not saved: {}", saved.error().text());
}

// --- signals ---

gboolean GtkWindowHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkWindowHost* host = w->host;
  // Copied because the handler may destroy the window, after which w is no longer valid.
  std::string label = w->spec.label;
  bool allow = !host->close_handler_ || host->close_handler_(label);
  // TRUE stops GTK's default handling, which would destroy the window. It stays open, or hidden if
  // the handler hid it.
  if (!allow) return TRUE;
  // The handler may have destroyed the window itself.
  if (Window* still = host->find(label)) {
    // Done before FALSE lets GTK destroy the widget, so on_destroy is already disconnected when
    // that happens.
    host->forget(*still);
    host->save_states();
  }
  return FALSE;
}

// Reached when something other than destroy_window, on_delete or the destructor destroys the
// widget, as those three disconnect this handler first.
void GtkWindowHost::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->host->forget(*w);
}

gboolean GtkWindowHost::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Sizes reported while maximised, full screen or iconified are skipped, so the ordinary geometry
  // is not overwritten.
  if (!w->maximized && !w->fullscreen && !w->iconified) {
    WindowState s;
    gtk_window_get_position(w->window, &s.x, &s.y);
    gtk_window_get_size(w->window, &s.width, &s.height);
    w->normal = s;
  }
  // FALSE lets GTK handle the event too; it needs it to lay out the window.
  return FALSE;
}

gboolean GtkWindowHost::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The event carries the complete new state as bits, so each flag is set or cleared from it
  // without comparing with the old one.
  w->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean GtkWindowHost::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Runs within the GTK event and receives the record's own label.
  if (w->host->focus_handler_) w->host->focus_handler_(w->spec.label, true);
  return FALSE;
}

gboolean GtkWindowHost::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->host->focus_handler_) w->host->focus_handler_(w->spec.label, false);
  return FALSE;
}

// Decides both what a view may show and where it may go. Responses are judged by their media type;
// navigations and requests for new windows are turned into a toolkit-neutral request for
// decide_navigation. TRUE tells WebKit that the decision was made here, so each path must use or
// ignore it.
gboolean GtkWindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download: refuse it.
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationRequest request;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.uri = uri ? uri : "";
  request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Tells a click on a link from a navigation started by script or by a reload.
  request.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.mouse_button = webkit_navigation_action_get_mouse_button(action);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  // GDK packs the modifier keys into one bit mask, and converting to bool gives true for any bit
  // that matches.
  request.ctrl = modifiers & GDK_CONTROL_MASK;
  request.shift = modifiers & GDK_SHIFT_MASK;
  request.alt = modifiers & GDK_MOD1_MASK;
  // X11 usually reports the Super key as MOD4, so all three bits are accepted.
  request.super = modifiers & (GDK_SUPER_MASK | GDK_MOD4_MASK | GDK_META_MASK);

  switch (decide_navigation(request, w->host->config_.app_origin)) {
    case NavigationDecision::allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::open_externally:
      // The view stays on its page while the address goes to another program.
      webkit_policy_decision_ignore(decision);
      if (w->host->config_.open_externally) {
        w->host->config_.open_externally(request.uri);
      } else {
        // Starts the desktop's default program without waiting; no callback is given, so a failure
        // is not reported.
        g_app_info_launch_default_for_uri_async(request.uri.c_str(), nullptr, nullptr, nullptr, nullptr);
      }
      break;
    case NavigationDecision::refuse:
      // Logged because nothing visible happens in the window.
      spdlog::info("view {}: navigation to {} refused", w->spec.label, request.uri);
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// Allows a request when three things hold: the view's page has the application's origin, a policy
// is configured and the policy agrees. The tests run in that order, so the policy is not asked
// about foreign pages, and without a policy everything is denied.
gboolean GtkWindowHost::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  PermissionRequest asked{w->spec.label, permission_kind(request), origin_of_uri(uri)};
  bool ours = uri && same_origin(uri, w->host->config_.app_origin);
  const auto& policy = w->host->config_.permission_policy;
  if (ours && policy && policy(asked))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean GtkWindowHost::on_page_notification(WebKitWebView*, WebKitNotification*, gpointer) {
  // The back end shows notifications itself; pages may not.
  return TRUE;
}

void GtkWindowHost::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Only logged: the window and its record stay, and the page is not loaded again here.
  spdlog::error("view {}: web process ended ({})", w->spec.label,
                reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other reason");
}

// --- dialogs and notifications ---

GtkWindow* GtkWindowHost::parent_of(const std::string& label) {
  // An empty or unknown label gives no parent, and the dialog then stands on its own. Dialog tasks
  // call this on the UI thread, where the lookup needs no lock.
  Window* w = label.empty() ? nullptr : find(label);
  return w ? w->window : nullptr;
}

void GtkWindowHost::message_dialog(MessageDialog dialog, MessageAnswer answer) {
  // Ensures one answer for each dialog. A button press answers first; destroying the box then
  // tries to answer again with a dismissal, which the flag turns into nothing. The dialog owns
  // this object through its data and deletes it at its end.
  struct Pending {
    MessageAnswer answer;
    std::size_t buttons;
    bool answered = false;
    void give(std::optional<std::size_t> chosen) {
      if (answered) return;
      answered = true;
      answer(chosen);
    }
  };
  enqueue([this, dialog = std::move(dialog), answer = std::move(answer)](bool run) mutable {
    // The host has stopped, so no dialog can be shown; the asker still hears that it was
    // dismissed.
    if (!run) return answer(std::nullopt);
    GtkWindow* parent = parent_of(dialog.parent);
    GtkWidget* box = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | (parent ? GTK_DIALOG_MODAL : 0)),
        message_type(dialog.level), GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    // A dialog without buttons could not be answered, so it gets one; pressing it answers index 0.
    if (dialog.buttons.empty()) dialog.buttons.push_back("OK");
    // The button's index is its response id. GTK's own responses, such as closing the dialog by
    // its frame, are negative and cannot be mistaken for a button.
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons[i].c_str(), static_cast<int>(i));
    if (dialog.default_button && *dialog.default_button < dialog.buttons.size())
      gtk_dialog_set_default_response(GTK_DIALOG(box), static_cast<int>(*dialog.default_button));

    // The count is taken after the fallback button was added, so that button is a valid answer as
    // well.
    auto* pending = new Pending{std::move(answer), dialog.buttons.size()};
    // Destroyed without an answer (its owner went away): dismissed.
    g_object_set_data_full(G_OBJECT(box), "wc-answer", pending, [](gpointer p) {
      auto* pending = static_cast<Pending*>(p);
      pending->give(std::nullopt);
      delete pending;
    });
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
                       auto* pending = static_cast<Pending*>(p);
                       if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons)
                         pending->give(static_cast<std::size_t>(response));
                       else
                         pending->give(std::nullopt);
                       // Destroying the box frees the pending answer, so it has to be the last
                       // step here.
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(box);
  });
}

// Queues the dialog and returns; the answer comes later on the UI thread, with an empty list for a
// dismissal or a stopped host. The native chooser is no widget and is not freed by its parent, so
// the response handler releases it.
void GtkWindowHost::show_file_dialog(GtkFileChooserAction action, FileDialog dialog, FilesAnswer answer) {
  enqueue([this, action, dialog = std::move(dialog), answer = std::move(answer)](bool run) mutable {
    if (!run) return answer({});
    bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(dialog.title.c_str(), parent_of(dialog.parent), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!save && dialog.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    for (const auto& f : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // A lone "*" accepts all files. Other extensions are added in the given and the upper-case
        // form, because patterns are case-sensitive: "flac" matches *.flac and *.FLAC but not
        // *.Flac.
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_filter_add_pattern(filter, ("*." + upper(ext)).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (dialog.default_path) {
      std::error_code ec;
      const auto& p = *dialog.default_path;
      // An existing folder is where the dialog opens. A save path is split, so /music/mix.m3u
      // opens /music with mix.m3u as the proposed name. An open dialog selects the file itself.
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else if (save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
    // Lives on the heap because the signal carries a plain pointer; the response handler takes it
    // over in a unique_ptr and frees it.
    auto* pending = new FilesAnswer(std::move(answer));
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer p) {
                       std::unique_ptr<FilesAnswer> answer(static_cast<FilesAnswer*>(p));
                       std::vector<std::filesystem::path> chosen;
                       // Cancelling and closing leave the list empty, which the callback reads as
                       // dismissed.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // The list and each name in it belong to the caller: names are freed
                         // while they are copied, the list after the loop.
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* n = names; n; n = n->next) {
                           chosen.emplace_back(static_cast<char*>(n->data));
                           g_free(n->data);
                         }
                         g_slist_free(names);
                       }
                       (*answer)(std::move(chosen));
                       // Drops the reference from the creation, which ends the dialog; it is done
                       // after the names were read.
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  });
}

// A request for a folder uses the same path with another action, and several items can be chosen
// in either case.
void GtkWindowHost::open_file_dialog(FileDialog dialog, FilesAnswer answer) {
  show_file_dialog(dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                   std::move(dialog), std::move(answer));
}

void GtkWindowHost::save_file_dialog(FileDialog dialog, FilesAnswer answer) {
  show_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(dialog), std::move(answer));
}

// Runs on the calling thread instead of going through the queue. The library is initialised at the
// first notification, and the outcome of that one attempt holds for the rest of the program.
Status GtkWindowHost::notify(const DesktopNotification& notification) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = notify_init(std::string(kProductName).c_str()); });
  if (!ready) return fail(codes::kNotificationFailed, "notification service unavailable");
  // The reference is released on return; what the desktop already shows does not depend on it. An
  // empty icon is passed as null, meaning none.
  GRef<NotifyNotification> n(notify_notification_new(
      notification.title.c_str(), notification.body.c_str(),
      notification.icon.empty() ? nullptr : notification.icon.c_str()));
  GErrorText error;
  if (!notify_notification_show(n.get(), &error.error)) return fail(codes::kNotificationFailed, error.text());
  return {};
}

std::optional<std::string> GtkWindowHost::clipboard_text() {
  if (on_ui_thread()) return std::nullopt;  // the answer needs the UI loop this thread would block
  // Shared, because the caller may give up after two seconds while the clipboard's owner answers
  // later; the late answer then still finds a promise to fill.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  post([answer] {
    // The C callback takes one plain pointer, so a heap copy of the shared pointer travels through
    // it and is deleted by the callback.
    auto* holder = new std::shared_ptr<std::promise<std::optional<std::string>>>(answer);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> owned(
              static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
          (*owned)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
        },
        holder);
  });
  // A loop that has ended never answers.
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

// Call it on the thread that will run the loop, as the host takes the constructing thread for its
// UI thread. Each call builds a new host, while the setup of the process is done once.
Result<std::unique_ptr<WindowHost>> open_gtk_window_host(GtkHostConfig config) {
  // X11 (XWayland under Wayland) lets the application place its windows; the process
  // environment is left alone so that programs it starts see the user's own choice.
  static std::once_flag once;
  std::call_once(once, [] {
    // Has to come before GTK is initialised. X11 is tried first and "*" allows any other backend
    // after it.
    gdk_set_allowed_backends("x11,*");
    g_set_prgname("wavecask");
    g_set_application_name(std::string(kProductName).c_str());
  });
  // Reports a missing display as a failure, where plain gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return fail(codes::kDisplayUnavailable);
  return std::unique_ptr<WindowHost>(new GtkWindowHost(std::move(config)));
}

}  // namespace wc::shell
