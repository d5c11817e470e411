#pragma once
// The command client of scripts and tests: finds the running instance through its
// session file, connects to "/ipc/client" with the bearer token, invokes commands and
// receives events. One thread uses one client at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/events.hpp"
#include "shell/router.hpp"
#include "shell/session_file.hpp"

namespace wc::shell {

class CommandClient {
 public:
  using Timeout = std::optional<std::chrono::milliseconds>;  // none: wait as long as it takes

  static Result<CommandClient> connect(const SessionInfo& session,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  static Result<CommandClient> connect(const std::filesystem::path& session_file,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  CommandClient(CommandClient&&) noexcept;
  CommandClient& operator=(CommandClient&&) noexcept;
  ~CommandClient();

  // The command's answer: its JSON value, its bytes, or its failure text (a
  // CommandFailure). An Error means the instance could not be asked or did not answer.
  Result<Answer> invoke(std::string_view command, const nlohmann::json& args = nlohmann::json::object(),
                        Timeout timeout = std::nullopt);
  // The next event sent to any window. TIMEOUT when none arrives in time; the client
  // stays usable.
  Result<EventMessage> next_event(Timeout timeout = std::nullopt);
  // A one-time page session for a browser test: "http://127.0.0.1:<port>/__boot?ticket=…".
  Result<std::string> boot_url(std::string_view label, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::uint16_t port() const;

 private:
  struct Impl;
  explicit CommandClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wc::shell
