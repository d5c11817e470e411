/*
 * Reads the /proc/self/exe link once, on first use, and keeps the result for later callers.
 */
#include "core/identity.hpp"

#include <filesystem>
#include <string>

namespace wc {

std::string_view executable_path() {
  static const std::string path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
  }();
  return path;
}

}  // namespace wc
