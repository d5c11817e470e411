#pragma once
// Reading a command's arguments by key, with the argument errors every command shares, and
// turning a handler's reply into the answer the page receives. The generated command table
// calls these once per key, in the table's order.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_describe.hpp"
#include "shell/reply.hpp"
#include "shell/router.hpp"

namespace wc::app::args {

// A decoded value, or the JSON reader's own message (what was found, what was expected).
template <class T>
using Decoded = std::expected<T, std::string>;

struct Source {
  std::string_view command;
  const shell::Invocation& invocation;
};

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// "invalid type: string \"x\", expected int64"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// Decoders: one per argument type; `type` is the C++ value, `read` checks and converts.
struct Text { using type = std::string; static Decoded<type> read(const nlohmann::json& value); };
// A file path: a text without NUL, which the system's calls would take as its end, so that no
// handler acts on the name before it.
struct Path { using type = std::string; static Decoded<type> read(const nlohmann::json& value); };
struct Bool { using type = bool; static Decoded<type> read(const nlohmann::json& value); };
struct Int64 { using type = std::int64_t; static Decoded<type> read(const nlohmann::json& value); };
struct Uint32 { using type = std::uint32_t; static Decoded<type> read(const nlohmann::json& value); };
struct Uint64 { using type = std::uint64_t; static Decoded<type> read(const nlohmann::json& value); };
struct Float64 { using type = double; static Decoded<type> read(const nlohmann::json& value); };
// Any JSON value, null included.
struct Any { using type = nlohmann::json; static Decoded<type> read(const nlohmann::json& value); };
// A record whose own reader has not landed yet: any JSON object, handed on as it is.
struct Object { using type = nlohmann::json; static Decoded<type> read(const nlohmann::json& value); };

Decoded<std::string> read_one_of(const nlohmann::json& value, std::span<const std::string_view> choices);

// A text that must be one of a fixed set (an enumeration's JSON names).
template <const auto& Choices>
struct OneOf {
  using type = std::string;
  static Decoded<type> read(const nlohmann::json& value) { return read_one_of(value, Choices); }
};

template <class D>
struct ArrayOf {
  using type = std::vector<typename D::type>;
  static Decoded<type> read(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "an array"));
    type out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto element = D::read(value[i]);
      if (!element) return std::unexpected(element.error() + " at index " + std::to_string(i));
      out.push_back(std::move(*element));
    }
    return out;
  }
};

template <class D>
struct MapOf {
  using type = std::map<std::string, typename D::type>;
  static Decoded<type> read(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "an object"));
    type out;
    for (const auto& [key, member] : value.items()) {
      auto element = D::read(member);
      if (!element) return std::unexpected(element.error() + " at key " + nlohmann::json(key).dump());
      out.emplace(key, std::move(*element));
    }
    return out;
  }
};

// A record with its own reader: `Reader(json)` gives Decoded<T> or wc::Result<T>.
template <class T, auto Reader>
struct Via {
  using type = T;
  static Decoded<type> read(const nlohmann::json& value) {
    auto result = Reader(value);
    if (result) return std::move(*result);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result.error())>, std::string>)
      return std::unexpected(result.error());
    else
      return std::unexpected(result.error().text());
  }
};

// Every text inside an argument (member names included) is at most `wc::kLongestText` bytes;
// arguments marked in the table as carrying long text take `wc::kLongestLongText`.
using wc::kLongestLongText;
using wc::kLongestText;

// Finds the key's value (nullptr when the payload is not an object or lacks the key);
// false, with `error` set, when the payload is raw bytes.
bool locate(const Source& source, std::string_view key, const nlohmann::json*& value, std::string& error);

template <class D>
bool decode(const Source& source, std::string_view key, const nlohmann::json& value, typename D::type& out,
            std::string& error, std::size_t longest) {
  if (auto overlong = overlong_text_inside(value, longest)) {
    error = invalid_args_text(source.command, key, *overlong);
    return false;
  }
  auto decoded = D::read(value);
  if (!decoded) {
    error = invalid_args_text(source.command, key, decoded.error());
    return false;
  }
  out = std::move(*decoded);
  return true;
}

// A required key: false with `error` set to the argument error when it cannot be read.
template <class D, std::size_t Longest = kLongestText>
bool take(const Source& source, std::string_view key, typename D::type& out, std::string& error) {
  const nlohmann::json* value = nullptr;
  if (!locate(source, key, value, error)) return false;
  if (!value) {
    error = missing_key_text(source.command, key);
    return false;
  }
  return decode<D>(source, key, *value, out, error, Longest);
}

// An optional key: missing and null both give none.
template <class D, std::size_t Longest = kLongestText>
bool take_optional(const Source& source, std::string_view key, std::optional<typename D::type>& out,
                   std::string& error) {
  const nlohmann::json* value = nullptr;
  if (!locate(source, key, value, error)) return false;
  out.reset();
  if (!value || value->is_null()) return true;
  if (decode<D>(source, key, *value, out.emplace(), error, Longest)) return true;
  out.reset();
  return false;
}

// Compact JSON; texts that are not valid UTF-8 are repaired, non-finite numbers become null.
shell::JsonText json_text(const nlohmann::ordered_json& value);

shell::Answer refuse(std::string text);
shell::Answer not_implemented(std::string_view command);
shell::Answer answer(shell::Reply reply);
shell::Answer answer(shell::BytesReply reply);
// A handler that writes its own JSON text (numbers in a form of its own), or fails.
shell::Answer answer(shell::JsonText text);
shell::Answer answer(wc::Result<shell::JsonText> text);

}  // namespace wc::app::args
