#pragma once
// A stand-in yt-dlp for the worker tests: a script installed as the managed copy that logs
// each argument list and plays a download by the link's "v=" word:
//   ok      an info answer and a 1000-byte download in ten chunks
//   block   300 bytes, then waits for the file "release" in the control folder
//   nsig    fails every run with an outdated-yt-dlp line (also as a video id, "nsigxxxxxxx")
//   fail    fails with a YouTube error line
// A word given a media file (serve_media) downloads that file's bytes, with two "[download]"
// percentage lines.
// and any word given an answer (for links without "v=": the last path segment).
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wc::downloads::testing {

class FakeYtdlp {
 public:
  // Installs the script in `root`/bin and points the tool search at it.
  explicit FakeYtdlp(const std::filesystem::path& root);
  const std::filesystem::path& control() const { return control_; }
  // Every argument list so far, in order.
  std::vector<std::vector<std::string>> runs() const;
  void release() const;
  void serve_media(const std::string& word, const std::filesystem::path& file) const;
  // The run for `word` prints `out` and `err` and ends with `code`.
  void answer(const std::string& word, const std::string& out, const std::string& err = {}, int code = 0) const;

 private:
  std::filesystem::path control_;
};

}  // namespace wc::downloads::testing
