/*
 * Finds running processes by scanning /proc for an exact name=value entry in their environment,
 * and kills them. The scan keeps no state, so the ending step repeats it to learn whether its
 * targets are gone. Where /proc cannot be opened, nothing is found and nothing is killed.
 */
#include "downloads/survivors.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace wc::downloads {

std::vector<int> marked_processes(std::string_view name, std::string_view value) {
  std::string marker(name);
  marker += '=';
  marker += value;
  std::vector<int> found;
  std::error_code ec;
  const int self = static_cast<int>(::getpid());
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid_text = it->path().filename().string();
    // Only all-digit names in /proc are processes; skipping entries such as "self" also keeps
    // std::stoi from throwing on text.
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(pid_text);
    // This process may carry the marker itself and must not end up in the kill list.
    if (pid == self) continue;
    // Another user's environment is unreadable, so only our own processes are seen.
    std::ifstream in(it->path() / "environ", std::ios::binary);
    if (!in) continue;
    std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < environ.size()) {
      auto end_of = environ.find('\0', start);
      if (end_of == std::string::npos) end_of = environ.size();
      // The whole entry must match, so the marker "A=1" is not found in "A=12" or "BA=1".
      if (std::string_view(environ).substr(start, end_of - start) == marker) {
        found.push_back(pid);
        break;
      }
      start = end_of + 1;
    }
  }
  return found;
}

void end_marked_processes(std::string_view name, std::string_view value) {
  auto pids = marked_processes(name, value);
  if (pids.empty()) return;
  for (int pid : pids) ::kill(pid, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until && !marked_processes(name, value).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace wc::downloads
