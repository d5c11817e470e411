#include "testing/own_server.hpp"

#include <string.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace wc::testing {

namespace {

// "SIGSEGV", as the node fixtures and the kernel's headers name it.
std::string signal_name(int term_signal) {
  const char* abbreviation = ::sigabbrev_np(term_signal);
  return abbreviation ? fmt::format("SIG{}", abbreviation) : fmt::format("signal {}", term_signal);
}

}  // namespace

std::optional<ExitStatus> ended(ChildProcess& child) {
  // A deadline already passed would not look at the child at all.
  return child.wait({.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1)});
}

bool ServerStarts::may_start_again(int term_signal) {
  if (term_signal == 0 || used_) return false;
  if (count_ >= tries_) {
    say(fmt::format("{} ended ({}) at each of its {} starts", name_, signal_name(term_signal), tries_));
    return false;
  }
  say(fmt::format("{} ended ({}) before use: starting it again (start {} of {})", name_, signal_name(term_signal),
                  count_ + 1, tries_));
  return true;
}

void ServerStarts::say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace wc::testing
