#pragma once
// One line on standard output, flushed at once: the test tools report to the tests that way,
// from any thread.
#include <cstdio>
#include <mutex>
#include <string>

namespace wc::testing {

inline void say(const std::string& line) {
  static std::mutex output_mutex;
  std::lock_guard lock(output_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace wc::testing
