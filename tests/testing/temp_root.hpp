#pragma once
// A private temporary folder per test, removed afterwards, with WAVECASK_TEST_ROOT
// pointing at it so every data and media folder lands inside.
#include <filesystem>
#include <string>

namespace wc::testing {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool had_previous_ = false;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
// The permission bits of `path` (set-id and sticky bits included); a failed stat fails the test.
unsigned mode_bits(const std::filesystem::path& path);

}  // namespace wc::testing
