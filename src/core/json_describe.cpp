/*
 * Builds the wording for JSON values that do not fit what a reader expects, and finds texts that
 * exceed a length limit. The public overloads for the plain and the key-ordered flavour forward to
 * shared templates, which name the value's kind and, for scalars, its content. The length search
 * walks a whole document and answers with the first refusal it meets, or nothing when all texts
 * fit.
 */
#include "core/json_describe.hpp"

#include <cstdint>
#include <string_view>
#include <nlohmann/json.hpp>
#include <vector>

#include <fmt/format.h>

namespace wc {
namespace {

// A refused text is quoted up to this many bytes: an argument of megabytes would otherwise
// come back whole inside its own error.
constexpr std::size_t kQuotedBytes = 256;

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The text is longer than the limit, so text[end] exists. With a limit of 4, "abc€" has its
  // fifth byte inside the three-byte sign; end steps back to 3 and "abc" remains.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

template <class Json>
std::string quoted(const Json& value) {
  // The length is measured on the raw bytes, before escaping: a text of 300 bytes shows at most
  // its first 256, then its full size. Invalid UTF-8 is replaced, because dump would otherwise
  // throw while an error is being worded.
  const auto& text = value.template get_ref<const typename Json::string_t&>();
  if (text.size() <= kQuotedBytes)
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  return Json(std::string(utf8_prefix(text, kQuotedBytes))).dump(-1, ' ', false, Json::error_handler_t::replace) +
         fmt::format("… ({} bytes)", text.size());
}

// Both JSON flavours (plain and key-ordered) are read somewhere; one wording serves them.
template <class Json>
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.template get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.template get<std::int64_t>());
    // Read as unsigned, so values above the signed 64-bit maximum do not turn negative.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.template get<std::uint64_t>());
    case Json::value_t::number_float:
      // dump keeps the fraction of 1.0, which tells it apart from the integer 1.
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return "string " + quoted(value);
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "bytes";
  }
}

template <class Json>
std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

template <class Json>
std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) { return describe(value); }
std::string describe_json_value(const nlohmann::ordered_json& value) { return describe(value); }

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
  return invalid_type(found, expected);
}
std::string invalid_type_text(const nlohmann::ordered_json& found, std::string_view expected) {
  return invalid_type(found, expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
  return invalid_value(found, expected);
}
std::string invalid_value_text(const nlohmann::ordered_json& found, std::string_view expected) {
  return invalid_value(found, expected);
}

std::optional<std::string> overlong_text(std::string_view text, std::size_t longest) {
  // A text of exactly the longest length passes.
  if (text.size() <= longest) return std::nullopt;
  return fmt::format("a text of {} bytes, longer than the {} allowed", text.size(), longest);
}

// Uses its own stack instead of recursion, so deep nesting cannot exhaust the call stack. With a
// limit of 3, {"ab":["abcd"]} passes the name, puts the array on the stack and then refuses "abcd"
// with its 4 bytes.
std::optional<std::string> overlong_text_inside(const nlohmann::json& value, std::size_t longest) {
  using nlohmann::json;
  // Texts are looked at where they are found; only containers wait their turn, so a long
  // list of numbers costs one look at each.
  std::vector<const json*> pending;
  auto look = [&](const json& item) -> std::optional<std::string> {
    if (item.is_string()) return overlong_text(item.get_ref<const std::string&>(), longest);
    if (item.is_structured()) pending.push_back(&item);
    return std::nullopt;
  };
  if (auto refused = look(value)) return refused;
  while (!pending.empty()) {
    // The container found last is searched first, so the refused text need not be the first in
    // document order.
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_object()) {
      for (const auto& [name, member] : next->get_ref<const json::object_t&>()) {
        // Member names count as texts too.
        if (auto refused = overlong_text(name, longest)) return refused;
        if (auto refused = look(member)) return refused;
      }
    } else {
      for (const auto& element : *next)
        if (auto refused = look(element)) return refused;
    }
  }
  return std::nullopt;
}

}  // namespace wc
