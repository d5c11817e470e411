/*
 * Checks what the program settles around its start: whether it was asked only to put the lid
 * settings back, whether it runs without a window, and what becomes of a leftover lid backup. The
 * first is decided from the argument list, the second from three environment variables. Those
 * belong to the whole process, so the test changes them through a guard that puts the old values
 * back. The backup test works inside a temporary root, which has to exist before the backup's path
 * is asked for.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "app/entry.hpp"
#include "testing/temp_root.hpp"

namespace {

using wc::app::wants_restore_lid;

TEST(Entry, RestoreLidArgument) {
  struct Case {
    std::vector<const char*> args;
    bool restore;
  };
  // The argument must match byte for byte, in any position, the first included. Other case, an
  // added "=1" or a trailing space does not count, and an unreadable argument is passed over
  // without ending the search.
  const Case cases[] = {
      {{"wavecask"}, false},
      {{"wavecask", "--restore-lid"}, true},
      {{"wavecask", "--verbose", "x", "--restore-lid"}, true},
      {{"wavecask", "--restore-lid", "--other"}, true},
      {{"--restore-lid"}, true},  // the program path is part of the list
      {{"wavecask", "--Restore-Lid"}, false},
      {{"wavecask", "--RESTORE-LID"}, false},
      {{"wavecask", "--restore-lid=1"}, false},
      {{"wavecask", "--restore-lid "}, false},
      {{"wavecask", "--restore-li"}, false},
      {{"wavecask", "restore-lid"}, false},
      {{"wavecask", "\xff\xfe--restore-lid"}, false},  // not valid text: no match, no stop
      {{"wavecask", "\xc0", "--restore-lid"}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    // For the empty list the count is 0 and data() may be null, so the function must not read the
    // first element unasked.
    EXPECT_EQ(wants_restore_lid(static_cast<int>(c.args.size()), c.args.data()), c.restore)
        << (c.args.empty() ? "(none)" : c.args.back());
  }
}

// Remembers one environment variable and restores it at the end of the scope, also when an
// assertion leaves the test early. It keeps the name's pointer, so the name must outlive it; here
// the names are literals.
class Env {
 public:
  explicit Env(const char* name) : name_(name) {
    // Copies the text, because the pointer from getenv may no longer be valid after a later
    // setenv.
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~Env() {
    // A variable that was not set is removed again and not left empty, as the two are different
    // states.
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }
  void set(const char* value) {
    if (value) setenv(name_, value, 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  // Holds no value when the variable was not set at the start.
  std::optional<std::string> saved_;
};

TEST(Entry, HeadlessWhenAskedOrWithoutDisplay) {
  Env headless("WAVECASK_HEADLESS"), display("DISPLAY"), wayland("WAYLAND_DISPLAY");
  struct Case {
    const char* headless;
    const char* display;
    const char* wayland;
    bool expected;
  };
  // "1" forces headless even with both displays present, while "0" and "yes" force nothing and
  // leave it to the displays. One display of either kind is enough for a window; an empty value
  // counts as none.
  const Case cases[] = {
      {nullptr, ":0", nullptr, false},       {nullptr, nullptr, "wayland-0", false},
      {"1", ":0", "wayland-0", true},        {"0", ":0", nullptr, false},
      {nullptr, nullptr, nullptr, true},     {nullptr, "", "", true},
      {"yes", nullptr, nullptr, true},       {"yes", ":0", nullptr, false},
  };
  for (const auto& c : cases) {
    headless.set(c.headless);
    display.set(c.display);
    wayland.set(c.wayland);
    EXPECT_EQ(wc::app::run_headless(), c.expected)
        << (c.headless ? c.headless : "-") << " " << (c.display ? c.display : "-") << " "
        << (c.wayland ? c.wayland : "-");
  }
}

TEST(Entry, RestorePathRemovesALeftoverBackup) {
  wc::testing::TempRoot root;
  auto backup = wc::app::lid_backup_path();
  // Makes sure the path lies in the temporary root before anything is written or deleted there.
  EXPECT_TRUE(backup.string().starts_with(root.path().string()));
  EXPECT_EQ(backup.filename(), "lid-backup.json");
  wc::app::restore_lid_settings();  // nothing there: nothing happens
  wc::testing::write_file(backup, "{}");
  // The backup holds an empty object, so there is no setting in it to put back, and the file still
  // has to go.
  wc::app::restore_lid_settings();
  EXPECT_FALSE(std::filesystem::exists(backup));
}

}  // namespace
