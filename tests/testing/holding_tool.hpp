#pragma once
// A stand-in for a helper program (ffmpeg, yt-dlp) that notes each run and holds until the test
// releases it, so a test sees how many run at once. While it lives, the tool search finds it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace wc::testing {

class HoldingTool {
 public:
  // `name` in `folder`/holding-bin; once released each run prints `output` and ends with `code`.
  HoldingTool(const std::filesystem::path& folder, const std::string& name, const std::string& output, int code);
  ~HoldingTool();  // the default tool search again
  HoldingTool(const HoldingTool&) = delete;
  HoldingTool& operator=(const HoldingTool&) = delete;

  std::size_t started() const;  // runs so far, held or ended
  void release() const;

 private:
  std::filesystem::path runs_;
  std::filesystem::path go_;
};

// Polls `condition` every 10 ms; false once `limit` has passed without it (a guard against a
// hang, far above what a busy machine needs).
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace wc::testing
