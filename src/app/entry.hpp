#pragma once
// The process entry's rules: which way the process runs, and the lid restore path.
#include <filesystem>

namespace wc::app {

// True when some argument, the program path included, is exactly "--restore-lid" (byte
// for byte, case-sensitive). Arguments that are not valid text simply do not match.
bool wants_restore_lid(int argc, const char* const* argv);

// Run without windows: WAVECASK_HEADLESS=1, or no X11 or Wayland display to open.
bool run_headless();

// lid-backup.json in the product folder of the per-machine state folder
// ($XDG_STATE_HOME/Wavecask, default ~/.local/state/Wavecask; below WAVECASK_TEST_ROOT
// as LocalAppData/Wavecask in test runs).
std::filesystem::path lid_backup_path();

// The restore path. No lid setting is ever changed by this build, so a backup found here
// is a leftover with nothing to give back: it is removed. Failures are ignored.
void restore_lid_settings();

}  // namespace wc::app
