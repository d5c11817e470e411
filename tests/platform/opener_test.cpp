// Handing paths to the desktop: the reveal rule with fake actions, detached starts, and the
// file manager call on a private message bus with a fake file manager.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/opener.hpp"
#include "testing/private_bus.hpp"
#include "testing/temp_root.hpp"

namespace wc::platform {
namespace {

namespace fs = std::filesystem;

// Stands in for the desktop and notes each action with its path, in order. The lambdas hold this,
// so a Recorded must stay in place for as long as the Desktop made from it is used.
struct Recorded {
  std::vector<std::string> actions;
  bool file_manager_answers = true;

  Desktop desktop() {
    return Desktop{
        .show_item =
            [this](const fs::path& p) -> Status {
          actions.push_back("show " + p.string());
          // The attempt is noted before it fails, so a test sees both the refused "show" and the
          // "open" that follows it.
          if (!file_manager_answers) return fail("DESKTOP_UNAVAILABLE");
          return {};
        },
        .open_folder =
            [this](const fs::path& p) -> Status {
          actions.push_back("open " + p.string());
          return {};
        },
    };
  }
};

TEST(RevealPath, SelectsFilesAndOpensTheParentOfEverythingElse) {
  wc::testing::TempRoot root;
  const fs::path dir = root.path() / "Music";
  const fs::path file = dir / "a b.mp3";
  wc::testing::write_file(file, "x");
  const std::string r = root.path().string();

  struct Case {
    fs::path path;
    bool file_manager_answers;
    std::vector<std::string> expected;
  };
  // Only an existing file is shown; when that fails, its folder is opened instead. A folder or a
  // missing file opens the parent. With a trailing slash, parent_path() of "Music/" would be
  // "Music" itself, yet the root folder is expected, so the slash must not count. The path "/" has
  // nothing above it: no action, and still a success.
  const Case cases[] = {
      {file, true, {"show " + file.string()}},
      {file, false, {"show " + file.string(), "open " + dir.string()}},
      {dir, true, {"open " + r}},
      {dir.string() + "/", true, {"open " + r}},
      {dir / "gone.mp3", true, {"open " + dir.string()}},
      {"/", true, {}},
  };
  for (const auto& c : cases) {
    Recorded recorded;
    recorded.file_manager_answers = c.file_manager_answers;
    EXPECT_TRUE(reveal_path(c.path, recorded.desktop())) << c.path;
    EXPECT_EQ(recorded.actions, c.expected) << c.path;
  }

  Recorded recorded;
  // A relative path is refused before either action is tried, so the list stays empty.
  auto relative = reveal_path("Music/a b.mp3", recorded.desktop());
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, "INVALID_PATH");
  EXPECT_TRUE(recorded.actions.empty());
}

// The desktop's default program, here a script that records the path it was given, opens a
// file whose name holds the characters a URI reserves: it must get that very file.
TEST(OpenFile, HandsTheDefaultProgramTheFileWhoseNameHoldsUriCharacters) {
  wc::testing::TempRoot root;
  const fs::path data = root.path() / "data";
  const fs::path config = root.path() / "config";
  const fs::path record = root.path() / "opened";
  const fs::path script = root.path() / "record.sh";
  // The script writes to a ".part" file and renames it at the end. The loop below waits for the
  // final name to exist, so it can't read a half-written record.
  wc::testing::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + ".part' && mv '" +
                                      record.string() + ".part' '" + record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // "%f" asks for a local path rather than a URI, so the script's first argument can be compared
  // directly with the file's path.
  wc::testing::write_file(data / "applications" / "wavecask-test-opener.desktop",
                          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                              " %f\nMimeType=audio/mpeg;\n");
  wc::testing::write_file(config / "mimeapps.list",
                          "[Default Applications]\naudio/mpeg=wavecask-test-opener.desktop\n");
  // Read by GLib on its first look-up, which this test's own process has not made yet.
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");

  const fs::path file = root.path() / "Music" / "50% off #2 ?live & more.mp3";
  wc::testing::write_file(file, "x");
  auto uri = file_uri(file);
  ASSERT_TRUE(uri);
  // The percent sign becomes %25, a space %20, "#" %23 and "?" %3F; "&" may stand in a URI path
  // and stays as it is.
  EXPECT_EQ(*uri, "file://" + root.path().string() + "/Music/50%25%20off%20%232%20%3Flive%20&%20more.mp3");

  // Success means the program was started, not that it has finished, so the record has to be
  // waited for.
  ASSERT_TRUE(open_file(file));
  std::error_code ec;
  for (int i = 0; i < 3000 && !fs::exists(record, ec); ++i)  // a guard against a lost start, not a timed rule
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(wc::testing::read_file(record), file.string());
}

TEST(StartDetached, StartsTheFirstProgramThatExists) {
  // The missing program and the empty command are passed over, and "true" starts, giving 2. The
  // result is an index into the whole list, with the skipped entries counted.
  const std::vector<std::vector<std::string>> candidates = {
      {"/nonexistent/wavecask-no-such-program"}, {}, {"true", "ignored"}, {"false"}};
  auto started = start_detached(candidates);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, 2u);

  const std::vector<std::vector<std::string>> none = {{"/nonexistent/wavecask-no-such-program"}};
  auto failed = start_detached(none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "LAUNCH_FAILED");
}

using wc::testing::PrivateBus;

// Owns org.freedesktop.FileManager1 on the bus and records the ShowItems calls it gets.
class FakeFileManager {
 public:
  // The callback uses the mutex and the list through this. They are declared before service_, so
  // they exist by the time the first call can arrive.
  explicit FakeFileManager(const std::string& address)
      : service_(address, "org.freedesktop.FileManager1",
                 {{.path = "/org/freedesktop/FileManager1",
                   .xml = "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                          "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
                          "</method></interface></node>",
                   .call = [this](const std::string& method, GVariant* parameters) -> GVariant* {
                     if (method == "ShowItems") record(parameters);
                     // ShowItems declares no "out" argument, so there is no value to give back.
                     return nullptr;
                   }}}) {}

  bool owns_name() const { return service_.owns_name(); }

  // A guard against a lost call, not a timed rule.
  std::vector<std::string> wait_for_uris() {
    std::unique_lock lock(mutex_);
    // The predicate covers a call that came before the wait began: it returns at once. After 30
    // seconds without a call the list is still empty, so the test fails instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !uris_.empty(); });
    return uris_;
  }

 private:
  void record(GVariant* parameters) {
    gchar** uris = nullptr;
    const gchar* startup = nullptr;
    // "^as" allocates a null-terminated array of copied strings, which g_strfreev releases below;
    // "&s" borrows from parameters and must not be freed.
    g_variant_get(parameters, "(^as&s)", &uris, &startup);
    std::lock_guard lock(mutex_);
    for (gchar** u = uris; *u; ++u) uris_.push_back(*u);
    // Added under the same lock as the URIs, so a waiting test sees the whole call or nothing of
    // it.
    uris_.push_back(std::string("startup=") + startup);
    g_strfreev(uris);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> uris_;
  wc::testing::FakeBusService service_;  // last: stops answering before the records go
};

TEST(ShowItem, AsksTheFileManagerOnTheBusToSelectTheFile) {
  wc::testing::TempRoot root;
  PrivateBus bus(root.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";

  const fs::path file = root.path() / "Radio" / "a b#1.mp3";
  wc::testing::write_file(file, "x");
  // Asked before the fake exists: a bus without a file manager must give an error, which is what
  // lets reveal_path fall back to opening the folder.
  auto nobody = show_item(file, bus.address());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code, "DESKTOP_UNAVAILABLE");

  FakeFileManager file_manager(bus.address());
  ASSERT_TRUE(file_manager.owns_name());
  ASSERT_TRUE(show_item(file, bus.address()));
  // An unescaped "#" would start a URI fragment and cut the file name short.
  const std::string expected = "file://" + root.path().string() + "/Radio/a%20b%231.mp3";
  EXPECT_EQ(file_manager.wait_for_uris(), (std::vector<std::string>{expected, "startup="}));
}

}  // namespace
}  // namespace wc::platform
