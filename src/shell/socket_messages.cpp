#include "shell/socket_messages.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "core/json_parse.hpp"
#include "shell/codes.hpp"

namespace wc::shell {

using nlohmann::json;
// Event payloads and answers are read keeping their members' order, so that they pass through
// as their producer built them.
using ordered = nlohmann::ordered_json;

namespace {

std::unexpected<Error> protocol_error(std::string detail) {
  return fail(codes::kProtocolError, std::move(detail));
}

template <class Json>
std::optional<std::uint32_t> message_id(const Json& j) {
  auto it = j.find("id");
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->template get<std::int64_t>();
  if (v < 0 || v > 0xffffffffLL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// What one message may make: a 16 MB message of small values would otherwise take about
// 300 MB as parsed values and again as arguments (the 1.75 million ids of the largest
// reorder_entries fit).
constexpr JsonParseOptions kPageMessageLimits{.max_values = 2'000'000, .max_containers = 100'000};

// Member names and texts from outside go into answers; a name of megabytes is cut, at the
// start of a UTF-8 sequence.
std::string shortened(std::string text, std::size_t longest = 100) {
  if (text.size() <= longest) return text;
  std::size_t end = longest;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// Error texts echo what the caller sent (a path, a name): the page gets no more than a
// readable start of them, whatever the handler put in.
constexpr std::size_t kLongestErrorText = 1024;

// The argument a fault lies in (the member of "args", else the message member) and the reader's
// message with the rest of the way down, when there is one.
Invocation::Unreadable unreadable_args(const JsonParseError& error) {
  const auto& path = error.path;
  std::size_t at = !path.empty() && path[0] == "args" ? 1 : 0;
  Invocation::Unreadable out{at < path.size() ? shortened(path[at]) : std::string("args"), error.message};
  std::string below;
  for (std::size_t i = at + 1; i < path.size() && below.size() < 200; ++i) below += "." + shortened(path[i]);
  if (!below.empty()) out.reason += " at " + below.substr(1);
  return out;
}

// A message that did not parse: answerable when its head tells who is waiting.
Result<PageMessage> unreadable_message(std::string_view text, const JsonParseError& error) {
  const json head = read_json_head(text);
  const auto id = message_id(head);
  const auto t = head.find("t");
  if (id && t != head.end() && *t == "invoke") {
    const auto cmd = head.find("cmd");
    if (cmd != head.end() && cmd->is_string()) {
      InvokeMessage m{*id, cmd->get<std::string>(), json::object(), false};
      m.unreadable_args = unreadable_args(error);
      m.message_bytes = text.size();
      return m;
    }
  }
  if (id && t != head.end() && *t == "emit") {
    const auto event = head.find("event");
    if (event != head.end() && event->is_string()) {
      EmitMessage m{id, event->get<std::string>(), nullptr, std::nullopt};
      m.unreadable_payload = shortened(error.text());
      return m;
    }
  }
  return protocol_error(shortened(error.text()));
}

}  // namespace

Result<PageMessage> parse_page_text(std::string_view text) {
  // Read as plain json: arguments are handed on as they are, without a copy. Only an emit's
  // payload keeps its members' order, so an emit is read a second time for it.
  auto parsed = parse_json(text, kPageMessageLimits);
  if (!parsed) return unreadable_message(text, parsed.error());
  json& j = *parsed;
  if (!j.is_object()) return protocol_error("not a JSON object");
  auto t = j.find("t");
  if (t == j.end() || !t->is_string()) return protocol_error("no message type");

  if (*t == "invoke") {
    auto id = message_id(j);
    auto cmd = j.find("cmd");
    if (!id || cmd == j.end() || !cmd->is_string())
      return protocol_error("invoke needs id and cmd");
    InvokeMessage m{*id, cmd->get<std::string>(), json::object(), false};
    if (auto args = j.find("args"); args != j.end()) m.args = std::move(*args);
    m.message_bytes = text.size();
    return m;
  }
  if (*t == "emit") {
    auto ev = j.find("event");
    if (ev == j.end() || !ev->is_string()) return protocol_error("emit needs event");
    EmitMessage m{message_id(j), ev->get<std::string>(), nullptr, std::nullopt};
    if (auto target = j.find("target"); target != j.end() && !target->is_null()) {
      if (!target->is_string()) return protocol_error("bad emit target");
      m.target = target->get<std::string>();
    }
    if (j.contains("payload")) {
      j = nullptr;  // freed before the second reading
      auto in_order = parse_ordered_json(text, kPageMessageLimits);
      if (in_order) m.payload = std::move((*in_order)["payload"]);
    }
    return m;
  }
  return protocol_error("unknown message type");
}

Result<InvokeMessage> parse_page_binary(std::span<const std::uint8_t> frame) {
  if (frame.size() < 8) return protocol_error("short binary frame");
  auto id = read_u32(frame.data());
  auto name_length = read_u32(frame.data() + 4);
  if (name_length > frame.size() - 8) return protocol_error("bad name length");
  InvokeMessage m;
  m.id = id;
  m.command.assign(reinterpret_cast<const char*>(frame.data() + 8), name_length);
  m.bytes_payload = true;
  return m;
}

std::string answer_text(std::uint32_t id, JsonText&& value) {
  std::string out = std::move(value.text);
  if (out.empty()) out = "null";
  out.insert(0, fmt::format(R"({{"t":"result","id":{},"ok":true,"value":)", id));
  out += '}';
  return out;
}

std::string answer_text(std::uint32_t id, const Answer& answer) {
  if (const auto* value = std::get_if<JsonText>(&answer)) {
    // The answer is already compact JSON in its record's key order; it goes in as it is.
    return fmt::format(R"({{"t":"result","id":{},"ok":true,"value":{}}})", id,
                       value->text.empty() ? std::string_view("null") : std::string_view(value->text));
  }
  json j{{"t", "result"}, {"id", id}, {"ok", false}};
  if (const auto* failure = std::get_if<CommandFailure>(&answer))
    j["error"] = shortened(failure->text, kLongestErrorText);
  else
    j["error"] = "binary answer sent as text";  // bytes travel as a binary frame
  return dump_json(j);
}

std::string binary_answer(std::uint32_t id, std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(4 + bytes.size());
  put_u32(out, id);
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return out;
}

std::string event_text(const EventMessage& event, bool with_target) {
  ordered j{{"t", "event"}, {"event", event.name}, {"id", event.id}, {"payload", event.payload}};
  if (with_target) j["target"] = event.target ? ordered(*event.target) : ordered(nullptr);
  return dump_json(j);
}

Result<ServerMessage> parse_server_text(std::string_view text) {
  auto parsed = parse_ordered_json(text);
  if (!parsed) return protocol_error("not a server message: " + shortened(parsed.error().text()));
  ordered& j = *parsed;
  if (!j.is_object() || !j.contains("t") || !j["t"].is_string())
    return protocol_error("not a server message");
  if (j["t"] == "result") {
    auto id = message_id(j);
    if (!id || !j.contains("ok") || !j["ok"].is_boolean())
      return protocol_error("bad result");
    if (j["ok"].get<bool>()) return ResultMessage{*id, JsonText{dump_json(j.value("value", ordered()))}};
    auto error = j.value("error", ordered(nullptr));
    return ResultMessage{*id, CommandFailure{error.is_string() ? error.get<std::string>() : error.dump()}};
  }
  if (j["t"] == "event") {
    EventMessage e;
    if (j.contains("event") && j["event"].is_string()) e.name = j["event"].get<std::string>();
    e.payload = j.value("payload", ordered(nullptr));
    if (j.contains("id") && j["id"].is_number_unsigned()) e.id = j["id"].get<std::uint64_t>();
    if (j.contains("target") && j["target"].is_string()) e.target = j["target"].get<std::string>();
    return e;
  }
  return protocol_error("unknown message type");
}

Result<ResultMessage> parse_server_binary(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4) return protocol_error("short binary frame");
  return ResultMessage{read_u32(frame.data()),
                       std::vector<std::uint8_t>(frame.begin() + 4, frame.end())};
}

std::string invoke_text(std::uint32_t id, std::string_view command, const json& args) {
  return dump_json(json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
}

std::string emit_text(std::optional<std::uint32_t> id, std::string_view event, const ordered& payload,
                      std::optional<std::string_view> target) {
  ordered j{{"t", "emit"}, {"event", event}, {"payload", payload},
            {"target", target ? ordered(*target) : ordered(nullptr)}};
  if (id) j["id"] = *id;
  return dump_json(j);
}

}  // namespace wc::shell
