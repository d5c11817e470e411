#pragma once
// Runs FFmpeg for a test fixture ("-nostdin -v error -y" and the given arguments); a failure
// fails the calling test with FFmpeg's own words.
#include <string>
#include <vector>

namespace wc::testing {

void run_ffmpeg(const std::vector<std::string>& args);

}  // namespace wc::testing
