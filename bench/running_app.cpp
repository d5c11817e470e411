/*
 * Launches the application as a child, keeps a command connection to it and ends it again. The
 * constructor hands the child's output to a background thread, then waits for the session file
 * before connecting, so invoke works once construction returns. That thread uses the child object
 * through a bare pointer, so stop joins it before the members are destroyed.
 */
#include "running_app.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace wc::bench {

using namespace std::chrono_literals;

void give_up(std::string_view program, const std::string& why) {
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), why.c_str());
  std::exit(1);
}

RunningApp::RunningApp(std::string program_name, const std::filesystem::path& app, const std::filesystem::path& root,
                       const std::vector<std::pair<std::string, std::string>>& env)
    : program_(std::move(program_name)) {
  auto command = hidden_command(app);
  command.env_var("WAVECASK_TEST_ROOT", root.string()).env_var("WAVECASK_HEADLESS", "1");
  for (const auto& [name, value] : env) command.env_var(name, value);
  auto started = ChildProcess::start(command);
  if (!started) give_up(program_, "the application did not start: " + started.error().text());
  child_ = std::make_unique<ChildProcess>(std::move(*started));
  pid_ = child_->pid();
  // Reading and dropping the output keeps a full pipe from stalling the application.
  drain_ = std::thread([child = child_.get()] {
    child->drain([](OutputStream, std::string_view) {});
    child->wait();
  });
  const auto session_file = root / "Run" / "session.json";
  for (auto end = std::chrono::steady_clock::now() + 30s; !std::filesystem::exists(session_file);
       std::this_thread::sleep_for(50ms))
    if (std::chrono::steady_clock::now() > end) give_up(program_, "the application wrote no session file");
  auto client = shell::CommandClient::connect(session_file);
  if (!client) give_up(program_, "no command connection: " + client.error().text());
  client_ = std::make_unique<shell::CommandClient>(std::move(*client));
}

RunningApp::~RunningApp() { stop(); }

void RunningApp::stop() {
  // The joined thread marks a finished stop, so the destructor after an explicit call neither
  // signals nor joins again.
  if (!drain_.joinable()) return;
  client_.reset();
  ::kill(pid_, SIGTERM);
  drain_.join();
}

nlohmann::json RunningApp::invoke(std::string_view command, const nlohmann::json& args, std::chrono::seconds limit) {
  auto answer = client_->invoke(command, args, limit);
  if (!answer) give_up(program_, std::string(command) + ": " + answer.error().text());
  if (const auto* text = std::get_if<shell::JsonText>(&*answer)) return nlohmann::json::parse(text->text);
  if (const auto* failure = std::get_if<shell::CommandFailure>(&*answer))
    give_up(program_, std::string(command) + " failed: " + failure->text);
  // An answer that is neither JSON text nor a failure becomes JSON null.
  return nullptr;
}

}  // namespace wc::bench
