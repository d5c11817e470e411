#pragma once
// The application as the benchmarks run it: started windowless in a test root with extra
// environment, reached through the command client once its session file is there, and ended
// with SIGTERM. Any failure ends the benchmark with a message.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "shell/command_client.hpp"

namespace wc::bench {

// Prints "<program>: <why>" and ends the process with status 1.
[[noreturn]] void give_up(std::string_view program, const std::string& why);

class RunningApp {
 public:
  RunningApp(std::string program_name, const std::filesystem::path& app, const std::filesystem::path& root,
             const std::vector<std::pair<std::string, std::string>>& env = {});
  ~RunningApp();  // ends the application (SIGTERM) and waits for it
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  int pid() const { return pid_; }
  // The command's answer; a failure ends the benchmark.
  nlohmann::json invoke(std::string_view command, const nlohmann::json& args,
                        std::chrono::seconds limit = std::chrono::seconds(30));
  // Ends the application now (the destructor then does nothing).
  void stop();

 private:
  std::string program_;
  std::unique_ptr<ChildProcess> child_;
  int pid_ = 0;
  std::thread drain_;
  std::unique_ptr<shell::CommandClient> client_;
};

}  // namespace wc::bench
