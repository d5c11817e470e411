/*
 * Puts a shell script named ffmpeg in front of the real program by changing the tool search, and
 * counts the lines that script appends. The search is global state, so two counters can't usefully
 * overlap.
 */
#include "testing/ffmpeg_counter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/tools.hpp"

namespace wc::testing {
namespace fs = std::filesystem;

FfmpegRunCounter::FfmpegRunCounter(const fs::path& folder) : notes_(folder / "ffmpeg-runs") {
  const auto bin = folder / "counting-bin";
  fs::create_directories(bin);
  // Looked up before the search changes, or the wrapper would find itself.
  const auto real = find_tool_executable("ffmpeg", default_tool_search());
  EXPECT_TRUE(real) << "ffmpeg is not installed";
  {
    std::ofstream script(bin / "ffmpeg");
    // exec keeps the process id and passes on the exit status; without ffmpeg, "false" makes each
    // run fail.
    script << "#!/bin/sh\necho run >> '" << notes_.string() << "'\nexec '" << (real ? real->string() : "false")
           << "' \"$@\"\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  set_tool_search(ToolSearch{{}, bin, std::nullopt});
}

FfmpegRunCounter::~FfmpegRunCounter() { set_tool_search(default_tool_search()); }

std::size_t FfmpegRunCounter::runs() const {
  std::ifstream in(notes_);
  std::size_t n = 0;
  // Without any run there is no notes file, and the count stays 0.
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace wc::testing
