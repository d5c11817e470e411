#pragma once
// The road of one front-end command, free of any transport: the server (or a test) hands
// an Invocation to the router, which answers exactly once through the Responder.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wc::shell {

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  // The page sent a raw byte body instead of a JSON object (no command accepts one).
  bool bytes_payload = false;
  std::string window_label;  // "main", "tray", or "" for the command client
  // Arguments that came but could not be read (nested too deep, a string that is not
  // Unicode): the router answers the argument error for `key` and runs nothing.
  struct Unreadable {
    std::string key;
    std::string reason;
  };
  std::optional<Unreadable> unreadable_args;
  // Size of the message that carried the call (0 when unknown).
  std::size_t message_bytes = 0;
};

struct CommandFailure {
  std::string text;  // the error text the page receives, e.g. "TRACK_NOT_FOUND"
};

// A success answer as compact JSON text, written once by the router in the record's own key
// order; the transport sends it unchanged.
struct JsonText {
  std::string text;
};

// Success is JSON or, for the one binary command, raw bytes.
using Answer = std::variant<JsonText, std::vector<std::uint8_t>, CommandFailure>;
using Responder = std::move_only_function<void(Answer)>;

class CommandRouter {
 public:
  virtual ~CommandRouter() = default;
  // False when the name is not a command; the router then has not answered and the
  // transport answers "Command <name> not found".
  virtual bool invoke(Invocation invocation, Responder respond) = 0;
};

inline std::string command_not_found_text(const std::string& name) {
  return "Command " + name + " not found";
}

}  // namespace wc::shell
