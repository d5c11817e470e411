/*
 * Checks the helpers that store the session and the port, using real files in a temporary folder.
 * Values must survive a round trip, private modes must be set, and unusable content must read as
 * nothing. The path test changes environment variables of the whole process.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "shell/session_file.hpp"
#include "testing/temp_root.hpp"

namespace fs = std::filesystem;
using namespace wc::shell;

TEST(SessionFile, WrittenPrivateReadBackAndRemovedOnlyByItsOwner) {
  wc::testing::TempRoot root;
  const auto folder = root.path() / "run" / "wavecask";
  fs::create_directories(folder);
  // The folder starts out readable by others, so the write has to tighten an existing folder and
  // not just create a private one.
  fs::permissions(folder, fs::perms(0755));
  const auto file = folder / "session.json";

  ASSERT_TRUE(write_session_file(file, SessionInfo{4321, 77, "tok"}));
  EXPECT_EQ(wc::testing::mode_bits(folder), 0700u);
  EXPECT_EQ(wc::testing::mode_bits(file), 0600u);
  auto info = read_session_file(file).value();
  EXPECT_EQ(info.port, 4321);
  EXPECT_EQ(info.pid, 77);
  EXPECT_EQ(info.token, "tok");

  // Ownership is decided by the token: a different one leaves the file in place.
  remove_session_file(file, "someone-else");
  EXPECT_TRUE(fs::exists(file));
  remove_session_file(file, "tok");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(read_session_file(file));

  // 70000 is above 65535, the highest port number.
  wc::testing::write_file(file, "{\"port\": 70000, \"token\": \"t\"}");
  EXPECT_FALSE(read_session_file(file));
}

TEST(SessionFile, LivesInTheRuntimeFolderUnlessTestsRun) {
  wc::testing::TempRoot root;  // sets WAVECASK_TEST_ROOT
  EXPECT_EQ(session_file_path(), root.path() / "Run" / "session.json");
  const char* old = std::getenv("WAVECASK_TEST_ROOT");
  // Copied before unsetenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  unsetenv("WAVECASK_TEST_ROOT");
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  setenv("XDG_CONFIG_HOME", "/conf", 1);
  EXPECT_EQ(session_file_path(), fs::path("/run/user/1000/wavecask/session.json"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(session_file_path(), fs::path("/conf/Wavecask/session.json"));
  unsetenv("XDG_CONFIG_HOME");
  setenv("WAVECASK_TEST_ROOT", saved.c_str(), 1);
}

TEST(PortFile, KeepsAPortAndRefusesNonsense) {
  wc::testing::TempRoot root;
  const auto file = root.path() / "data" / "shell-port";
  EXPECT_FALSE(read_port_file(file));
  ASSERT_TRUE(write_port_file(file, 41234));
  EXPECT_EQ(read_port_file(file), 41234);
  // 0 and 65536 lie just outside the range 1 to 65535; the others are not whole plain numbers.
  for (const char* bad : {"0", "65536", "12ab", "", "-5"}) {
    wc::testing::write_file(file, bad);
    EXPECT_FALSE(read_port_file(file)) << bad;
  }
}
