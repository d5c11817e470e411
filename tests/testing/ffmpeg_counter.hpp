#pragma once
// Counts the FFmpeg programs the code under test starts: while it lives, the tool search finds
// a wrapper that notes each run and then runs the real program.
#include <cstddef>
#include <filesystem>

namespace wc::testing {

class FfmpegRunCounter {
 public:
  // The wrapper and its notes live in `folder`.
  explicit FfmpegRunCounter(const std::filesystem::path& folder);
  ~FfmpegRunCounter();  // the default tool search again
  FfmpegRunCounter(const FfmpegRunCounter&) = delete;
  FfmpegRunCounter& operator=(const FfmpegRunCounter&) = delete;

  std::size_t runs() const;

 private:
  std::filesystem::path notes_;
};

}  // namespace wc::testing
