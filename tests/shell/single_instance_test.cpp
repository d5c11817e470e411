/*
 * Makes several claims on one socket path within a single process and checks which claim comes out
 * as first. A claim that meets a live holder returns only after the holder's callback has run, so
 * the tests read the counters without waiting. The fixture gives each of its tests a fresh root,
 * which keeps one test's socket out of the next. The last test makes no claim and checks only how
 * the path is chosen from the environment.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "shell/codes.hpp"
#include "shell/single_instance.hpp"
#include "testing/temp_root.hpp"

namespace {

using wc::shell::claim_single_instance;

class SingleInstance : public ::testing::Test {
 protected:
  wc::testing::TempRoot root;
  // Built from root, so it has to stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path socket = root.path() / "run" / "instance.sock";
};

TEST_F(SingleInstance, SecondStartIsAcknowledgedAndTheFirstIsTold) {
  // Atomic so that the counts can be read here even if a callback runs on another thread.
  std::atomic<int> first_told = 0, second_told = 0;
  auto first = claim_single_instance(socket, [&] { ++first_told; });
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(first->first());
  EXPECT_EQ(wc::testing::mode_bits(socket.parent_path()), 0700u);

  auto second = claim_single_instance(socket, [&] { ++second_told; });
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_FALSE(second->first());
  // The acknowledgement comes after the callback ran.
  EXPECT_EQ(first_told, 1);
  EXPECT_EQ(second_told, 0);

  auto third = claim_single_instance(socket, [] {});
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->first());
  // The second claim did not take over: the third start is told to the first holder again.
  EXPECT_EQ(first_told, 2);
}

TEST_F(SingleInstance, AnEndedInstanceLeavesTheWayFree) {
  {
    // The inner scope ends this claim, and its end must remove the socket file.
    auto first = claim_single_instance(socket, [] {});
    ASSERT_TRUE(first.has_value() && first->first());
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto next = claim_single_instance(socket, [] {});
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->first());
}

TEST_F(SingleInstance, StaleSocketFileIsReplaced) {
  // A socket file left by a run that died: bound once, nobody listens.
  std::filesystem::create_directories(socket.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  // bind creates the file, and closing the descriptor does not remove it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(socket));

  std::atomic<int> told = 0;
  auto first = claim_single_instance(socket, [&] { ++told; });
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(first->first());
  // A second claim shows that the replaced socket really listens, not just that a file exists.
  auto second = claim_single_instance(socket, [] {});
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->first());
  EXPECT_EQ(told, 1);
}

TEST_F(SingleInstance, LooseFolderIsMadePrivate) {
  std::filesystem::create_directories(socket.parent_path());
  ::chmod(socket.parent_path().c_str(), 0755);
  auto first = claim_single_instance(socket, [] {});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(wc::testing::mode_bits(socket.parent_path()), 0700u);
}

TEST_F(SingleInstance, OverlongPathIsRefused) {
  // A Unix socket address holds 108 bytes of path on Linux, and the folder name alone has 120.
  auto claim = claim_single_instance(root.path() / std::string(120, 'x') / "instance.sock", [] {});
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().code, wc::shell::codes::kInstanceSocketFailed);
}

TEST(InstanceSocketPath, RuntimeFolderOrFallback) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(wc::shell::instance_socket_path("/data"), "/run/user/1000/wavecask/instance.sock");
  // An empty variable counts as unset, so the path falls back to the given folder.
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(wc::shell::instance_socket_path("/data"), "/data/instance.sock");
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
