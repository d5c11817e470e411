/*
 * Checks the child process runner against real programs, mostly short shell scripts: output
 * capture, start failures, deadlines, cancellation and the killing of whole process trees. Simple
 * tests go through run_ok and look at the collected output, while others hold a ChildProcess and
 * call read, wait and terminate_tree themselves. Tests about grandchildren use the ProcessTree
 * fixture, which can see and reap orphans. The test program can also start itself again as a
 * helper that is killed to see what happens to its child.
 */
#include "core/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <thread>

#include "core/codes.hpp"
#include "core/identity.hpp"
#include "testing/temp_root.hpp"

namespace {

using namespace std::chrono_literals;
using wc::ChildProcess;
using wc::hidden_command;
using wc::OutputStream;
using wc::ReadResult;
using wc::run_to_completion;

constexpr const char* kOrphanHelperVar = "WAVECASK_TEST_ORPHAN_PIDFILE";

// Started with kOrphanHelperVar set, this test program becomes a stand-in application: it starts one
// child through the runner, which writes its pid to the named file, and then waits to be killed.
[[maybe_unused]] const bool kRunsAsOrphanHelper = [] {
  // This runs while the program's globals are initialised, before main, so a helper never gets as
  // far as running tests. Without the variable it returns at once and the tests run as usual.
  const char* pidfile = std::getenv(kOrphanHelperVar);
  if (!pidfile) return false;
  // The pid is written to a temporary name and then moved, so whoever sees the file can read a
  // whole number. exec keeps the shell's pid, so the number written is also that of the sleep.
  auto child = ChildProcess::start(
      hidden_command("/bin/sh")
          .arg("-c")
          .arg(R"(echo $$ > "$1.tmp" && mv "$1.tmp" "$1" && exec sleep 60)")
          .arg("sh")
          .arg(pidfile));
  // _exit skips the destructors and exit handlers of the half-initialised program. The waiting
  // test then never finds the pid file and fails.
  if (!child) _exit(2);
  for (;;) pause();
}();

wc::ProcessCommand shell(std::string script) {
  return hidden_command("/bin/sh").arg("-c").arg(std::move(script));
}

// Only a run that gives no result fails here; a nonzero exit code, a timeout or a cancellation is
// left to the caller. On failure the caller gets an empty output, so its own checks fail instead
// of reading a value that is not there.
wc::ProcessOutput run_ok(const wc::ProcessCommand& command, const wc::RunOptions& options = {}) {
  auto out = run_to_completion(command, options);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out ? *out : wc::ProcessOutput{};
}

// Collects standard output until the first newline and skips error output. Each read gets a new 10
// s deadline. If the stream ends or the deadline passes first, the text so far is returned, which
// may be empty.
std::string first_line(ChildProcess& child) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    auto r = child.read({.deadline = std::chrono::steady_clock::now() + 10s});
    if (r.kind != ReadResult::Kind::data) break;
    if (r.stream == OutputStream::out) text.append(r.bytes);
  }
  return text.substr(0, text.find('\n'));
}

// Tests that watch grandchildren make this process their subreaper, so an orphaned grandchild is
// reparented here and can be reaped: only then does kill(pid, 0) fail for it.
class ProcessTree : public ::testing::Test {
 protected:
  // The setting applies to the whole process, so TearDown has to switch it off for the tests that
  // follow.
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // Takes over pidfd and closes it. The descriptor keeps naming the same process even if its
  // number is reused, so callers open it while the process is known to be alive.
  static void expect_gone(pid_t pid, int pidfd) {
    // A pidfd becomes readable when its process ends, so this waits up to 10 s without having to
    // be the parent.
    pollfd p{pidfd, POLLIN, 0};
    bool ended = poll(&p, 1, 10'000) == 1;
    EXPECT_TRUE(ended) << "process " << pid << " still runs";
    // Without this kill, waitpid would block until the leftover process ended by itself.
    if (!ended) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);  // ours when its parent died first, else ECHILD
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    close(pidfd);
  }
};

TEST(Process, CapturesOutputErrorsAndExitCode) {
  auto out = run_ok(shell("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(out.stdout_bytes, "out");
  EXPECT_EQ(out.stderr_bytes, "err");
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.term_signal, 0);
  EXPECT_FALSE(out.succeeded());

  // With both streams on one pipe the pieces arrive in the order they were written, which two
  // separate pipes could not show.
  auto merged = shell("printf a; printf b >&2; printf c");
  merged.merge_stderr = true;
  auto m = run_ok(merged);
  EXPECT_EQ(m.stdout_bytes, "abc");
  EXPECT_EQ(m.stderr_bytes, "");
  EXPECT_TRUE(m.succeeded());
}

TEST(Process, EnvironmentWorkingFolderAndPriority) {
  wc::testing::TempRoot root;
  // The old value is set in this process, so the child sees "new" only if the command's variables
  // override the inherited ones.
  setenv("WAVECASK_TEST_REPLACED", "old", 1);
  // The raw string needs its own delimiter because the script contains a closing bracket followed
  // by a quote, which would end a plain one. nice without arguments prints the current niceness.
  auto command = shell(R"sh(printf '%s|%s|%s|' "$WAVECASK_TEST_REPLACED" "$WAVECASK_TEST_ADDED" "$(pwd)"; nice)sh");
  command.env_var("WAVECASK_TEST_REPLACED", "new").env_var("WAVECASK_TEST_ADDED", "yes");
  command.working_dir = root.path();
  command.background_priority = true;
  auto out = run_ok(command);
  unsetenv("WAVECASK_TEST_REPLACED");
  EXPECT_EQ(out.stdout_bytes, "new|yes|" + root.path().string() + "|10\n");
}

TEST(Process, BareProgramNameIsFoundOnAbsolutePathFolders) {
  auto out = run_ok(hidden_command("sh").arg("-c").arg("echo found"));
  EXPECT_EQ(out.stdout_bytes, "found\n");
}

TEST(Process, StartFailuresAreReported) {
  wc::testing::TempRoot root;
  auto not_executable = root.path() / "plain.txt";
  wc::testing::write_file(not_executable, "#!/bin/sh\n");
  auto in_missing_folder = shell("true");
  in_missing_folder.working_dir = root.path() / "missing";

  // The cases are a missing path, a file without execute permission, an unknown bare name and a
  // missing working folder. Each must come back as an error, not as the exit code of a child that
  // started.
  for (const auto& command : {hidden_command(root.path() / "no-such-program"), hidden_command(not_executable),
                              hidden_command("wavecask-no-such-program"), in_missing_folder}) {
    auto out = run_to_completion(command);
    ASSERT_FALSE(out.has_value()) << command.program;
    EXPECT_EQ(out.error().code, wc::codes::kProcessFailed);
  }
}

TEST(Process, LargeOutputOnBothPipesDoesNotDeadlock) {
  // Writes alternate between the pipes in pieces larger than a pipe buffer: a reader that waited for
  // one pipe's end before reading the other would hang here.
  auto out = run_ok(shell("for i in $(seq 16); do head -c 65536 /dev/zero; head -c 131072 /dev/zero >&2; done"));
  EXPECT_EQ(out.stdout_bytes.size(), 1u << 20);
  EXPECT_EQ(out.stderr_bytes.size(), 2u << 20);
  EXPECT_TRUE(out.succeeded());
}

TEST(Process, StandardInputIsAtEndOfInput) {
  // cat ends only at end of input, so a standard input left open would hang here.
  auto out = run_ok(shell("cat; if read line; then echo got; else echo eof; fi"));
  EXPECT_EQ(out.stdout_bytes, "eof\n");
}

TEST(Process, NoDescriptorOfOursLeaksIntoTheChild) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // The high number leaves a gap after the low descriptors, so closing only up to the first unused
  // number would miss it. dup2 also leaves the copy without close-on-exec.
  ASSERT_EQ(dup2(leaked, 50), 50);
  auto out = run_ok(hidden_command("/bin/ls").arg("/proc/self/fd"));
  close(50);
  close(leaked);

  std::set<std::string> fds;
  std::istringstream lines(out.stdout_bytes);
  for (std::string line; std::getline(lines, line);) fds.insert(line);
  // 0..2 are the standard handles, 3 is the listing's own handle on /proc/self/fd.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));
}

TEST(Process, DeadlineKillsTheChild) {
  // A deadline that has already passed still gives a normal result with the kill recorded, not an
  // error.
  auto already_past = run_ok(shell("sleep 60"), {.deadline = std::chrono::steady_clock::now()});
  EXPECT_TRUE(already_past.timed_out);
  EXPECT_EQ(already_past.term_signal, SIGKILL);

  auto started = std::chrono::steady_clock::now();
  auto soon = run_ok(shell("sleep 60"), {.deadline = started + 100ms});
  EXPECT_TRUE(soon.timed_out);
  EXPECT_FALSE(soon.cancelled);
  EXPECT_EQ(soon.term_signal, SIGKILL);
  // The limit is half the child's sleep, which leaves room for a slow machine but still catches a
  // run that waited for the child.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Process, CancelFromAnotherThreadKillsTheChild) {
  wc::testing::TempRoot root;
  auto ready = root.path() / "ready";
  wc::CancelToken token;
  std::thread canceller([&] {
    // Waits until the shell has touched the file, so the cancellation hits a running child. It
    // gives up after 2000 steps of 5 ms, about 10 s, and cancels anyway, so the join cannot hang.
    for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(5ms);
    token.cancel();
  });
  auto out = run_ok(shell("touch '" + ready.string() + "'; sleep 60"), {.cancel = token});
  canceller.join();
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.term_signal, SIGKILL);
}

TEST_F(ProcessTree, TerminateTreeEndsChildAndGrandchild) {
  // $! is the pid of the background sleep, the grandchild. The final wait keeps the shell alive,
  // so that both are running when the tree is killed.
  auto child = ChildProcess::start(shell("sleep 60 & echo $!; wait"));
  ASSERT_TRUE(child.has_value());
  pid_t grandchild = std::stoi(first_line(*child));
  // Must be opened before the kill, while the number surely still belongs to the grandchild.
  int grandchild_fd = pidfd_open(grandchild, 0);
  ASSERT_GE(grandchild_fd, 0);
  ASSERT_EQ(kill(grandchild, 0), 0);

  child->terminate_tree();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->term_signal, SIGKILL);
  child->terminate_tree();  // after reaping: sends nothing, harms nothing
  expect_gone(grandchild, grandchild_fd);
}

TEST_F(ProcessTree, LeftoverGroupIsKilledWhenTheChildExits) {
  // The shell exits at once, leaving a grandchild that holds the output pipe open for a minute.
  auto started = std::chrono::steady_clock::now();
  auto out = run_ok(shell("sleep 60 & echo $!"));
  // Waiting for the end of the pipe would take the full 60 s, because the sleep inherited its
  // write end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(out.exit_code, 0);
  pid_t grandchild = std::stoi(out.stdout_bytes);
  int fd = pidfd_open(grandchild, 0);
  if (fd >= 0) expect_gone(grandchild, fd);  // already reaped otherwise
}

TEST_F(ProcessTree, ChildDiesWithTheApplication) {
  wc::testing::TempRoot root;
  auto pidfile = root.path() / "grandchild.pid";
  // Starts this test program again with the variable set. The helper's own child is this process's
  // grandchild, and its pid arrives through the file.
  auto helper = ChildProcess::start(
      hidden_command(std::string(wc::executable_path())).env_var(kOrphanHelperVar, pidfile.string()));
  ASSERT_TRUE(helper.has_value());
  for (int i = 0; i < 2000 && !std::filesystem::exists(pidfile); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(std::filesystem::exists(pidfile));
  pid_t grandchild = std::stoi(wc::testing::read_file(pidfile));
  int grandchild_fd = pidfd_open(grandchild, 0);
  ASSERT_GE(grandchild_fd, 0);
  ASSERT_EQ(kill(grandchild, 0), 0);

  // Only the helper itself: its child lives in a process group of its own and is not signalled.
  kill(helper->pid(), SIGKILL);
  // Once the helper is dead its child is reparented to this process, so expect_gone can reap it.
  helper->wait();
  expect_gone(grandchild, grandchild_fd);
}

TEST(Process, EndAllChildrenKillsEveryRunningTree) {
  auto first = ChildProcess::start(shell("sleep 60"));
  auto second = ChildProcess::start(shell("sleep 60"));
  ASSERT_TRUE(first && second);
  // The call is given no handles, so it has to find the running children itself. Each handle can
  // still collect its own child's status afterwards.
  wc::end_all_children();
  EXPECT_EQ(first->wait()->term_signal, SIGKILL);
  EXPECT_EQ(second->wait()->term_signal, SIGKILL);
}

TEST(Process, WaitStopsAtDeadlineAndCancellation) {
  auto child = ChildProcess::start(shell("sleep 60"));
  ASSERT_TRUE(child.has_value());
  // A wait that gives up returns no status, and the child can still be waited for later.
  EXPECT_FALSE(child->wait({.deadline = std::chrono::steady_clock::now()}).has_value());
  wc::CancelToken token;
  // The token is cancelled before it is used, so wait and read must notice that on entry instead
  // of waiting for the next event.
  token.cancel();
  EXPECT_FALSE(child->wait({.cancel = token}).has_value());
  EXPECT_EQ(child->read({.cancel = token}).kind, ReadResult::Kind::cancelled);
  child->terminate_tree();
  EXPECT_EQ(child->wait()->term_signal, SIGKILL);
}

TEST(Process, DrainLinesSplitsProgressLines) {
  // The raw string passes the backslashes on to the shell's printf, which turns them into line
  // ends. A carriage return, a newline or both together end a line, empty lines are dropped, and
  // "last" is delivered although no line end follows it.
  auto child = ChildProcess::start(
      shell(R"(printf 'frame=1\rframe=2\r\nDone\n' >&2; printf 'a\nb\n\nlast')"));
  ASSERT_TRUE(child.has_value());
  std::vector<std::string> out, err;
  auto kind = child->drain_lines([&](OutputStream stream, std::string_view line) {
    (stream == OutputStream::out ? out : err).emplace_back(line);
  });
  EXPECT_EQ(kind, ReadResult::Kind::ended);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "last"}));
  EXPECT_EQ(err, (std::vector<std::string>{"frame=1", "frame=2", "Done"}));
  EXPECT_EQ(child->wait()->exit_code, 0);
}

TEST(LineSplitter, JoinsLinesAcrossPieces) {
  wc::LineSplitter splitter;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  // "ti" and "me=1" join to time=1, and "time" and "=2" to time=2. The newlines that open the last
  // piece add only empty lines, which are dropped, although the first belongs to a carriage return
  // in the piece before.
  for (std::string_view piece : {"ti", "me=1\rtime", "=2\r", "\n\nend"}) splitter.feed(piece, collect);
  // "end" has no line end, so it is held back until finish hands it over.
  splitter.finish(collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"time=1", "time=2", "end"}));
}

}  // namespace
