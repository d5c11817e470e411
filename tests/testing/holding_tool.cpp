/*
 * Installs a shell script as a tool that announces its start, waits for a go file and only then
 * prints its output and exits with the chosen code. Tests watch the start count, do their checks
 * while the tool hangs, then release it.
 */
#include "testing/holding_tool.hpp"

#include <fstream>
#include <iterator>
#include <thread>

#include "core/tools.hpp"
#include "testing/temp_root.hpp"

namespace wc::testing {
namespace fs = std::filesystem;

HoldingTool::HoldingTool(const fs::path& folder, const std::string& name, const std::string& output, int code)
    : runs_(folder / "holding-runs"), go_(folder / "holding-go") {
  const auto bin = folder / "holding-bin";
  fs::create_directories(bin);
  fs::create_directories(runs_);
  write_file(folder / "holding-output", output);
  // The shell's process id ends the marker's name, so simultaneous runs leave separate files.
  write_file(bin / name, "#!/bin/sh\ntouch '" + (runs_ / "run.").string() + "'$$\nwhile [ ! -e '" + go_.string() +
                             "' ]; do sleep 0.02; done\ncat '" + (folder / "holding-output").string() + "'\nexit " +
                             std::to_string(code) + "\n");
  fs::permissions(bin / name, fs::perms::owner_all);
  set_tool_search(ToolSearch{{}, bin, std::nullopt});
}

HoldingTool::~HoldingTool() { set_tool_search(default_tool_search()); }

std::size_t HoldingTool::started() const {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(runs_), fs::directory_iterator()));
}

// The go file stays, so later runs pass without waiting.
void HoldingTool::release() const { write_file(go_, "\n"); }

// Checks the condition before the clock, so it is tried at least once even with a limit of 0.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; !condition();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace wc::testing
