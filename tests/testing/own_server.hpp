#pragma once
// Servers a test starts for itself: icecast2, the sound server, the X server, message buses.
// Such a server has died of a signal on a fresh machine before the program under test ever
// reached it (icecast2 of SIGSEGV, a moment after it first answered): that tells nothing about
// the program, so the server is started again, a few times at most, each time said in the
// test's output. One that dies after the program has used it, or at every start, fails the
// test with its output. The node tests' fixtures keep the same rule (web/e2e/own-server.mjs).
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/process.hpp"

namespace wc::testing {

// A start that did not bring the server up.
struct FailedStart {
  int term_signal = 0;  // the signal that ended the server; 0 when it exited by itself or still runs
  std::string text;     // what went wrong, with what the server said where it tells
};

// How `child` ended, or none while it runs: a look, not a wait.
std::optional<ExitStatus> ended(ChildProcess& child);

// The starts of one server of a test's own.
class ServerStarts {
 public:
  explicit ServerStarts(std::string name, int tries = 3) : name_(std::move(name)), tries_(tries) {}

  // Runs `launch` (the fixture's own start: the server once it answers, or why not) again while
  // the server dies of a signal first; the failure's text when it does not come up.
  template <class Server>
  std::expected<Server, std::string> start(const std::function<std::expected<Server, FailedStart>()>& launch) {
    for (;;) {
      ++count_;
      auto server = launch();
      if (server) return std::move(*server);
      if (!may_start_again(server.error().term_signal)) return std::unexpected(std::move(server.error().text));
    }
  }

  // After a step of the test's set-up failed: whether the server, ended by `term_signal` (0 for
  // none), may start again because the program under test has not used it and starts are left.
  bool may_start_again(int term_signal);

  // From now on the program under test may have reached the server: its death fails the test.
  void mark_used() { used_ = true; }

 private:
  // A line of the test's output.
  void say(const std::string& line);

  std::string name_;
  int tries_;
  int count_ = 0;
  bool used_ = false;
};

}  // namespace wc::testing
