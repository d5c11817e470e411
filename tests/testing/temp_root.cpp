/*
 * Gives a test its own folder and environment variable for the lifetime of one object, plus small
 * file helpers.
 */
#include "testing/temp_root.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace wc::testing {

TempRoot::TempRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wavecask-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern then holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (const char* old = std::getenv("WAVECASK_TEST_ROOT")) {
    // Copied before setenv below, which may invalidate the pointer from getenv.
    previous_ = old;
    had_previous_ = true;
  }
  setenv("WAVECASK_TEST_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  // The flag tells a variable that was unset from one set to an empty string.
  if (had_previous_)
    setenv("WAVECASK_TEST_ROOT", previous_.c_str(), 1);
  else
    unsetenv("WAVECASK_TEST_ROOT");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_bits(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type: 0100644 becomes 0644. After a failed stat the zeroed struct gives 0.
  return st.st_mode & 07777;
}

}  // namespace wc::testing
