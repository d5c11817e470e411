/*
 * Picks the process's mode from its arguments and environment, and locates and deletes the lid
 * backup. The environment is read anew on each call, so nothing is cached between them.
 */
#include "app/entry.hpp"

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/identity.hpp"

namespace wc::app {
namespace {

// A variable set to an empty string counts as unset, so an empty DISPLAY is no display.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool wants_restore_lid(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--restore-lid") return true;
  }
  return false;
}

bool run_headless() {
  const char* headless = std::getenv("WAVECASK_HEADLESS");
  if (headless && std::string_view(headless) == "1") return true;
  return !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY");
}

std::filesystem::path lid_backup_path() {
  std::filesystem::path base;
  // The first non-empty variable wins; with none of them the path is relative to the working
  // directory.
  if (env_set("WAVECASK_TEST_ROOT")) {
    base = std::filesystem::path(std::getenv("WAVECASK_TEST_ROOT")) / "LocalAppData";
  } else if (env_set("XDG_STATE_HOME")) {
    base = std::getenv("XDG_STATE_HOME");
  } else if (env_set("HOME")) {
    base = std::filesystem::path(std::getenv("HOME")) / ".local" / "state";
  } else {
    base = ".";
  }
  return base / kProductFolder / "lid-backup.json";
}

void restore_lid_settings() {
  // With an error code `remove` reports failure instead of throwing, and a missing file is no
  // error.
  std::error_code ignored;
  std::filesystem::remove(lid_backup_path(), ignored);
}

}  // namespace wc::app
