#pragma once
// The messages on a page's WebSocket (see docs/shell.md), as pure functions so that
// both ends and the tests share one reading of the format.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "shell/events.hpp"
#include "shell/router.hpp"

namespace wc::shell {

// Page -> back end.
struct InvokeMessage {
  std::uint32_t id = 0;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
  std::optional<Invocation::Unreadable> unreadable_args;  // see Invocation
  std::size_t message_bytes = 0;
};
struct EmitMessage {
  std::optional<std::uint32_t> id;  // when present, the page wants to hear of a refusal
  std::string event;
  nlohmann::ordered_json payload;
  std::optional<std::string> target;  // none: every window
  // The payload could not be read (why): the event is refused, and answered when it has an id.
  std::optional<std::string> unreadable_payload;
};
using PageMessage = std::variant<InvokeMessage, EmitMessage>;

// A text that is not a whole JSON message but whose head names an invoke (type, id, command)
// or an emit with an id still makes a message, marked unreadable, so that it gets its answer.
Result<PageMessage> parse_page_text(std::string_view text);
// [u32 LE id][u32 LE name length][name][bytes]
Result<InvokeMessage> parse_page_binary(std::span<const std::uint8_t> frame);

// Back end -> page. Text frames are compact JSON; invalid UTF-8 inside is replaced.
std::string answer_text(std::uint32_t id, const Answer& answer);  // JSON value or failure
// The same text for a JSON value, written around the value's own bytes instead of a copy.
std::string answer_text(std::uint32_t id, JsonText&& value);
std::string binary_answer(std::uint32_t id, std::span<const std::uint8_t> bytes);  // [u32 LE id][bytes]
std::string event_text(const EventMessage& event, bool with_target);
// Compact; members keep the order of the value's own type (sorted for json, as built for
// ordered_json).
template <class Json>
  requires nlohmann::detail::is_basic_json<Json>::value
std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Back end -> page, as the command client reads it.
struct ResultMessage {
  std::uint32_t id = 0;
  Answer answer;
};
using ServerMessage = std::variant<ResultMessage, EventMessage>;
Result<ServerMessage> parse_server_text(std::string_view text);
Result<ResultMessage> parse_server_binary(std::span<const std::uint8_t> frame);

// Client -> back end frames.
std::string invoke_text(std::uint32_t id, std::string_view command, const nlohmann::json& args);
std::string emit_text(std::optional<std::uint32_t> id, std::string_view event,
                      const nlohmann::ordered_json& payload, std::optional<std::string_view> target);

}  // namespace wc::shell
