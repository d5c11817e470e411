// The GTK window host on a private Xvfb display (skipped where Xvfb is not installed).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/codes.hpp"
#include "shell/gtk/gtk_window_host.hpp"
#include "testing/own_server.hpp"
#include "testing/temp_root.hpp"

// POSIX leaves this declaration to the program; launch passes it on so that Xvfb inherits our
// environment.
extern char** environ;

namespace {

using namespace wc::shell;

// An X server of our own: -displayfd makes it pick a free display and tell us which. One that
// dies of a signal before it tells starts again (testing/own_server.hpp).
class Xvfb {
 public:
  // Stores the pid only after a launch that told its display. Failed launches have already reaped
  // their own child, so the destructor has nothing to do for them.
  bool start() {
    auto started = wc::testing::ServerStarts("Xvfb").start<pid_t>([this] { return launch(); });
    if (!started) return false;
    pid_ = *started;
    return true;
  }

  ~Xvfb() {
    // Zero means nothing was started; kill with pid 0 would signal the test's whole process group.
    // The wait after the signal collects the child so that no zombie stays.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  // Starts one Xvfb and reads its display number from a pipe up to the newline. On success the
  // child keeps running and its pid is returned. On failure the child is reaped, and a signal that
  // killed it is passed on, so that ServerStarts can tell a crash from other failures.
  std::expected<pid_t, wc::testing::FailedStart> launch() {
    int fds[2];
    if (::pipe(fds) != 0) return std::unexpected(wc::testing::FailedStart{.text = "no pipe"});
    // The child inherits the write end under the same number, so the argument can name it
    // directly.
    std::string fd_text = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24",
                          "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child has no use for the read end; without this it would inherit that too.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns the error number itself, so errno is not looked at.
    if (rc != 0) {
      ::close(fds[0]);
      return std::unexpected(wc::testing::FailedStart{.text = "Xvfb could not start"});
    }
    // Our copy of the write end is closed by now. If Xvfb dies, the read below therefore sees the
    // end of the pipe at once instead of waiting for the time limit.
    std::string display;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    bool silent = false;
    for (;;) {
      // The 20 seconds apply to each byte, not to the whole number. Zero means the time ran out; a
      // negative result is an error and also ends the loop.
      int ready = ::poll(&p, 1, 20'000);
      if (ready == 0) silent = true;
      // Reads byte by byte to stop exactly at the newline: "99\n" leaves "99" in display.
      if (ready <= 0 || ::read(fds[0], &c, 1) != 1 || c == '\n') break;
      display.push_back(c);
    }
    ::close(fds[0]);
    if (display.empty()) {
      // A server still silent is ended here, which is no death of its own.
      if (silent) ::kill(pid, SIGKILL);
      // The child is collected on every path without a display; a silent one was killed just
      // before, so this wait ends.
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A silent server died of our own SIGKILL, so its signal is reported as 0. One that crashed
      // with a segmentation fault by itself reports 11.
      return std::unexpected(wc::testing::FailedStart{
          .term_signal = !silent && WIFSIGNALED(status) ? WTERMSIG(status) : 0, .text = "Xvfb told no display"});
    }
    // Has to happen before the toolkit opens a display, which is why the suite starts Xvfb before
    // any host. Number "99" becomes ":99". Without WAYLAND_DISPLAY the toolkit cannot choose the
    // desktop's own Wayland session instead.
    setenv("DISPLAY", (":" + display).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return pid;
  }

  pid_t pid_ = 0;
};

// Lets the loop work until `done` holds; the limit only keeps a broken run from hanging.
template <class F>
bool pump_until(F done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // FALSE makes the call return at once when nothing is pending, so the condition and the limit
    // are checked again even on an idle loop. The short sleep keeps that from using a whole core.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Searches all top-level windows, hidden ones included. The returned pointer is borrowed and ends
// with its window, so callers look it up again each time. If titles repeat, the last match wins;
// no match gives null.
GtkWindow* toplevel_titled(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    // A window without a title gives null here, which must not reach the string comparison.
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::string_view(t) == title) found = GTK_WINDOW(l->data);
  }
  // Frees the list nodes only; the windows belong to the toolkit.
  g_list_free(all);
  return found;
}

// A real primary-button click (a script's click() is no user gesture and may open nothing).
void click_at(GtkWidget* widget, double x, double y, guint modifiers = 0) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  // A click needs both press and release, and the motion before them brings the pointer to the
  // spot first, as a hand would.
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // The event owns a reference to its window, and gdk_event_free gives it up. Without the
      // extra reference here the widget's window would lose one with every event.
      e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      e->motion.x = x;
      e->motion.y = y;
      e->motion.time = GDK_CURRENT_TIME;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      e->button.x = x;
      e->button.y = y;
      e->button.button = 1;
      // Carries held keys such as GDK_CONTROL_MASK, which changes what a click on a link means.
      e->button.state = modifiers;
      e->button.time = GDK_CURRENT_TIME;
    }
    gdk_event_set_device(e, pointer);
    // Delivers the event straight to the widget without the X server, so the coordinates are the
    // widget's own and window stacking plays no part.
    gtk_widget_event(widget, e);
    gdk_event_free(e);
  }
}

// The text of what the page shows at (x, y): empty until the web process has laid the page out
// at the view's size, before which a click there reaches nothing.
std::string text_at(WebKitWebView* view, int x, int y) {
  // The script's answer arrives later through the loop, so this local is handed to the callback as
  // plain data and the function pumps the loop until done is set.
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  const std::string script =
      "document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) + ")?.textContent ?? ''";
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        // Finish gives null when the script failed. The text then stays empty, which callers treat
        // as not ready yet.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            answer->text = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        // Set on failure too, or the wait would run to its full limit.
        answer->done = true;
      },
      &answer);
  pump_until([&] { return answer.done; });
  return answer.text;
}

// What the view and the window around it paint where the page has not painted.
void expect_page_background(GtkWindow* window, Rgba page) {
  // A failed ASSERT leaves only this helper, not the test that called it, but it still marks the
  // test as failed.
  ASSERT_NE(window, nullptr);
  GdkRGBA view_colour{};
  // The cast relies on the web view being the window's direct child.
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))), &view_colour);
  GdkRGBA* window_colour = nullptr;
  // Hands out a newly allocated colour, which is why it is freed at the end.
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STATE_FLAG_NORMAL, "background-color",
                        &window_colour, nullptr);
  ASSERT_NE(window_colour, nullptr);
  for (const GdkRGBA* painted : {&view_colour, window_colour}) {
    // GDK channels run from 0 to 1. Scaled by 255 they may differ by half a step, which allows for
    // rounding but not for a neighbouring colour value.
    EXPECT_NEAR(painted->red * 255, page.r, 0.5);
    EXPECT_NEAR(painted->green * 255, page.g, 0.5);
    EXPECT_NEAR(painted->blue * 255, page.b, 0.5);
    EXPECT_EQ(painted->alpha, 1.0);
  }
  gdk_rgba_free(window_colour);
}

// Gives each test its own host and data folder on one shared display. Calls on the host often take
// effect only when the main loop runs, so the tests pump until the expected state shows up rather
// than checking right after a call.
class GtkHost : public ::testing::Test {
 protected:
  // One display for the whole program: the toolkit stays bound to the first it opens.
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb;
    if (!xvfb_->start()) {
      // A null pointer is the mark for "no display", on which SetUp skips each test.
      delete xvfb_;
      xvfb_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << "Xvfb is not available";
    // Nothing has to listen at this address: the tests load about:blank or HTML text, and the
    // origin only tells which links belong to the application.
    auto opened = open_gtk_window_host({.app_origin = "http://127.0.0.1:9",
                                        .data_dir = root_.path(),
                                        .open_externally = [this](const std::string& uri) {
                                          opened_externally_.push_back(uri);
                                        }});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    host_ = std::move(*opened);
  }

  // A failed query gives an empty size, so a wait on it just goes on until the window is there.
  Size size() { return host_->inner_size("main").value_or(Size{}); }

  static inline Xvfb* xvfb_ = nullptr;
  // Declared before the host so that it is destroyed after it, and the folder exists for as long
  // as the host does.
  wc::testing::TempRoot root_;
  std::unique_ptr<WindowHost> host_;
  std::vector<std::string> opened_externally_;
};

TEST_F(GtkHost, FindsTheMonitorAtAPointAndThePointer) {
  auto holding = host_->monitor_at({100, 100});
  // Two levels: the outer value says that the call worked, the inner one that a monitor was found.
  ASSERT_TRUE(holding.has_value() && holding->has_value());
  EXPECT_EQ((*holding)->size, (Size{1920, 1080}));
  // Off every monitor: the primary one stands in.
  auto outside = host_->monitor_at({-5000, 9000});
  ASSERT_TRUE(outside.has_value() && outside->has_value());
  EXPECT_EQ((*outside)->position, (Point{0, 0}));

  auto pointer = host_->pointer_position();
  ASSERT_TRUE(pointer.has_value());
  EXPECT_TRUE(pointer->x >= 0 && pointer->x < 1920 && pointer->y >= 0 && pointer->y < 1080);
}

TEST_F(GtkHost, AHiddenWindowShowsWhereItWasLastPut) {
  WindowSpec panel{.label = "tray", .url = "about:blank", .width = 320, .height = 420, .center = false,
                   .resizable = false, .decorations = false, .visible = true};
  // The sizes and positions are awaited because the X server confirms them later.
  ASSERT_TRUE(host_->create_window(panel).has_value());
  // Not resizable by the user, yet sized by the program.
  ASSERT_TRUE(pump_until([&] { return host_->inner_size("tray").value_or(Size{}) == Size{320, 420}; }))
      << host_->inner_size("tray").value_or(Size{}).width << "x" << host_->inner_size("tray").value_or(Size{}).height;
  ASSERT_TRUE(host_->set_inner_size("tray", {160, 300}).has_value());
  ASSERT_TRUE(pump_until([&] { return host_->inner_size("tray").value_or(Size{}) == Size{160, 300}; }))
      << host_->inner_size("tray").value_or(Size{}).width << "x" << host_->inner_size("tray").value_or(Size{}).height;
  ASSERT_TRUE(host_->set_outer_position("tray", {100, 100}).has_value());
  ASSERT_TRUE(pump_until([&] { return host_->outer_position("tray").value_or(Point{}) == Point{100, 100}; }));
  ASSERT_TRUE(host_->hide("tray").has_value());
  // Moved while hidden: the window must come back at 1500, 600 and not at the 100, 100 where it
  // was last seen.
  ASSERT_TRUE(host_->set_outer_position("tray", {1500, 600}).has_value());
  ASSERT_TRUE(host_->show("tray").has_value());
  ASSERT_TRUE(pump_until([&] { return host_->outer_position("tray").value_or(Point{}) == Point{1500, 600}; }))
      << host_->outer_position("tray").value_or(Point{}).x;
}

TEST_F(GtkHost, MainWindowOpensCentredAtItsSizeAndKeepsItsMinimum) {
  ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
  ASSERT_TRUE(pump_until([&] { return size() == Size{1060, 700}; })) << size().width << "x" << size().height;
  // Centred on 1920x1080: (1920 - 1060) / 2 is 430 and (1080 - 700) / 2 is 190.
  ASSERT_TRUE(pump_until([&] { return host_->outer_position("main").value_or(Point{}) == Point{430, 190}; }));

  auto monitor = host_->current_monitor("main");
  ASSERT_TRUE(monitor.has_value() && monitor->has_value());
  EXPECT_EQ((*monitor)->size, (Size{1920, 1080}));
  EXPECT_EQ((*monitor)->scale, 1.0);

  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
  // The view, and the window around it until the view first draws, paint the page's
  // background before the page's first frame, not white or the theme's grey.
  expect_page_background(toplevel_titled("Wavecask Studio"), kMainPageBackground);

  ASSERT_TRUE(host_->set_inner_size("main", {100, 100}).has_value());
  // Waits for any change rather than for the minimum itself, so that a wrong result fails at once
  // with the size it reached. The request of 100x100 is raised to 780x520.
  ASSERT_TRUE(pump_until([&] { return size() != Size{1060, 700}; }));
  EXPECT_EQ(size(), (Size{780, 520}));

  ASSERT_TRUE(host_->hide("main").has_value());
  EXPECT_FALSE(host_->is_visible("main").value());
  // A hidden window cannot take the focus, and the host reports that as an error.
  EXPECT_FALSE(host_->focus("main").has_value());
  ASSERT_TRUE(host_->show("main").has_value());
  EXPECT_TRUE(host_->focus("main").has_value());
  // An icon needs four bytes for each pixel: 2 x 2 x 4 is 16, so 15 bytes are refused.
  EXPECT_TRUE(host_->set_icon("main", {2, 2, std::vector<std::uint8_t>(16, 200)}).has_value());
  EXPECT_FALSE(host_->set_icon("main", {2, 2, std::vector<std::uint8_t>(15, 200)}).has_value());

  // quit may come before run; the request is kept, and run then returns with its code.
  host_->quit(0);
  EXPECT_EQ(host_->run(), 0);
  // Leaving the loop saves the main window's state.
  auto states = read_window_states(window_state_path(root_.path()));
  ASSERT_TRUE(states.contains("main"));
  // The saved width is the one the window really had, not the 100 that was asked for.
  EXPECT_EQ(states["main"].width, 780);
}

// A user of the light theme never sees the dark background: the window remembers the theme
// its page last published and starts in it.
TEST_F(GtkHost, TheMainWindowStartsInThePagesLastTheme) {
  // The file has to be in place before the host under test opens, so the one from SetUp is ended
  // first and another is opened after the write.
  host_.reset();
  ASSERT_TRUE(save_window_states(window_state_path(root_.path()),
                                 {{"main", WindowState{10, 20, 1060, 700, false, false, true, "light"}}})
                  .has_value());
  auto opened = open_gtk_window_host({.app_origin = "http://127.0.0.1:9", .data_dir = root_.path()});
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  host_ = std::move(*opened);
  ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
  expect_page_background(toplevel_titled("Wavecask Studio"), kMainPageLightBackground);

  // A new theme recolours the open window without pumping the loop, and is saved when the loop
  // ends.
  ASSERT_TRUE(host_->set_page_theme("main", "dark").has_value());
  expect_page_background(toplevel_titled("Wavecask Studio"), kMainPageBackground);
  host_->quit(0);
  EXPECT_EQ(host_->run(), 0);
  EXPECT_EQ(read_window_states(window_state_path(root_.path()))["main"].theme, "dark");
}

TEST_F(GtkHost, MessageDialogAnswersWithTheChosenButtonOrNone) {
  ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
  std::vector<std::optional<std::size_t>> answers;
  // The call returns at once and the answer comes through the callback while the loop runs, so
  // answers must outlive both dialogs.
  auto ask = [&] {
    host_->message_dialog({.parent = "main", .level = DialogLevel::warning, .title = "Quit?",
                           .text = "Recordings are running.", .buttons = {"Quit", "Cancel"}},
                          [&](std::optional<std::size_t> a) { answers.push_back(a); });
  };
  ask();
  ASSERT_TRUE(pump_until([&] { return toplevel_titled("Quit?") != nullptr; }));
  // The response is the index into buttons, so 0 is "Quit".
  gtk_dialog_response(GTK_DIALOG(toplevel_titled("Quit?")), 0);
  ASSERT_TRUE(pump_until([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], std::optional<std::size_t>(0));

  // A dialog whose owner goes away counts as dismissed.
  ask();
  ASSERT_TRUE(pump_until([&] { return toplevel_titled("Quit?") != nullptr; }));
  ASSERT_TRUE(host_->destroy_window("main").has_value());
  // The callback still runs when the parent is destroyed, so whoever asked is not left waiting. No
  // value keeps this apart from button 0.
  ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1], std::nullopt);
  host_->quit(0);
  host_->run();
}

TEST_F(GtkHost, CloseIsTheApplicationsDecisionAndTheSizeIsRemembered) {
  ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
  ASSERT_TRUE(pump_until([&] { return size() == Size{1060, 700}; }));
  ASSERT_TRUE(host_->set_inner_size("main", {900, 640}).has_value());
  ASSERT_TRUE(pump_until([&] { return size() == Size{900, 640}; }));

  int asked = 0;
  bool allow = false;
  // The return value decides: false leaves the window open and visible, true lets it close.
  host_->set_close_handler([&](const std::string& label) {
    EXPECT_EQ(label, "main");
    ++asked;
    return allow;
  });
  // gtk_window_close only queues the request for a later turn of the loop, so the handler has not
  // run yet when it returns.
  gtk_window_close(toplevel_titled("Wavecask Studio"));
  ASSERT_TRUE(pump_until([&] { return asked == 1; }));
  EXPECT_TRUE(host_->has_window("main"));
  EXPECT_TRUE(host_->is_visible("main").value_or(false));

  allow = true;
  gtk_window_close(toplevel_titled("Wavecask Studio"));
  ASSERT_TRUE(pump_until([&] { return !host_->has_window("main"); }));
  // Read while the loop has not ended: closing the window alone already saves its state.
  auto states = read_window_states(window_state_path(root_.path()));
  ASSERT_TRUE(states.contains("main"));
  EXPECT_EQ(states["main"].width, 900);
  EXPECT_EQ(states["main"].height, 640);

  // The next main window comes back at the remembered size.
  ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
  ASSERT_TRUE(pump_until([&] { return size() == Size{900, 640}; })) << size().width << "x" << size().height;
  host_->quit(0);
  EXPECT_EQ(host_->run(), 0);
}

TEST_F(GtkHost, OtherThreadsWaitForTheUiThreadAndAreReleasedAtTheEnd) {
  ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
  std::optional<wc::Result<bool>> seen;
  // The worker's call is served by the loop, so run has to start before the join; joining first
  // would leave both threads waiting for each other.
  std::thread worker([&] {
    seen = host_->is_visible("main");
    host_->quit(7);
  });
  EXPECT_EQ(host_->run(), 7);
  worker.join();
  // Read only after the join, which makes the worker's write to seen visible here.
  ASSERT_TRUE(seen && seen->has_value());
  EXPECT_TRUE(**seen);

  // After the loop, a waiting call fails instead of hanging.
  std::thread late([&] { seen = host_->is_visible("main"); });
  // No loop is running now, so this join returns only because the call gives up with an error.
  late.join();
  ASSERT_FALSE(seen->has_value());
  EXPECT_EQ(seen->error().code, codes::kWindowHostStopped);
}

TEST_F(GtkHost, WorkPostedByPostedWorkWaitsUntilTheLoopHasHandledWhatArrivedMeanwhile) {
  // Guards against running newly posted work in the same turn: a chain of such posts could then
  // hold back the windows' input for as long as it goes on.
  std::vector<std::string> order;
  host_->post([&] {
    order.push_back("first");
    // The windows' input comes through sources of this priority; this one arrives meanwhile.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          static_cast<std::vector<std::string>*>(data)->push_back("input");
          return G_SOURCE_REMOVE;
        },
        &order, nullptr);
    // Posted after the input source, and must not overtake it: the expected order is first, input,
    // second.
    host_->post([&] {
      order.push_back("second");
      host_->quit(0);
    });
  });
  EXPECT_EQ(host_->run(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "input", "second"}));
}

TEST_F(GtkHost, ViewsStayOnTheApplicationsOrigin) {
  ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel_titled("Wavecask Studio"))));
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  // The base address makes the text count as a page of the application's origin without a server.
  // With no margin and 100 pixels for each link, y 50 hits the first and y 150 the second.
  webkit_web_view_load_html(view,
                            "<body style='margin:0'>"
                            "<a href='https://example.org/new' target=_blank style='display:block;height:100px'>a</a>"
                            "<a href='https://example.org/same' style='display:block;height:100px'>b</a>",
                            "http://127.0.0.1:9/index.html");
  ASSERT_TRUE(pump_until([&] { return loaded; }));
  // A load can finish before the page is laid out at the view's size (on a busy machine).
  ASSERT_TRUE(pump_until([&] { return text_at(view, 50, 50) == "a" && text_at(view, 50, 150) == "b"; }));
  click_at(GTK_WIDGET(view), 50, 50);
  // A link that wants a new window opens none here; its address goes to the callback instead.
  ASSERT_TRUE(pump_until([&] { return !opened_externally_.empty(); }));
  EXPECT_EQ(opened_externally_, (std::vector<std::string>{"https://example.org/new"}));

  click_at(GTK_WIDGET(view), 50, 150);  // refused: the view stays where it is
  // With Control held, the same link is handed to the callback instead of being refused.
  click_at(GTK_WIDGET(view), 50, 150, GDK_CONTROL_MASK);
  ASSERT_TRUE(pump_until([&] { return opened_externally_.size() == 2; }));
  EXPECT_EQ(opened_externally_[1], "https://example.org/same");
  // Neither click on the second link moved the view away from its page.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "http://127.0.0.1:9/index.html");
  host_->quit(0);
  host_->run();
}

// Compositing on a software GL costs the web process about a hundred megabytes: without a
// GPU render node the pages are drawn on the CPU; with one the engine keeps its default.
TEST_F(GtkHost, PagesAreComposedOnTheGpuOnlyWhereThereIsOne) {
  struct Case {
    const char* what;
    std::vector<std::string> nodes;  // empty names: no folder at all
    WebKitHardwareAccelerationPolicy policy;
  };
  const Case cases[] = {
      {"no folder", {}, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"a display card without a render node", {"card0"}, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {"a render node", {"card0", "renderD128"}, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder (dri0, dri1, dri2), so no node from an earlier case is found.
    // For the first case it is never created.
    const auto nodes = root_.path() / ("dri" + std::to_string(n++));
    if (!c.nodes.empty()) std::filesystem::create_directories(nodes);
    // Plain empty files are enough, so the cases run on a machine with no graphics card.
    for (const auto& name : c.nodes) wc::testing::write_file(nodes / name, "");
    // The render nodes are an option of opening, so each case needs a new host.
    host_.reset();
    auto opened = open_gtk_window_host({.app_origin = "http://127.0.0.1:9", .data_dir = root_.path(), .render_nodes = nodes});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    host_ = std::move(*opened);
    ASSERT_TRUE(host_->create_window(main_window_spec("about:blank")).has_value());
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel_titled("Wavecask Studio"))));
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)), c.policy);
    // Ends each host's loop before the next case replaces it.
    host_->quit(0);
    host_->run();
  }
}

}  // namespace
