/*
 * Turns the JSON arguments of a command into typed C++ values and turns the outcome back into an
 * answer. Looking up a key is separate from decoding: locate yields a pointer to the raw value,
 * which must be checked for null before it is passed by reference to a reader. Readers don't throw
 * on a wrong type but return the error text, and they know neither command nor key;
 * invalid_args_text adds both. The answer overloads reduce each failure to its text. No state is
 * kept between calls.
 */
#include "app/args.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "core/codes.hpp"
#include "core/json_describe.hpp"

namespace wc::app::args {
namespace {

using nlohmann::json;

// Integers only: a number with a fraction (even 5.0) is refused, as is anything out of range.
template <class T>
Decoded<T> read_integer(const json& value, std::string_view expected) {
  // Must come before the is_number_integer test, which is also true for unsigned values.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // Compared as 64-bit unsigned before narrowing: 4294967296 is refused for uint32 instead of
    // wrapping to 0, and 9223372036854775808 is refused for int64 instead of turning negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value_text(value, expected));
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Without this, -1 would be cast to the largest value of T.
      if (n < 0) return std::unexpected(invalid_value_text(value, expected));
    }
    return static_cast<T>(n);
  }
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                     key);
}

std::string invalid_type(const json& found, std::string_view expected) { return invalid_type_text(found, expected); }

Decoded<std::string> Text::read(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Decoded<std::string> Path::read(const json& value) {
  auto text = Text::read(value);
  // A JSON string may carry an embedded NUL, at which C-style path calls would cut the path short.
  // A type error from Text::read passes through unchanged.
  if (text && text->find('\0') != std::string::npos) return std::unexpected("Invalid argument: a path holding NUL");
  return text;
}

Decoded<bool> Bool::read(const json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Decoded<std::int64_t> Int64::read(const json& value) { return read_integer<std::int64_t>(value, "int64"); }
Decoded<std::uint32_t> Uint32::read(const json& value) { return read_integer<std::uint32_t>(value, "uint32"); }
Decoded<std::uint64_t> Uint64::read(const json& value) { return read_integer<std::uint64_t>(value, "uint64"); }

Decoded<double> Float64::read(const json& value) {
  // Whole numbers are accepted too, so 5 reads as 5.0; integers beyond 2^53 may be rounded.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "float64"));
  return value.get<double>();
}

Decoded<json> Any::read(const json& value) { return value; }

Decoded<json> Object::read(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "an object"));
  return value;
}

Decoded<std::string> read_one_of(const json& value, std::span<const std::string_view> choices) {
  std::string expected;
  // Built before the checks because both error texts use it. Three choices a, b, c give "`a`, `b`
  // or `c`"; a single one gets no separator.
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) expected += i + 1 == choices.size() ? " or " : ", ";
    expected += fmt::format("`{}`", choices[i]);
  }
  if (!value.is_string()) return std::unexpected(invalid_type(value, "one of " + expected));
  const auto& text = value.get_ref<const std::string&>();
  for (auto choice : choices)
    if (text == choice) return text;
  return std::unexpected(fmt::format("unknown variant {}, expected {}", describe_json_value(value), expected));
}

// False means only that the call carried bytes, with error filled and value untouched. A missing
// key, or arguments that aren't an object, still returns true with value null, while a key holding
// JSON null gives a non-null pointer. The pointer refers into the invocation's own arguments, so
// it must not outlive them.
bool locate(const Source& source, std::string_view key, const json*& value, std::string& error) {
  if (source.invocation.bytes_payload) {
    error = bytes_payload_text(source.command, key);
    return false;
  }
  const json& payload = source.invocation.args;
  auto it = payload.is_object() ? payload.find(key) : payload.end();
  value = it == payload.end() ? nullptr : &*it;
  return true;
}

shell::JsonText json_text(const nlohmann::ordered_json& value) {
  // Compact output; invalid UTF-8 becomes the replacement character, where the default handler
  // would throw.
  return shell::JsonText{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

shell::Answer refuse(std::string text) { return shell::CommandFailure{std::move(text)}; }

shell::Answer not_implemented(std::string_view command) {
  return shell::CommandFailure{Error{codes::kNotImplemented, std::string(command)}.text()};
}

shell::Answer answer(shell::Reply reply) {
  if (!reply) return shell::CommandFailure{reply.error().text()};
  return json_text(*reply);
}

shell::Answer answer(shell::BytesReply reply) {
  if (!reply) return shell::CommandFailure{reply.error().text()};
  // Moved out, since reply is this function's own parameter and the payload need not be copied.
  return std::move(*reply);
}

shell::Answer answer(shell::JsonText text) { return text; }

shell::Answer answer(wc::Result<shell::JsonText> text) {
  if (!text) return shell::CommandFailure{text.error().text()};
  return std::move(*text);
}

}  // namespace wc::app::args
